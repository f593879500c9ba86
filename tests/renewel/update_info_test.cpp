// The update description: three child elements by position, TinyXML's white-space rules.
#include "renewel/update_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace renewel {
namespace {

struct Case {
    const char* name;
    const char* xml;
    UpdateInfo expected;
};

const UpdateInfo kFull{"1.0.0.6", "http://h/page.html", "http://h/OrvantaSetup"};

const Case kCases[] = {
    {"plain",
     "<UpdateInfo><Version>1.0.0.6</Version><Page>http://h/page.html</Page>"
     "<Setup>http://h/OrvantaSetup</Setup></UpdateInfo>",
     kFull},
    {"declaration, comments and any names",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- release -->\n<r a=\"1\"><x>1.0.0.6</x>"
     "<!-- between -->text between<y b=\"2\">http://h/page.html</y>\n  <z>http://h/OrvantaSetup</z>"
     "<extra>ignored</extra></r>",
     kFull},
    {"white space condensed",
     "<r><v>\n   1.0.0.6\n</v><p>  http://h/page.html </p>"
     "<s>\thttp://h/OrvantaSetup\r\n</s></r>",
     kFull},
    {"inner runs condensed",
     "<r><v>1.0.0.6   beta\n two</v><p/><s/></r>",
     {"1.0.0.6 beta two", "", ""}},
    {"entities and CDATA",
     "<r><v>1.0&amp;6</v><p><![CDATA[http://h/p?a=1&b=2]]></p><s>x</s></r>",
     {"1.0&6", "http://h/p?a=1&b=2", "x"}},
    {"first child holds an element",
     "<r><v><b>1.0.0.6</b></v><p>http://h/page.html</p>"
     "<s>http://h/OrvantaSetup</s></r>",
     {"", "http://h/page.html", "http://h/OrvantaSetup"}},
    {"first child begins with a comment",
     "<r><v><!-- c -->1.0.0.6</v><p>a</p><s>b</s></r>",
     {"", "a", "b"}},
    {"empty elements", "<r><v></v><p/><s></s></r>", {}},
    {"two children only", "<r><v>1.0.0.6</v><p>http://h/page.html</p></r>", {}},
    {"no root", "<?xml version=\"1.0\"?><!-- nothing -->", {}},
    {"not XML", "HTTP/1.1 404 Not Found", {}},
    {"unclosed", "<r><v>1.0.0.6</v><p>a</p><s>b</s>", {}},
    {"empty document", "", {}},
    {"nested a little",
     "<r><v>1.0.0.6</v><p>a<!-- <x><y> --></p><s q=\"<t>\">b</s><e><f><g/></f></e></r>",
     {"1.0.0.6", "a", "b"}},
};

TEST(ParseUpdateInfo, TakesTheFirstThreeChildElementsByPosition) {
    test::ScratchDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "update.xml";
        test::WriteAll(path, c.xml);
        UpdateInfo info = ParseUpdateInfo(path);
        EXPECT_EQ(info.version, c.expected.version);
        EXPECT_EQ(info.pageUrl, c.expected.pageUrl);
        EXPECT_EQ(info.setupUrl, c.expected.setupUrl);
    }
    EXPECT_EQ(ParseUpdateInfo(dir / "missing.xml").version, "");
}

TEST(ParseUpdateInfo, RefusesADocumentNestedDeepEnoughToExhaustTheStack) {
    // Far below the size cap, deep enough to overflow a thread's stack inside the parser.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    test::ScratchDir dir;
    const std::string path = dir / "update.xml";
    test::WriteAll(path, "<r><v>1.0.0.6</v><p>a</p><s>b</s>" + deep + "</r>");
    UpdateInfo info;
    std::thread parse(
        [&] { info = ParseUpdateInfo(path); });  // a thread's stack, as in the updater
    parse.join();
    EXPECT_EQ(info.version, "");
}

// Markup the nesting guard must read the way TinyXML does, or it misses the levels after it:
// a declaration's quoted values, a '<' that opens no element, a character of several bytes
// that swallows the bytes after it.
TEST(ParseUpdateInfo, RefusesDeepNestingHiddenFromAPlainReading) {
    std::string deep;
    for (int i = 0; i < 150000; ++i) deep += "<a>";
    std::string close;
    for (int i = 0; i < 150000; ++i) close += "</a>";
    const std::string values = "<v>1.0.0.6</v><p>a</p><s>b</s>";
    const struct {
        const char* name;
        std::string text;
    } kCases[] = {
        {"declaration", "<?xml version=\"><!--\" ?><r>" + values + deep + close + "</r>-->"},
        {"not an element", "<r>" + values + "<' " + deep + close + " '></r>"},
        {"swallowed by a lead byte",
         "\xEF\xBB\xBF<r>" + values + "\xE4<!--" + deep + close + "--></r>"},
    };
    test::ScratchDir dir;
    const std::string path = dir / "update.xml";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::WriteAll(path, c.text);
        UpdateInfo info;
        std::thread parse([&] { info = ParseUpdateInfo(path); });
        parse.join();
        EXPECT_EQ(info.version, "");
    }
    // What these readings must still let through.
    test::WriteAll(path,
                   "\xEF\xBB\xBF<?XML Version='1.0' encoding = \"UTF-8\" standalone=yes ?>"
                   "<r><!-- 发布 <x> --><v>1.0.0.6</v><p>页面</p><s>b</s><_x/></r>");
    EXPECT_EQ(ParseUpdateInfo(path).version, "1.0.0.6");
}

// TinyXML checks each attribute against the element's earlier ones, so an element with many
// costs their square; such an element is refused before TinyXML sees it.
TEST(ParseUpdateInfo, RefusesAnElementWithMoreAttributesThanADescriptionHas) {
    auto attributes = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"x=y\"";
        return text;
    };
    const std::string values = "<v>1.0.0.6</v><p>a</p><s>b</s>";
    const struct {
        const char* name;
        std::string text;
        const char* version;
    } kCases[] = {
        {"on the root", "<r" + attributes(5000) + ">" + values + "</r>", ""},
        {"on a value", "<r><v" + attributes(5000) + ">1.0.0.6</v><p>a</p><s>b</s></r>", ""},
        {"on an empty element", "<r>" + values + "<x" + attributes(5000) + "/></r>", ""},
        // A few, and '=' inside quoted values, change nothing.
        {"a few on each element",
         "<r" + attributes(64) + "><v" + attributes(64) + ">1.0.0.6</v><p>a</p><s>b</s></r>",
         "1.0.0.6"},
    };
    test::ScratchDir dir;
    const std::string path = dir / "update.xml";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::WriteAll(path, c.text);
        EXPECT_EQ(ParseUpdateInfo(path).version, c.version);
    }
}

TEST(ParseUpdateInfo, StrayClosingTagsBeforeTheRootOpenNoRoomForNesting) {
    // 900 KB, below the size cap: the closing tags outside every element count for nothing,
    // so the opening ones after them are still far too deep.
    std::string text;
    for (int i = 0; i < 150000; ++i) text += "</>";
    for (int i = 0; i < 150000; ++i) text += "<a>";
    test::ScratchDir dir;
    const std::string path = dir / "update.xml";
    test::WriteAll(path, text);
    UpdateInfo info;
    std::thread parse([&] { info = ParseUpdateInfo(path); });
    parse.join();
    EXPECT_EQ(info.version, "");

    // Stray closing tags ahead of an ordinary description change nothing.
    test::WriteAll(path, "</x></y><r><v>1.0.0.6</v><p>a</p><s>b</s></r>");
    EXPECT_EQ(ParseUpdateInfo(path).version, "1.0.0.6");
}

TEST(FetchUpdateInfo, ASlowDescriptionEndsAtItsDeadline) {
    // Well above the low-speed limit, and without end: only the deadline stops it.
    std::atomic<bool> closing{false};
    test::UpdateServer server;
    server.server.Get("/slow/UpdateInfo.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/xml", [&](std::size_t offset, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::string part =
                    offset == 0 ? "<r><v>1.0.0.6</v><p>a</p><s>b</s><pad>" : "          ";
                return !closing && sink.write(part.data(), part.size());
            });
    });
    server.Start();
    test::ScratchDir dir;
    UpdateInfo info = FetchUpdateInfo(server.Url("/slow/UpdateInfo.xml"), dir / "update.xml",
                                      std::chrono::milliseconds(500));
    closing = true;
    EXPECT_EQ(info.version, "");
}

TEST(FetchUpdateInfo, StoresTheDescriptionAndReadsIt) {
    test::UpdateServer server;
    server.server.Get("/download/UpdateInfo.xml",
                      [](const httplib::Request&, httplib::Response& res) {
                          res.set_content(kCases[0].xml, "text/xml");
                      });
    server.server.Get("/gone/UpdateInfo.xml", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<r><v>9</v><p>a</p><s>b</s></r>",
                        "text/xml");  // an error page never counts
    });
    server.server.Get("/huge/UpdateInfo.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<r><v>1</v><p>a</p><s>b</s>" + std::string(kMaxDescriptionBytes, ' ') + "</r>",
            "text/xml");
    });
    server.Start();
    test::ScratchDir dir;
    const std::string file = dir / "update.xml";

    UpdateInfo info = FetchUpdateInfo(server.Url("/download/UpdateInfo.xml"), file);
    EXPECT_EQ(info.version, kFull.version);
    EXPECT_EQ(info.setupUrl, kFull.setupUrl);
    EXPECT_EQ(test::ReadAll(file), kCases[0].xml);  // left behind for the next check to overwrite

    EXPECT_EQ(FetchUpdateInfo(server.Url("/gone/UpdateInfo.xml"), file).version, "");
    EXPECT_EQ(test::ReadAll(file), "");
    EXPECT_EQ(FetchUpdateInfo(server.Url("/huge/UpdateInfo.xml"), file).version, "");
    EXPECT_EQ(
        FetchUpdateInfo(server.Url("/download/UpdateInfo.xml"), dir / "none/update.xml").version,
        "");
}

}  // namespace
}  // namespace renewel
