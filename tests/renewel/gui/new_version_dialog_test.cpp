// The new-version dialog with its release page in the browser engine.
#include "renewel/gui/new_version_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include "qt_support.h"
#include "renewel/gui/about_box.h"
#include "tests/support/update_support.h"

namespace renewel {
namespace {

class NewVersionDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::App(); }
    void SetUp() override {
        m_server.server.Get("/news.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>Orvanta 1.0.0.6</title></head><body>新版本</body></html>",
                "text/html; charset=utf-8");
        });
        m_server.Start();
    }
    test::UpdateServer m_server;
};

TEST_F(NewVersionDialogTest, ShowsTheReleasePageAndItsTexts) {
    NewVersionDialog dialog(QString::fromStdString(m_server.Url("/news.html")));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tervo更新程序"));
    EXPECT_EQ(dialog.findChild<QLabel*>("messageLabel")->text(),
              QStringLiteral("Orvanta有新的版本，需要更新才能正常使用，是否更新？"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("acceptButton")->text(), QStringLiteral("下载更新"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("laterButton")->text(), QStringLiteral("稍后提醒我"));
    // Caption, system menu and sizing border; no minimise or maximise box.
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.font().pointSize(), 9);
    EXPECT_EQ(dialog.font().families().value(0), QStringLiteral("宋体"));
    struct Control {
        const char* name;
        int id;
    };
    for (const Control& c : {Control{"acceptButton", 1}, Control{"laterButton", 2},
                             Control{"messageLabel", 1002}, Control{"pageView", 1003}}) {
        QWidget* control = dialog.findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->property("controlId").toInt(), c.id) << c.name;
    }
    auto* view = dialog.findChild<QWebEngineView*>("pageView");
    ASSERT_NE(view, nullptr);
    bool loaded = false, ok = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool result) {
        loaded = true;
        ok = result;
    });
    dialog.show();
    ASSERT_TRUE(test::SpinUntil([&] { return loaded; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(view->title(), QStringLiteral("Orvanta 1.0.0.6"));
    EXPECT_EQ(view->url().toString().toStdString(), m_server.Url("/news.html"));
}

TEST_F(NewVersionDialogTest, EachWayOutGivesItsAnswer) {
    struct Case {
        const char* name;
        std::function<void(NewVersionDialog&)> act;
        int result;
    };
    const Case cases[] = {
        {"download",
         [](NewVersionDialog& d) { d.findChild<QPushButton*>("acceptButton")->click(); },
         QDialog::Accepted},
        {"later", [](NewVersionDialog& d) { d.findChild<QPushButton*>("laterButton")->click(); },
         QDialog::Rejected},
        {"Esc",
         [](NewVersionDialog& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&d, &esc);
         },
         QDialog::Rejected},
        {"close box", [](NewVersionDialog& d) { d.close(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewVersionDialog dialog{QString()};
        QTimer::singleShot(0, &dialog, [&] { c.act(dialog); });
        EXPECT_EQ(dialog.exec(), c.result);
    }
}

TEST_F(NewVersionDialogTest, AStrayEnterAnswersNothingAndTheOfferTakesNoFocus) {
    for (const QString& cannotUpdate : {QString(), QStringLiteral("不能替换程序文件夹")}) {
        SCOPED_TRACE(cannotUpdate.toStdString());
        NewVersionDialog dialog{QString(), cannotUpdate};
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_ShowWithoutActivating));
        auto* accept = dialog.findChild<QPushButton*>("acceptButton");
        auto* later = dialog.findChild<QPushButton*>("laterButton");
        bool stillOpen = false;
        QTimer::singleShot(0, &dialog, [&] {
            // Enter and Return, at the dialog and at each button in turn.
            for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(accept),
                                    static_cast<QWidget*>(later)}) {
                if (target != &dialog) target->setFocus();
                for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
                    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                    QCoreApplication::sendEvent(target, &press);
                    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
                    QCoreApplication::sendEvent(target, &release);
                }
            }
            EXPECT_FALSE(accept->isDefault());
            EXPECT_FALSE(later->isDefault());
            stillOpen = dialog.isVisible();
            later->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_TRUE(stillOpen) << "Enter answered the offer";
    }
}

// Stands in for the desktop's opener: every address handed to it is noted here.
class DesktopOpener : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kSchemes[] = {"mailto", "orvtest", "file", "ftp"};
    DesktopOpener() {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~DesktopOpener() override {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

TEST_F(NewVersionDialogTest, TheReleasePageShowsWebPagesOnlyAndStartsNoProgram) {
    DesktopOpener desktop;
    NewVersionDialog dialog(QString::fromStdString(m_server.Url("/news.html")));
    auto* view = dialog.findChild<QWebEngineView*>("pageView");
    ASSERT_NE(view, nullptr);
    int loads = 0;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { ++loads; });
    dialog.show();
    ASSERT_TRUE(test::SpinUntil([&] { return loads > 0; }));
    const QUrl shown = view->url();
    // Addresses the page leads to, as a link does once the user follows it, and as a script
    // of the page does.
    for (const char* address : {"mailto:someone@example.com", "orvtest://open",
                                "file:///etc/hostname", "ftp://example.com/x"}) {
        SCOPED_TRACE(address);
        view->page()->load(QUrl(QString::fromLatin1(address)));
        view->page()->runJavaScript(QStringLiteral("location.href = '%1'").arg(address));
        bool answered = false;
        view->page()->runJavaScript(QStringLiteral("1"), [&](const QVariant&) { answered = true; });
        ASSERT_TRUE(test::SpinUntil([&] { return answered; }));
        // A program would be started within moments; nothing comes.
        EXPECT_FALSE(test::SpinUntil([&] { return !desktop.opened.isEmpty(); }, 1000))
            << desktop.opened.first().toString().toStdString();
        EXPECT_EQ(view->url().toString().toStdString(), shown.toString().toStdString());
    }
}

TEST_F(NewVersionDialogTest, AboutBoxIsReachableFromTheWindow) {
    NewVersionDialog dialog{QString()};
    QAction* about = dialog.findChild<QAction*>("aboutAction");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("关于 Renewel(&A)..."));
    EXPECT_EQ(about->shortcut(), QKeySequence(Qt::Key_F1));
    QString title, text, button;
    // Answers the box whenever it is up: a single look that came before it (or gave up on a
    // slow machine) would leave the box's exec() waiting for ever.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        answer.stop();
        title = box->windowTitle();
        text = box->findChild<QLabel*>("aboutText")->text();
        auto* ok = box->findChild<QPushButton*>("okButton");
        button = ok->text();
        ok->click();
    });
    answer.start(10);
    dialog.show();
    about->trigger();
    EXPECT_EQ(title, QStringLiteral("关于 Renewel"));
    EXPECT_EQ(text, QStringLiteral("Renewel, 1.0 版"));
    EXPECT_EQ(button, QStringLiteral("確定"));
}

TEST(NewVersionDialogPage, OnlyWebAddressesAreShown) {
    struct Case {
        const char* url;
        bool shown;
    };
    const Case cases[] = {
        {"http://www.orvanta.example/news/1.0.0.6.html", true},
        {"https://www.orvanta.example/news", true},
        {"  https://www.orvanta.example/news  ", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<h1>x</h1>", false},
        {"www.orvanta.example/news", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NewVersionDialog::PageAddress(QString::fromUtf8(c.url)).isValid(), c.shown)
            << c.url;
}

}  // namespace
}  // namespace renewel

#include "new_version_dialog_test.moc"
