// The viewer against real Chromium: its window, its browser, popups, the About box and the
// program itself, all on pages served from loopback.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser_wait.h"
#include "page_server.h"
#include "vistrel/start_options.h"
#include "vistrel/viewer_window.h"
#include "vistrel/web_client.h"

namespace {

using vistrel::BrowserView;
using vistrel::ViewerWindow;
using vistrel::WebClient;

const char kIndexPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillora 首页</title>
<style>body{margin:0} a,button{display:block;width:300px;height:60px;margin:20px;font-size:20px}</style>
</head><body>
<a id="blank" href="/pc/popup.html" target="_blank">新窗口</a>
<button id="opener" onclick="window.open('/pc/popup.html', 'popup', 'width=420,height=300')">打开</button>
<script>
  window.clicks = 0;
  document.addEventListener('mousedown', function () { window.clicks++; });
  window.addEventListener('load', function () { new Image().src = '/pc/loaded'; });
</script>
</body></html>)html";

const char kPopupPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>弹出页</title></head><body><p>弹出</p></body></html>)html";

std::map<std::string, std::string> TestSite() {
    return {{"/pc/", kIndexPage}, {"/pc/popup.html", kPopupPage}};
}

// One application object for the whole test program, with Chromium prepared as the program
// prepares it (so a root run turns the sandbox off the same way).
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        vistrel::PrepareChromium(vistrel::RunsAsRoot());
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    char m_name[16] = "vistrel_tests";
    char* m_argv[2] = {m_name, nullptr};
    int m_argc = 1;
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

class ViewerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_site.ok());
        ::setenv("ORVANTA_SITE_URL", m_site.SiteUrl().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ORVANTA_SITE_URL"); }

    // Opens the viewer at the start address and waits until its page has loaded.
    std::unique_ptr<ViewerWindow> OpenViewer() {
        auto dialog = std::make_unique<ViewerWindow>();
        BrowserView* browser = dialog->client()->browser();
        EXPECT_NE(browser, nullptr);
        if (browser == nullptr) return dialog;
        QSignalSpy loaded(browser, &QWebEngineView::loadFinished);
        dialog->show();
        EXPECT_TRUE(WaitFor([&] { return loaded.count() > 0; }, kWaitMs));
        if (loaded.count() > 0) {
            EXPECT_TRUE(loaded.first().first().toBool());
        }
        return dialog;
    }

    PageServer m_site{TestSite()};
};

TEST(StartOptions, SandboxIsTurnedOffForRootOnly) {
    struct Case {
        const char* name;
        bool runsAsRoot;
        const char* disableSandbox;  // what Qt WebEngine then finds, nullptr for unset
    };
    const Case cases[] = {
        {"an ordinary user keeps the sandbox", false, nullptr},
        {"root turns it off", true, "1"},
    };
    const char* before = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    const std::string saved = before != nullptr ? before : "";
    for (const Case& c : cases) {
        ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        vistrel::PrepareChromium(c.runsAsRoot);
        const char* value = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
        if (c.disableSandbox == nullptr) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            EXPECT_STREQ(value, c.disableSandbox) << c.name;
        }
    }
    if (before != nullptr) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", saved.c_str(), 1);
    } else {
        ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
}

TEST(StartOptions, StartAddressIsTheSiteWithPc) {
    struct Case {
        const char* site;
        const char* address;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/pc/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/pc/"},
        {"https://intranet.example.edu/orvanta", "https://intranet.example.edu/orvanta/pc/"},
    };
    for (const Case& c : cases) {
        ::setenv("ORVANTA_SITE_URL", c.site, 1);
        EXPECT_EQ(vistrel::StartAddress(), c.address) << c.site;
    }
    ::unsetenv("ORVANTA_SITE_URL");
}

TEST_F(ViewerWindowTest, LoadsTheStartPageInA683By413Window) {
    auto dialog = OpenViewer();
    BrowserView* browser = dialog->client()->browser();
    ASSERT_NE(browser, nullptr);

    EXPECT_EQ(browser->title(), QStringLiteral("Quillora 首页"));
    EXPECT_EQ(browser->url().toString().toStdString(), m_site.SiteUrl() + "/pc/");
    EXPECT_TRUE(m_site.WasRequested("/pc/"));
    // The page's title is the page's: the window keeps its own caption.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quillora"));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(683, 413));
    EXPECT_EQ(browser->parentWidget(), dialog.get());
    EXPECT_EQ(browser->geometry(), dialog->rect());
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_TRUE(WaitFor([&] { return PageViewport(browser->page()) == dialog->size(); }, kWaitMs));
}

TEST_F(ViewerWindowTest, BrowserFillsTheClientAreaAfterEveryResize) {
    auto dialog = OpenViewer();
    BrowserView* browser = dialog->client()->browser();
    ASSERT_NE(browser, nullptr);
    const QPoint topLeft = dialog->geometry().topLeft();

    const QSize sizes[] = {{400, 260}, {1000, 700}, {683, 413}, {240, 120}};
    for (QSize size : sizes) {
        dialog->resize(size);
        EXPECT_TRUE(WaitFor([&] { return dialog->size() == size; }, kWaitMs));
        EXPECT_EQ(browser->geometry(), QRect(QPoint(0, 0), size));
        // Chromium itself lays the page out at the new size, not just the widget.
        EXPECT_TRUE(WaitFor([&] { return PageViewport(browser->page()) == size; }, kWaitMs))
            << size.width() << "x" << size.height();
        EXPECT_EQ(dialog->geometry().topLeft(), topLeft);
    }
}

TEST_F(ViewerWindowTest, NothingListeningStillOpensTheWindowAndReportsNothing) {
    RefusingPort closed;
    ASSERT_GT(closed.port(), 0);
    ::setenv("ORVANTA_SITE_URL", ("http://127.0.0.1:" + std::to_string(closed.port())).c_str(), 1);

    auto dialog = std::make_unique<ViewerWindow>();
    BrowserView* browser = dialog->client()->browser();
    ASSERT_NE(browser, nullptr);
    QSignalSpy loaded(browser, &QWebEngineView::loadFinished);
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return loaded.count() > 0; }, kWaitMs));
    EXPECT_FALSE(loaded.first().first().toBool());

    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(683, 413));
    EXPECT_EQ(browser->geometry(), dialog->rect());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quillora"));
    // No message box, no other window: the failure is left to Chromium's own page.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(VisibleWindows(), QList<QWidget*>{dialog.get()});
}

struct PopupCase {
    const char* name;
    const char* element;  // what the user clicks in the start page
};
void PrintTo(const PopupCase& c, std::ostream* out) {
    *out << c.name;
}

class ViewerPopup : public ViewerWindowTest, public testing::WithParamInterface<PopupCase> {};

TEST_P(ViewerPopup, OpensInASecondWindowThatLeavesTheViewerAlone) {
    auto dialog = OpenViewer();
    WebClient* client = dialog->client();
    BrowserView* browser = client->browser();
    ASSERT_NE(browser, nullptr);
    QSignalSpy created(client, &WebClient::popupCreated);
    ASSERT_TRUE(WaitForInput(browser));

    // A real click, so Chromium sees a user gesture and lets the popup through.
    QPoint centre = ElementCentre(browser->page(), GetParam().element);
    ASSERT_FALSE(centre.isNull());
    ASSERT_NE(browser->focusProxy(), nullptr);
    QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(WaitFor([&] { return created.count() > 0; }, kWaitMs));

    ASSERT_EQ(client->popups().size(), 1);
    QPointer<BrowserView> popup = client->popups().first();
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(popup->isVisible());
    // The popup's caption follows its page's title.
    EXPECT_TRUE(WaitFor([&] { return popup->windowTitle() == QStringLiteral("弹出页"); }, kWaitMs));
    EXPECT_TRUE(m_site.WasRequested("/pc/popup.html"));

    // The viewer's browser stays the recorded one: resizing the viewer moves it, not the popup.
    EXPECT_EQ(client->browser(), browser);
    const QSize popupSize = popup->size();
    dialog->resize(500, 300);
    EXPECT_TRUE(WaitFor([&] { return dialog->size() == QSize(500, 300); }, kWaitMs));
    EXPECT_EQ(browser->geometry(), QRect(0, 0, 500, 300));
    EXPECT_EQ(popup->size(), popupSize);
    EXPECT_EQ(popup->parentWidget(), nullptr);

    // A popup may close itself; its window goes with it.
    RunScript(popup->page(), "window.close()");
    EXPECT_TRUE(WaitFor([&] { return popup.isNull(); }, kWaitMs));
    EXPECT_TRUE(client->popups().isEmpty());
    EXPECT_TRUE(dialog->isVisible());
}

const PopupCase kPopupCases[] = {
    {"LinkWithTargetBlank", "blank"},
    {"WindowOpenFromAClick", "opener"},
};
INSTANTIATE_TEST_SUITE_P(Ways, ViewerPopup, testing::ValuesIn(kPopupCases),
                         [](const testing::TestParamInfo<PopupCase>& info) {
                             return info.param.name;
                         });

TEST_F(ViewerWindowTest, ClosingTheViewerReleasesItsBrowserAndPopups) {
    auto dialog = OpenViewer();
    WebClient* client = dialog->client();
    QPointer<BrowserView> browser = client->browser();
    ASSERT_FALSE(browser.isNull());
    QSignalSpy created(client, &WebClient::popupCreated);
    ASSERT_TRUE(WaitForInput(browser));
    QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, {},
                      ElementCentre(browser->page(), "blank"));
    ASSERT_TRUE(WaitFor([&] { return created.count() > 0; }, kWaitMs));
    QPointer<BrowserView> popup = client->popups().value(0);
    ASSERT_FALSE(popup.isNull());

    dialog->close();
    dialog.reset();
    EXPECT_TRUE(browser.isNull());
    EXPECT_TRUE(popup.isNull());
}

// Answers the About box once it is up, noting what it shows; closes any other modal window.
struct AboutProbe {
    bool seen = false;
    QString title;
    QString text;
    QString button;
    bool hasIcon = false;

    void Arm() {
        auto* timer = new QTimer;
        timer->setInterval(20);
        auto deadline = std::make_shared<QDeadlineTimer>(kWaitMs);
        QObject::connect(timer, &QTimer::timeout, [this, timer, deadline] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == QStringLiteral("aboutBox")) {
                seen = true;
                title = modal->windowTitle();
                if (auto* label = modal->findChild<QLabel*>("aboutText")) text = label->text();
                if (auto* icon = modal->findChild<QLabel*>("aboutIcon"))
                    hasIcon = !icon->pixmap().isNull();
                if (auto* ok = modal->findChild<QPushButton*>("aboutOk")) {
                    button = ok->text();
                    ok->click();
                }
            } else if (!deadline->hasExpired()) {
                return;
            } else if (modal != nullptr) {
                modal->close();
            }
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
    }
};

QMenu* VisibleMenu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible())
            return menu;
    }
    return nullptr;
}

struct AboutCase {
    const char* name;
    bool fromContextMenu;  // otherwise F1 pressed in the page
};
void PrintTo(const AboutCase& c, std::ostream* out) {
    *out << c.name;
}

class ViewerAbout : public ViewerWindowTest, public testing::WithParamInterface<AboutCase> {};

TEST_P(ViewerAbout, ShowsTheAboutBox) {
    auto dialog = OpenViewer();
    BrowserView* browser = dialog->client()->browser();
    ASSERT_NE(browser, nullptr);
    QWidget* page = browser->focusProxy();
    ASSERT_NE(page, nullptr);

    AboutProbe probe;
    if (GetParam().fromContextMenu) {
        ASSERT_TRUE(WaitForInput(browser));
        QTest::mouseClick(page, Qt::RightButton, {}, QPoint(400, 300));
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (menu = VisibleMenu()) != nullptr; }, kWaitMs));
        QAction* about = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("关于 Vistrel(&A)...")) about = action;
        }
        ASSERT_NE(about, nullptr);
        probe.Arm();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    } else {
        // A window shortcut needs the viewer to be the active window, as it is for a user.
        dialog->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == dialog.get(); }, kWaitMs));
        page->setFocus();
        probe.Arm();
        QTest::keyClick(page, Qt::Key_F1);
    }
    ASSERT_TRUE(WaitFor([&] { return probe.seen; }, kWaitMs));
    EXPECT_EQ(probe.title, QStringLiteral("关于 Vistrel"));
    EXPECT_EQ(probe.text, QStringLiteral("Vistrel，1.0 版"));
    EXPECT_EQ(probe.button, QStringLiteral("确定"));
    EXPECT_TRUE(probe.hasIcon);
    EXPECT_TRUE(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kWaitMs));
    EXPECT_TRUE(dialog->isVisible());
}

const AboutCase kAboutCases[] = {
    {"F1InThePage", false},
    {"PageContextMenu", true},
};
INSTANTIATE_TEST_SUITE_P(Ways, ViewerAbout, testing::ValuesIn(kAboutCases),
                         [](const testing::TestParamInfo<AboutCase>& info) {
                             return info.param.name;
                         });

struct ProgramCase {
    const char* name;
    bool withAddressArgument;   // an address on the command line must be ignored
    const char* chromiumFlags;  // QTWEBENGINE_CHROMIUM_FLAGS for the program, nullptr for none
};
void PrintTo(const ProgramCase& c, std::ostream* out) {
    *out << c.name;
}

class ViewerProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(ViewerProgram, ShowsTheStartPageOfTheSite) {
    PageServer site(TestSite());
    PageServer stray(TestSite());
    ASSERT_TRUE(site.ok());
    ASSERT_TRUE(stray.ok());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVANTA_SITE_URL", QString::fromStdString(site.SiteUrl()));
    environment.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    if (GetParam().chromiumFlags != nullptr) {
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", GetParam().chromiumFlags);
    }
    program.setProcessEnvironment(environment);
    QStringList arguments;
    if (GetParam().withAddressArgument)
        arguments << QString::fromStdString(stray.SiteUrl() + "/pc/");
    program.start(QStringLiteral(VISTREL_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForStarted(kWaitMs));

    // The page's load handler fetches /pc/loaded: the page is in, scripts and all.
    EXPECT_TRUE(WaitFor(
        [&] { return site.WasRequested("/pc/loaded") || program.state() == QProcess::NotRunning; },
        kWaitMs));
    EXPECT_TRUE(site.WasRequested("/pc/loaded"));
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(stray.Requests().empty());

    program.terminate();
    if (!program.waitForFinished(kWaitMs)) {
        program.kill();
        program.waitForFinished(kWaitMs);
    }
}

const ProgramCase kProgramCases[] = {
    {"WithoutArguments", false, nullptr},
    {"IgnoringAnAddressArgument", true, nullptr},
    // Qt WebEngine then ignores the program's own arguments; a root run must still start.
    {"WithChromiumFlagsInTheEnvironment", false, "--disable-gpu"},
};
INSTANTIATE_TEST_SUITE_P(Runs, ViewerProgram, testing::ValuesIn(kProgramCases),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             return info.param.name;
                         });

}  // namespace
