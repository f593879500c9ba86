// Any request target must get an answer without crashing; result pages keep their highlight
// marks paired, and a verification page's own code always leads back to results. The checker,
// reading a result page, finds every result's title and address as the corpus declares them.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "orvanta/core/engine/result_page.h"
#include "searchd/corpus_reader.h"
#include "searchd/exchange.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"

using namespace orvanta::searchd;

namespace {

int Count(const std::string& text, const char* needle) {
    int n = 0;
    const std::string s(needle);
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + s.size())) ++n;
    return n;
}

std::string FormValue(const std::string& page, const std::string& marker) {
    const size_t p = page.find(marker);
    if (p == std::string::npos) return {};
    const size_t e = page.find('>', p);
    if (e == std::string::npos || e < p + marker.size() + 1) return {};
    return page.substr(p + marker.size(), e - 1 - (p + marker.size()));
}

struct Service {
    Service() {
        char pattern[] = "/tmp/orvanta-fuzz-searchd-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        std::filesystem::create_directories(dir + "/corpus");
        std::ofstream(dir + "/corpus/a.txt")
            << "活字印刷术\n活字可以反复拆开和重新组合，因此特别适合印制篇幅大、印数少的书籍。\n"
               "Movable type <b>&amp; \"quotes\"</b> can be reused.\n";
        std::ofstream(dir + "/corpus/b.html")
            << "<title>江豚</title><p>江豚主要以小型鱼类和虾为食，喜欢在水流平缓的江段觅食。</p>";
        // Titles and addresses with characters a page must escape.
        std::ofstream(dir + "/corpus/c.md")
            << "---\ntitle: \"活字 <b>印刷</b> & 'q' 术\"\nsource: "
               "https://example.org/md?a=1&b=\"2\"#x\n---\n# 标题\n\n"
               "活字印刷术是中国古代劳动人民经过长期实践和研究才发明的。\n";
        std::ofstream(dir + "/corpus/d.html")
            << "<html><head><title>江豚 &amp;&lt;鱼&gt;</title><link rel=\"canonical\" "
               "href=\"https://example.org/h?x=1&amp;y=2\"></head><body><p>江豚主要以小型鱼类"
               "为食，&lt;b&gt;江段&lt;/b&gt;觅食。</p></body></html>";
        for (const char* name : {"a.txt", "b.html", "c.md", "d.html"}) {
            const std::string path = dir + "/corpus/" + name;
            const CorpusDocument doc = ReadCorpusDocument(path, FormatForPath(path));
            if (!doc.ok) std::abort();
            std::string url = DeclaredWebAddress(doc.address);
            if (url.empty()) url = name;
            hrefs.insert(orvanta::Utf8ToWide(AddressForHref(url)));
            titles.insert(orvanta::Utf8ToWide(
                doc.title.empty() ? std::filesystem::path(name).stem().string() : doc.title));
        }
        std::string err;
        if (!BuildIndex(dir + "/corpus", dir + "/index.db", nullptr, &err)) std::abort();
        if (!pool.Open(dir + "/index.db", 1)) std::abort();
        ExchangeOptions options;
        options.verifyEvery = 5;
        options.verifyHost = "http://127.0.0.1:1";
        options.verifyHostName = "127.0.0.1:1";
        exchange = std::make_unique<SearchExchange>(&pool, options);
    }
    ~Service() { std::filesystem::remove_all(dir); }
    std::string dir;
    std::set<orvanta::WString> hrefs, titles;
    ConnectionPool pool;
    std::unique_ptr<SearchExchange> exchange;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Service service;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Mostly search queries, sometimes any target at all.
    const std::string target = (size > 0 && data[0] % 4 == 0) ? input : "/s?wd=" + input;
    const Answer a = service.exchange->Handle(target);
    if (a.status != 200 && a.status != 404 && a.status != 414) std::abort();
    if (a.contentType.rfind("text/html", 0) == 0) {
        if (Count(a.body, "<em>") != Count(a.body, "</em>")) std::abort();
        if (a.body.find('\0') != std::string::npos) std::abort();
    }
    // Every result the checker reads names a document of the corpus by its title and address.
    if (a.body.find("class=\"result") != std::string::npos) {
        const orvanta::WString page = orvanta::Utf8ToWideAll(a.body);
        orvanta::MatchList matches;
        orvanta::MatchSourceList sources;
        orvanta::ClassifyPageText(page, matches, u"127.0.0.1:1", &sources);
        if (sources.size() != matches.size()) std::abort();
        for (std::size_t at = page.find(u"<em>"); at != orvanta::WString::npos;
             at = page.find(u"<em>", at + 1))
            sources.push_back(orvanta::ResultBlockSource(page, at + 4));
        for (const orvanta::MatchSource& source : sources) {
            if (source.url.empty() && source.title.empty()) continue;
            if (!service.hrefs.count(source.url) || !service.titles.count(source.title))
                std::abort();
        }
    }
    // Only the exchange writes a form; an echoed query has its '<' escaped.
    const bool verification = a.body.find("<form action=\"") != std::string::npos;
    if (!verification && (a.body.find("verifycode") != std::string::npos ||
                          a.body.find("127.0.0.1:1") != std::string::npos)) {
        std::abort();  // the checker would take this page for the verification page
    }
    if (verification) {
        const std::string vcode = FormValue(a.body, "name=\"vcode\" value=\"");
        const std::string code = service.exchange->CodeForChallenge(vcode);
        if (code.empty()) std::abort();
        const Answer again = service.exchange->Handle(
            FormValue(a.body, "form action=\"").substr(std::string("http://127.0.0.1:1").size()) +
            "?url=" + FormValue(a.body, "name=\"url\" value=\"") + "&vcode=" + vcode +
            "&id=" + FormValue(a.body, "name=\"id\" value=\"") +
            "&di=" + FormValue(a.body, "name=\"di\" value=\"") + "&verifycode=" + code);
        if (again.body.find("<form action=\"") != std::string::npos) std::abort();
    }
    return 0;
}
