// The progress dialog: percentage rules, cancel, and the whole flow through the Qt side.
#include "renewel/gui/download_progress_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include "qt_support.h"
#include "renewel/gui/qt_ports.h"
#include "tests/support/update_support.h"

namespace renewel {
namespace {

// Lets a test hold a response after its headers until it says so.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitOpen() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class DownloadProgressDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::App(); }

    void SetUp() override {
        auto& s = m_server.server;
        s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                3000, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (!m_gate.WaitOpen()) return false;
                    std::string part(3000 - offset, 'i');
                    sink.write(part.data(), part.size());
                    return true;
                });
        });
        s.Get("/longer", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Length", "2000");
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::string part(2100, 'l');
                                                 sink.write(part.data(), part.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/unannounced", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::string part(3000, 'u');
                                                 sink.write(part.data(), part.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        m_server.Start();
    }
    void TearDown() override { m_gate.Open(); }

    static QString Percent(DownloadProgressDialog& d) {
        return d.findChild<QLabel*>("percentText")->text();
    }
    static int Bar(DownloadProgressDialog& d) {
        return d.findChild<QProgressBar*>("progress")->value();
    }

    Gate m_gate;  // outlives the server, whose handlers wait on it
    test::UpdateServer m_server;
    test::ScratchDir m_dir;
};

TEST_F(DownloadProgressDialogTest, ShowsAHundredUntilTheHeadersThenCountsUp) {
    DownloadProgressDialog dialog(m_server.Url("/held"), m_dir / "OrvantaSetup");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统正在自动下载更新"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton")->text(), QStringLiteral("取消"));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // 255 x 46 dialog units of MS Shell Dlg 8 pt, with the template's controls and ids.
    EXPECT_EQ(dialog.size(), QSize(383, 75));
    EXPECT_EQ(dialog.font().pointSize(), 8);
    struct Control {
        const char* name;
        int id;
        QRect geometry;
    };
    for (const Control& c : {Control{"progress", 1000, QRect(10, 13, 321, 19)},
                             Control{"percentText", 1001, QRect(337, 13, 45, 19)},
                             Control{"cancelButton", 2, QRect(147, 45, 88, 22)}}) {
        QWidget* control = dialog.findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->property("controlId").toInt(), c.id) << c.name;
        EXPECT_EQ(control->geometry(), c.geometry) << c.name;
        EXPECT_TRUE(dialog.rect().contains(control->geometry())) << c.name;
    }
    EXPECT_EQ(Percent(dialog), "100%");

    QStringList texts;
    QObject::connect(&dialog, &DownloadProgressDialog::percentTextChanged,
                     [&](const QString& t) { texts << t; });
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    dialog.open();
    ASSERT_TRUE(test::SpinUntil([&] { return Percent(dialog) == "0%"; }));
    EXPECT_EQ(Bar(dialog), 0);
    m_gate.Open();
    ASSERT_TRUE(test::SpinUntil([&] { return finished; }));
    EXPECT_TRUE(dialog.succeeded());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // the result code carries nothing
    EXPECT_EQ(texts.front(), "0%");
    EXPECT_EQ(texts.back(), "100%");
    EXPECT_EQ(Bar(dialog), 100);
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), std::string(3000, 'i'));
}

TEST_F(DownloadProgressDialogTest, MismatchedLengthsRepeatUntilCancelled) {
    struct Case {
        const char* path;
        QString shown;
        int bar;
    };
    const Case cases[] = {
        // Passes 100 in the text, the bar stays full; the attempt ends with that piece.
        {"/longer", "102%", 100},
        {"/unannounced", "0%", 0},  // nothing announced: stays at 0%
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DownloadProgressDialog dialog(m_server.Url(c.path), m_dir / "OrvantaSetup");
        int shown = 0;
        QObject::connect(&dialog, &DownloadProgressDialog::percentTextChanged,
                         [&](const QString& t) {
                             if (t == c.shown) ++shown;
                         });
        dialog.open();
        // Several attempts, each showing the same, and none completing.
        ASSERT_TRUE(test::SpinUntil([&] { return shown >= 2 && Percent(dialog) == c.shown; }));
        EXPECT_EQ(Bar(dialog), c.bar);
        dialog.findChild<QPushButton*>("cancelButton")->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(dialog.succeeded());
    }
}

TEST_F(DownloadProgressDialogTest, AnswersTheTwoMessagesOfTheTransfer) {
    EXPECT_EQ(DownloadProgressEvent::kType, 0x464);
    EXPECT_EQ(DownloadDoneEvent::kType, 0x465);
    // Nobody listens there: the transfer itself never gets as far as a message.
    DownloadProgressDialog dialog("http://127.0.0.1:1/OrvantaSetup", m_dir / "OrvantaSetup");
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    dialog.open();
    EXPECT_EQ(Percent(dialog), "100%");
    QCoreApplication::postEvent(&dialog, new DownloadProgressEvent);
    ASSERT_TRUE(test::SpinUntil([&] { return Percent(dialog) == "0%"; }));
    EXPECT_FALSE(finished);
    QCoreApplication::postEvent(&dialog, new DownloadDoneEvent);
    ASSERT_TRUE(test::SpinUntil([&] { return finished; }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.succeeded());  // the message alone completes nothing
}

TEST_F(DownloadProgressDialogTest, ARefusedSchemeEndsTheDialogAsAFailedDownload) {
    DownloadProgressDialog dialog(m_server.Url("/elsewhere"), m_dir / "OrvantaSetup");
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    dialog.open();
    ASSERT_TRUE(test::SpinUntil([&] { return finished; }));  // by itself, not by a cancel
    EXPECT_TRUE(dialog.failed());
    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(Percent(dialog), "失败");
    EXPECT_EQ(Bar(dialog), 0);
}

TEST_F(DownloadProgressDialogTest, CancelDuringAStalledTransferEndsIt) {
    DownloadProgressDialog dialog(m_server.Url("/held"), m_dir / "OrvantaSetup");
    dialog.open();
    ASSERT_TRUE(test::SpinUntil([&] { return Percent(dialog) == "0%"; }));
    dialog.reject();  // returns only once the transfer thread has let go of the dialog
    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(dialog.downloaded(), 0);
}

// The check thread through the Qt side: offer accepted, progress dialog, signed installer run.
TEST_F(DownloadProgressDialogTest, AcceptedUpdateEndsWithTheInstallerStarted) {
    test::TestKey key;
    const std::string marker = m_dir / "installed.marker";
    const std::string installer = test::MarkerInstaller(marker);
    test::UpdateServer site;
    site.server.Get(
        "/download/UpdateInfo.xml", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content("<UpdateInfo><Version>1.0.0.6</Version><PageUrl>" +
                                site.Url("/news.html") + "</PageUrl><SetupUrl>" +
                                site.Url("/download/OrvantaSetup") + "</SetupUrl></UpdateInfo>",
                            "text/xml");
        });
    site.server.Get("/download/OrvantaSetup", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(installer, "application/octet-stream");
    });
    site.server.Get("/download/OrvantaSetup.minisig",
                    [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(key.Sign(installer), "text/plain");
                    });
    site.Start();

    HandOverConfig config;
    config.checkerProgram = m_dir / "renewel-test-no-such-program";
    config.installerFile = m_dir / "OrvantaSetup";
    config.publisherKey = key.PublicKeyLine();
    config.installDir = m_dir.path.string();
    std::vector<UpdateInfo> offers;
    config.installedVersion = "1.0.0.5";
    QtUpdatePorts ports(&test::App(), config, [&](const UpdateInfo& info, const std::string&) {
        EXPECT_EQ(QThread::currentThread(),
                  test::App().thread());  // windows on the GUI thread only
        offers.push_back(info);
        return true;
    });
    QStringList texts;
    ports.onDownloadDialog = [&](DownloadProgressDialog& dialog) {
        QObject::connect(&dialog, &DownloadProgressDialog::percentTextChanged,
                         [&](const QString& t) { texts << t; });
    };
    HandOverReport report;
    ports.onHandOver = [&](const HandOverReport& r) { report = r; };

    UpdateCheckParams params;
    params.installedVersion = "1.0.0.5";
    params.descriptionUrl = site.Url("/download/UpdateInfo.xml");
    params.descriptionFile = m_dir / "update.xml";
    CheckTimings timings{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                         std::chrono::milliseconds(0)};
    Waiter waiter;
    std::atomic<int> ended{-1};
    std::thread check([&] { ended = UpdateCheckThread(params, timings, ports, waiter) ? 1 : 0; });
    bool done = test::SpinUntil([&] { return ended.load() >= 0; });
    waiter.Stop();
    if (!done) test::SpinUntil([&] { return ended.load() >= 0; });
    check.join();
    ASSERT_EQ(ended, 1);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].version, "1.0.0.6");
    EXPECT_EQ(report.result, HandOverResult::Started);
    EXPECT_FALSE(texts.isEmpty());
    if (!texts.isEmpty()) {
        EXPECT_EQ(texts.back(), "100%");
    }
    EXPECT_TRUE(test::SpinUntil([&] { return ::access(marker.c_str(), F_OK) == 0; }));
}

TEST_F(DownloadProgressDialogTest, ARefusedUpdateSaysWhyInAWindow) {
    HandOverConfig config;
    config.checkerProgram = m_dir / "renewel-test-no-such-program";
    config.installerFile = m_dir / "OrvantaSetup";
    config.installDir = m_dir.path.string();
    config.installedVersion = "1.0.0.6";
    QtUpdatePorts ports(&test::App(), config,
                        [](const UpdateInfo&, const std::string&) { return true; });
    // Not newer than what is installed: refused before anything is fetched.
    const UpdateInfo offer{"1.0.0.5", "", "http://127.0.0.1:1/OrvantaSetup"};
    EXPECT_EQ(ports.HandOver(offer), HandOverResult::Refused);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::SpinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("refusalBox") && w->isVisible())
                box = qobject_cast<QMessageBox*>(w);
        return box != nullptr;
    }));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("更新没有安装")))
        << box->text().toStdString();
    EXPECT_TRUE(
        box->text().contains(QStringLiteral("1.0.0.5 is not newer than the installed 1.0.0.6")))
        << box->text().toStdString();
    box->close();
}

}  // namespace
}  // namespace renewel
