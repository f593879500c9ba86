// What a hostile page cannot make the viewer do: open windows without a click, pile up windows,
// start a program of the desktop through a link, keep the viewer from closing with dialogs, or
// put a window off the screen or past the viewer's size.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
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
        "<button id=\"fileOpen\" onclick=\"window.open('file:///etc/hostname')\">file</button>"
        "<button id=\"huge\" onclick=\"window.open('/pc/popup.html', 'huge', "
        "'left=-300,top=-300,width=5000,height=5000')\">huge</button>";
    return {
        {"/pc/", Page(buttons)},
        // 20 windows asked for while the page loads, with nobody clicking.
        {"/pc/flood.html",
         Page("", "for (var i = 0; i < 20; i++) window.open('/pc/popup.html?' + i, 'w' + i);")},
        // The same schemes, tried by the page itself.
        {"/pc/schemes.html",
         Page("", "location.href = 'orvtest://load'; window.open('mailto:a@example.com');")},
        {"/pc/popup.html", kPopupPage},
        // A dialog again after every answer, for ever.
        {"/pc/alert.html", Page("", "setTimeout(function () { for (;;) alert('again'); }, 0);")},
        {"/pc/confirm.html",
         Page("", "setTimeout(function () { while (!confirm('leave?')) {} }, 0);")},
        {"/pc/prompt.html",
         Page("", "setTimeout(function () { for (;;) prompt('again', 'x'); }, 0);")},
    };
}

// What a window manager sends the window when the user clicks its close box.
void ClickCloseBox(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "not on X11";
    xcb_connection_t* connection = x11->connection();
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// The dialog a page shows, once it is up.
QWidget* PageDialog() {
    for (QWidget* window : VisibleWindows()) {
        if (qobject_cast<QDialog*>(window) != nullptr &&
            window->objectName() != QLatin1String("viewerWindow"))
            return window;
    }
    return nullptr;
}

// Whether `window`, frame included, lies on the screen it is on: wholly where it fits, with
// its top-left corner where it is larger.
bool OnScreen(const QWidget* window) {
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (frame.left() < area.left() || frame.top() < area.top()) return false;
    return (frame.width() > area.width() || frame.right() <= area.right()) &&
           (frame.height() > area.height() || frame.bottom() <= area.bottom());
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

TEST_F(PageLimits, TheCloseBoxClosesTheViewerWhateverDialogsThePageShows) {
    for (const char* path : {"/pc/alert.html", "/pc/confirm.html", "/pc/prompt.html"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<ViewerWindow> dialog;
        bool finished = false, clicked = false;
        // A page's dialog waits in an event loop of its own, which may start while the page is
        // still being waited for: the close box is clicked from a timer, which runs in it, once
        // the dialog is up. The page asks again at once.
        QTimer closeBox;
        QObject::connect(&closeBox, &QTimer::timeout, [&] {
            if (clicked || !dialog || PageDialog() == nullptr) return;
            clicked = true;
            ClickCloseBox(dialog.get());
        });
        closeBox.start(50);
        dialog =
            std::make_unique<ViewerWindow>(QUrl(QString::fromStdString(m_site.SiteUrl() + path)));
        QObject::connect(dialog.get(), &QDialog::finished, [&] { finished = true; });
        dialog->show();
        EXPECT_TRUE(WaitFor([&] { return finished; }, kWaitMs)) << "the viewer stayed open";
        closeBox.stop();
        EXPECT_TRUE(clicked) << "the page showed no dialog";
        EXPECT_FALSE(dialog->isVisible());
        dialog.reset();
        EXPECT_TRUE(WaitFor([&] { return PageDialog() == nullptr; }, kWaitMs));
    }
}

TEST_F(PageLimits, PopupsStayOnTheScreenAndWithinTheViewersSize) {
    auto dialog = OpenViewer("/pc/");
    WebClient* client = dialog->client();
    BrowserView* browser = client->browser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(WaitForInput(browser));
    // window.open() asking for 5000 x 5000 at -300, -300.
    ASSERT_TRUE(Click(browser, "huge"));
    ASSERT_TRUE(WaitFor([&] { return client->popups().size() == 1; }, kWaitMs));
    QPointer<BrowserView> popup = client->popups().first();
    ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }, kWaitMs));
    auto expectWithinLimits = [&] {
        EXPECT_LE(popup->width(), dialog->width());
        EXPECT_LE(popup->height(), dialog->height());
        EXPECT_TRUE(OnScreen(popup))
            << popup->frameGeometry().x() << "," << popup->frameGeometry().y();
    };
    expectWithinLimits();
    // Later, the page moves and sizes it itself: a place that fits is taken as it is.
    const QRect area = popup->screen()->availableGeometry();
    RunScript(popup->page(), QStringLiteral("moveTo(%1, %2); resizeTo(200, 150);")
                                 .arg(area.left() + 40)
                                 .arg(area.top() + 30));
    ASSERT_TRUE(
        WaitFor([&] { return popup->frameGeometry().topLeft() == area.topLeft() + QPoint(40, 30); },
                kWaitMs));
    RunScript(popup->page(), "moveTo(-300, -300); resizeTo(5000, 5000);");
    ASSERT_TRUE(
        WaitFor([&] { return popup->frameGeometry().topLeft() != area.topLeft() + QPoint(40, 30); },
                kWaitMs));
    WaitFor([] { return false; }, kSettleMs);
    expectWithinLimits();
}

TEST_F(PageLimits, TheViewerWindowIsPlacedOnTheScreen) {
    ViewerWindow dialog(QUrl(QString::fromStdString(m_site.SiteUrl() + "/pc/popup.html")));
    // Wherever the window would first appear, its title bar ends up on the screen.
    dialog.move(-300, -300);
    dialog.show();
    EXPECT_TRUE(WaitFor([&] { return OnScreen(&dialog); }, kWaitMs))
        << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y();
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
