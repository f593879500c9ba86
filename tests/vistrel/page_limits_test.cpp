// What a hostile page cannot make the viewer do: open windows without a click, pile up windows,
// or start a program of the desktop through a link.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>

#include <map>
#include <memory>
#include <string>

#include "browser_wait.h"
#include "page_server.h"
#include "vistrel/viewer_window.h"
#include "vistrel/web_client.h"

namespace {

using vistrel::BrowserView;
using vistrel::ViewerWindow;
using vistrel::WebClient;

// After a page has done what it does, how long a window or a program it asked for may take
// to appear. Chromium answers within milliseconds on loopback.
constexpr int kSettleMs = 1500;

const char kCountClicks[] =
    "<script>window.clicks = 0;"
    "document.addEventListener('mousedown', function () { window.clicks++; });</script>";

const char kPopupPage[] = "<!doctype html><title>弹出页</title><p>弹出</p>";

std::string Page(const std::string& body, const std::string& onLoad = "") {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillora</title>"
           "<style>body{margin:0} a,button{display:block;width:300px;height:40px;margin:8px}"
           "</style></head><body>" +
           body + kCountClicks + "<script>window.addEventListener('load', function () {" + onLoad +
           " new Image().src = '/pc/loaded'; });</script></body></html>";
}

std::map<std::string, std::string> HostileSite() {
    const std::string buttons =
        "<button id=\"one\" onclick=\"window.open('/pc/popup.html', '_blank')\">one</button>"
        "<button id=\"loop\" onclick=\"for (var i = 0; i < 50; i++) "
        "window.open('/pc/popup.html?' + i, 'w' + i)\">loop</button>"
        "<a id=\"mailto\" href=\"mailto:someone@example.com\">mail</a>"
        "<a id=\"custom\" href=\"orvtest://open\">custom</a>"
        "<a id=\"customBlank\" href=\"orvtest://blank\" target=\"_blank\">custom blank</a>"
        "<a id=\"file\" href=\"file:///etc/hostname\">file</a>"
        "<button id=\"customScript\" onclick=\"location.href = 'orvtest://script'\">go</button>"
        "<button id=\"fileOpen\" onclick=\"window.open('file:///etc/hostname')\">file</button>";
    return {
        {"/pc/", Page(buttons)},
        // 20 windows asked for while the page loads, with nobody clicking.
        {"/pc/flood.html",
         Page("", "for (var i = 0; i < 20; i++) window.open('/pc/popup.html?' + i, 'w' + i);")},
        // The same schemes, tried by the page itself.
        {"/pc/schemes.html",
         Page("", "location.href = 'orvtest://load'; window.open('mailto:a@example.com');")},
        {"/pc/popup.html", kPopupPage},
    };
}

// Stands in for the desktop's opener: every address handed to it is noted here.
class DesktopOpener : public QObject {
    Q_OBJECT

public:
    DesktopOpener() {
        for (const char* scheme : {"mailto", "orvtest", "file", "http", "https"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
        }
    }
    ~DesktopOpener() override {
        for (const char* scheme : {"mailto", "orvtest", "file", "http", "https"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

class PageLimits : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_site.ok()); }

    // Opens the viewer at `path` of the site and waits until the page's load handler ran.
    std::unique_ptr<ViewerWindow> OpenViewer(const std::string& path) {
        auto dialog =
            std::make_unique<ViewerWindow>(QUrl(QString::fromStdString(m_site.SiteUrl() + path)));
        dialog->show();
        EXPECT_TRUE(WaitFor([&] { return m_site.WasRequested("/pc/loaded"); }, kWaitMs));
        return dialog;
    }

    // A real click on the element, once the page takes input; true when the page saw it.
    static bool Click(BrowserView* browser, const char* element) {
        const QPoint centre = ElementCentre(browser->page(), QString::fromLatin1(element));
        if (centre.isNull()) return false;
        const int before = RunScript(browser->page(), "window.clicks").toInt();
        QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, {}, centre);
        return WaitFor([&] { return RunScript(browser->page(), "window.clicks").toInt() > before; },
                       kWaitMs);
    }

    PageServer m_site{HostileSite()};
};

TEST_F(PageLimits, WindowOpenWithoutAClickOpensNothing) {
    for (const char* path : {"/pc/flood.html", "/pc/schemes.html"}) {
        SCOPED_TRACE(path);
        DesktopOpener desktop;
        auto dialog = OpenViewer(path);
        WebClient* client = dialog->client();
        EXPECT_FALSE(WaitFor([&] { return !client->popups().isEmpty(); }, kSettleMs));
        EXPECT_TRUE(client->popups().isEmpty());
        EXPECT_EQ(VisibleWindows(), QList<QWidget*>{dialog.get()});
        EXPECT_FALSE(m_site.WasRequested("/pc/popup.html"));
        EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.first().toString().toStdString();
    }
}

TEST_F(PageLimits, AClickOpensOnePopupAndNeverMoreThanAFewAtATime) {
    auto dialog = OpenViewer("/pc/");
    WebClient* client = dialog->client();
    BrowserView* browser = client->browser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(WaitForInput(browser));
    QSignalSpy created(client, &WebClient::popupCreated);

    // 50 window.open() in one click: the click's gesture is spent on the first.
    ASSERT_TRUE(Click(browser, "loop"));
    ASSERT_TRUE(WaitFor([&] { return created.count() > 0; }, kWaitMs));
    EXPECT_FALSE(WaitFor([&] { return created.count() > 1; }, kSettleMs));
    EXPECT_EQ(client->popups().size(), 1);

    // Click after click: no more than kMaxPopups windows stand open at once.
    for (int i = 0; i < WebClient::kMaxPopups + 2; ++i) {
        ASSERT_TRUE(Click(browser, "one"));
        const int expected = std::min(2 + i, WebClient::kMaxPopups);
        EXPECT_TRUE(WaitFor([&] { return client->popups().size() == expected; }, kWaitMs)) << i;
    }
    EXPECT_FALSE(
        WaitFor([&] { return client->popups().size() > WebClient::kMaxPopups; }, kSettleMs));
    EXPECT_EQ(client->popups().size(), WebClient::kMaxPopups);
    EXPECT_EQ(VisibleWindows().size(), 1 + WebClient::kMaxPopups);

    // One closed, the next click opens one again.
    QPointer<BrowserView> first = client->popups().first();
    RunScript(first->page(), "window.close()");
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }, kWaitMs));
    ASSERT_TRUE(Click(browser, "one"));
    EXPECT_TRUE(WaitFor([&] { return client->popups().size() == WebClient::kMaxPopups; }, kWaitMs));
}

struct SchemeCase {
    const char* name;
    const char* element;  // what the user clicks in the start page
};
void PrintTo(const SchemeCase& c, std::ostream* out) {
    *out << c.name;
}

class PageSchemes : public PageLimits, public testing::WithParamInterface<SchemeCase> {};

TEST_P(PageSchemes, ClickedLinkStartsNoProgramAndOpensNothing) {
    DesktopOpener desktop;
    auto dialog = OpenViewer("/pc/");
    WebClient* client = dialog->client();
    BrowserView* browser = client->browser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(WaitForInput(browser));

    ASSERT_TRUE(Click(browser, GetParam().element));
    EXPECT_FALSE(WaitFor([&] { return !desktop.opened.isEmpty(); }, kSettleMs))
        << desktop.opened.first().toString().toStdString();
    EXPECT_TRUE(client->popups().isEmpty());
    // The page stays where it was, alive and answering.
    EXPECT_EQ(browser->url().toString().toStdString(), m_site.SiteUrl() + "/pc/");
    EXPECT_EQ(RunScript(browser->page(), "document.getElementById('one') !== null").toBool(), true);
}

const SchemeCase kSchemeCases[] = {
    {"MailtoLink", "mailto"},
    {"UnknownSchemeLink", "custom"},
    {"UnknownSchemeInANewWindow", "customBlank"},
    {"UnknownSchemeFromAClickHandler", "customScript"},
    {"FileLink", "file"},
    {"FileInANewWindow", "fileOpen"},
};
INSTANTIATE_TEST_SUITE_P(Schemes, PageSchemes, testing::ValuesIn(kSchemeCases),
                         [](const testing::TestParamInfo<SchemeCase>& info) {
                             return info.param.name;
                         });

}  // namespace

#include "page_limits_test.moc"
