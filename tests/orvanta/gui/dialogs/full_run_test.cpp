// Whole checks from the main window: the sample thesis read by the document reader, checked
// against orvanta-searchd on loopback (ORVANTA_SEARCH_HOST), code pages answered in the code
// dialog, and the report written next to the document.
#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "orvanta/core/report/report_writer.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "searchd/search_service.h"
#include "tests/support/gui_support.h"
#include "tests/support/sample_service.h"

namespace orvanta::ui {
namespace {

using orvanta::testing::WaitUntil;

class FullRun : public ::testing::Test {
protected:
    void StartService(int verifyEvery) {
        searchd::ServerOptions options = testing::SampleService::Small();
        options.verifyEvery = verifyEvery;
        options.fixedCode = "4321";
        m_server = std::make_unique<testing::SampleService>(options);
        ASSERT_TRUE(m_server->ok()) << m_server->error();
        qputenv("ORVANTA_SEARCH_HOST", QByteArray::fromStdString(m_server->BaseUrl()));
        qputenv("ORVANTA_VERIFY_HOST", QByteArray::fromStdString(m_server->BaseUrl()));
    }

    void SetUp() override {
        SplashWindow::EnableSplashScreen(false);
        MainWindow::SetCompanionNames(orvanta::testing::UniqueName("Renewel"),
                                      orvanta::testing::UniqueName("Vistrel"));
        MessageBoxes::clear();
        Desktop::startRecording();
        m_document = m_dir.filePath(QStringLiteral("thesis.docx"));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(ORVANTA_SOURCE_DIR "/samples/thesis.docx"), m_document));
        m_main = std::make_unique<MainWindow>();
        m_main->show();
        m_check = m_main->Selection()->Checking();
        QObject::connect(m_check, &CheckingDialog::statusChanged,
                         [this](const QString& t) { m_statuses << t; });
        // The test program does not live in the program folder: name the template.
        m_check->Controller().SetReportStep([](RunState& state, ResultModel& results) {
            ReportOutcome r = WriteCheckReports(state, results, nullptr, ORVANTA_REPORT_TEMPLATE);
            return ReportOutcome{r.written, r.reportPath, r.error};
        });
    }
    void TearDown() override {
        m_main.reset();
        m_server.reset();
        qunsetenv("ORVANTA_SEARCH_HOST");
        qunsetenv("ORVANTA_VERIFY_HOST");
        Desktop::stopRecording();
        MessageBoxes::clear();
    }

    void Pace(int pauseMs) {
        EngineSettings settings = BuiltInEngineSettings();
        settings.pauseMinMs = pauseMs;
        settings.pauseMaxMs = pauseMs;
        settings.tempDir = m_dir.path().toStdString() + "/";
        settings.fetch.imageRetryMs = 100;
        m_check->SetEngineSettings(settings);
    }
    void Click(QWidget* window, int id) {
        QWidget* w = FindControl(window, id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    // From the main window's start tile to a started check of the copied thesis.
    void StartFromMainWindow() {
        Click(m_main.get(), kStartTile);
        SelectionDialog* sel = m_main->Selection();
        ASSERT_TRUE(sel->isVisible());
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        Click(sel, kStartButton);
        ASSERT_EQ(MessageBoxes::shown().size(), 1u);
        EXPECT_EQ(MessageBoxes::shown().back().text, QStringLiteral("请选择文件！"));
        EXPECT_FALSE(m_check->isVisible());
        FileDialogs::setNextFileName(m_document);
        Click(sel, kBrowseButton);
        m_statuses.clear();
        Click(sel, kStartButton);
        ASSERT_TRUE(m_check->isVisible());
    }
    QString Text(int id) const { return FindControlAs<QLabel>(m_check, id)->text(); }
    QString ReportPath() const {
        return m_dir.filePath(QStringLiteral("thesis_文章相似度检测报告.doc"));
    }
    // Answers every code dialog that comes up with the service's fixed code; the first one
    // asks for a new image first (看不清楚) and is answered once that has arrived.
    void AnswerCodeDialogs() {
        auto* timer = new QTimer(m_check);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [this] {
            VerificationCodeDialog* dialog = m_check->Prompt().Current();
            if (!dialog || !dialog->isVisible()) return;
            if (!FindControl(dialog, kReloadButton)->isEnabled())
                return;  // a new image is on its way
            auto* edit = FindControlAs<QLineEdit>(dialog, kCodeEdit);
            if (!m_reloadedDialog) {
                m_reloadedDialog = dialog;
                edit->setText(QStringLiteral("43"));
                QTest::mouseClick(FindControl(dialog, kReloadButton), Qt::LeftButton);
                return;
            }
            // The first answer after the reload finds what was typed before it.
            if (!m_answeredAfterReload) {
                m_answeredAfterReload = true;
                m_keptTextOverReload = edit->text() == QStringLiteral("43");
            }
            ++m_codeDialogs;
            if (dialog->HasImage()) ++m_codeImages;
            edit->setText(QStringLiteral("4321"));
            QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
        });
        timer->start();
    }

    QTemporaryDir m_dir;
    QString m_document;
    std::unique_ptr<testing::SampleService> m_server;
    std::unique_ptr<MainWindow> m_main;
    CheckingDialog* m_check = nullptr;
    QStringList m_statuses;
    int m_codeDialogs = 0;
    int m_codeImages = 0;
    VerificationCodeDialog* m_reloadedDialog = nullptr;
    bool m_answeredAfterReload = false;
    bool m_keptTextOverReload = false;
};

TEST_F(FullRun, ChecksTheThesisToTheCompletionPanelTwice) {
    StartService(/*verifyEvery=*/7);
    Pace(0);
    AnswerCodeDialogs();
    StartFromMainWindow();
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000))
        << m_statuses.join('\n').toStdString();

    // Reading notices, then the engine's start, progress and the final line.
    ASSERT_FALSE(m_statuses.isEmpty());
    EXPECT_TRUE(m_statuses.front().startsWith(QStringLiteral("正在读取word内容......")));
    EXPECT_TRUE(m_statuses.contains(QStringLiteral("读取word内容完成!")));
    EXPECT_TRUE(m_statuses.contains(QStringLiteral("请稍等，正在读取文本.....")));
    EXPECT_LT(m_statuses.indexOf(QStringLiteral("读取word内容完成!")),
              m_statuses.indexOf(QStringLiteral("请稍等，正在读取文本.....")));
    EXPECT_TRUE(std::any_of(m_statuses.begin(), m_statuses.end(), [](const QString& s) {
        return s.startsWith(QStringLiteral("请稍等，您的文章正在检测中"));
    }));
    EXPECT_EQ(m_statuses.back(), QStringLiteral("恭喜你，检测完成！"));
    EXPECT_GT(m_codeDialogs, 0) << "code pages were answered in the dialog";
    EXPECT_EQ(m_codeImages, m_codeDialogs) << "each dialog showed the service's image";
    EXPECT_TRUE(m_keptTextOverReload) << "the dialog stayed up over its new image";

    // Result lines newest first: the log starts with the highest piece counter.
    const QString log = QString::fromStdU16String(m_check->LogText());
    const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 1);
    EXPECT_TRUE(lines.front().contains(QStringLiteral("有效内容比对完成，相似率为")));
    auto counter = [](const QString& line) {
        return line.mid(line.indexOf(QLatin1Char('_')) + 1, 4).toInt();
    };
    EXPECT_GT(counter(lines.front()), counter(lines.back()));

    // The completion panel names the report that was written.
    EXPECT_TRUE(Text(kResultLine).startsWith(QStringLiteral("相似度为：")));
    EXPECT_EQ(Text(kReportName), QStringLiteral("thesis_文章相似度检测报告.doc"));
    EXPECT_EQ(Text(kReportPath), ReportPath());
    EXPECT_TRUE(QFile::exists(ReportPath()));
    EXPECT_TRUE(FindControl(m_check, kCompletionPanel)->isVisible());
    EXPECT_TRUE(FindControl(m_check, kReturnButton)->isVisible());

    Click(FindControl(m_check, kCompletionPanel), kOpenReportLink);
    Click(FindControl(m_check, kCompletionPanel), kOpenFolderLink);
    ASSERT_EQ(Desktop::openedUrls().size(), 2);
    EXPECT_EQ(Desktop::openedUrls()[0], QUrl::fromLocalFile(ReportPath()));
    EXPECT_EQ(Desktop::openedUrls()[1], QUrl::fromLocalFile(m_dir.path()));

    // Back to the main window and a second run on the same dialog.
    Click(m_check, kReturnButton);
    EXPECT_FALSE(m_check->isVisible());
    EXPECT_FALSE(m_main->Selection()->isVisible());
    ASSERT_TRUE(QFile::remove(ReportPath()));
    MessageBoxes::clear();
    StartFromMainWindow();
    EXPECT_FALSE(m_check->IsFinished());
    EXPECT_FALSE(FindControl(m_check, kCompletionPanel)->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000));
    EXPECT_TRUE(QFile::exists(ReportPath()));
}

TEST_F(FullRun, ClosingDuringTheComparisonWritesNoReport) {
    StartService(/*verifyEvery=*/0);
    Pace(150);
    StartFromMainWindow();
    ASSERT_TRUE(WaitUntil([&] { return !m_check->LogText().empty(); }, 60000));
    ASSERT_FALSE(m_check->IsFinished());
    // Comparing: the clock runs, the log view shows, there is no way back yet.
    EXPECT_TRUE(m_check->IsElapsedTimerRunning());
    EXPECT_TRUE(FindControl(m_check, kLogBox)->isVisible());
    EXPECT_FALSE(FindControl(m_check, kReturnButton)->isVisible());
    EXPECT_FALSE(FindControl(m_check, kCompletionPanel)->isVisible());
    std::shared_ptr<ManualResetEvent> runEnd = m_check->Controller().State().runEndEvent;
    ASSERT_TRUE(runEnd);

    QSignalSpy finished(m_main.get(), &QDialog::finished);
    MessageBoxes::setNextAnswer(QMessageBox::No);
    Click(m_check, kCloseButton);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(m_check->isVisible()) << "answered No, the run goes on";
    const std::size_t logged = m_check->LogText().size();
    ASSERT_TRUE(WaitUntil([&] { return m_check->LogText().size() > logged; }, 60000));

    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    Click(m_check, kCloseButton);
    EXPECT_EQ(finished.count(), 1);
    // The program ends: the windows go, the engine stops at its next unit boundary.
    m_main.reset();
    ASSERT_TRUE(runEnd->WaitFor(std::chrono::seconds(60))) << "the engine gave the run up";
    EXPECT_FALSE(QFile::exists(ReportPath()));
}

// A whole check by keyboard alone: every key goes where the keyboard focus is, as on a
// desktop. The start tile, the browse and start buttons, the "请选择文件！" box, the code dialog,
// the close question, the report's links and the way back.
TEST_F(FullRun, TheKeyboardAloneTakesACheckFromTheMainWindowToTheReport) {
    StartService(/*verifyEvery=*/5);
    Pace(100);  // a check that is still going when Escape comes
    auto focused = [] { return QApplication::focusWidget(); };
    auto press = [&](Qt::Key key) {
        QWidget* target = focused();
        ASSERT_NE(target, nullptr) << "nothing has the keyboard focus";
        QTest::keyClick(target, key);
    };
    auto activate = [](QWidget* window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    };
    // Answers what comes up while the check runs, by keyboard: a box with Enter (its default)
    // or N, a code dialog by typing the service's code and Enter.
    int boxesAnswered = 0;
    int codesTyped = 0;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    auto* answerer = new QTimer(m_check);
    answerer->setInterval(20);
    QObject::connect(answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!box->isVisible() || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            ++boxesAnswered;
            QTest::keyClick(box, boxAnswer == QMessageBox::No ? Qt::Key_N : Qt::Key_Return);
            return;
        }
        VerificationCodeDialog* dialog = m_check->Prompt().Current();
        if (!dialog || !dialog->isVisible()) return;
        if (!FindControl(dialog, kReloadButton)->isEnabled()) return;
        QWidget* edit = FindControl(dialog, kCodeEdit);
        if (focused() != edit) {
            activate(dialog);
            return;
        }
        ++codesTyped;
        QTest::keyClicks(edit, QStringLiteral("4321"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    answerer->start();

    ASSERT_TRUE(activate(m_main.get()));
    EXPECT_EQ(ControlId(focused()), kStartTile);
    press(Qt::Key_Return);
    SelectionDialog* sel = m_main->Selection();
    ASSERT_TRUE(sel->isVisible());
    ASSERT_TRUE(activate(sel));
    EXPECT_EQ(ControlId(focused()), kBrowseButton) << "nothing chosen: the browse button first";
    // Start with nothing chosen: the box, answered with Enter.
    press(Qt::Key_Tab);
    EXPECT_EQ(ControlId(focused()), kStartButton);
    press(Qt::Key_Return);
    EXPECT_EQ(boxesAnswered, 1);
    ASSERT_FALSE(MessageBoxes::shown().empty());
    EXPECT_EQ(MessageBoxes::shown().back().text, QStringLiteral("请选择文件！"));
    ASSERT_TRUE(activate(sel));
    press(Qt::Key_Backtab);
    ASSERT_EQ(ControlId(focused()), kBrowseButton);
    FileDialogs::setNextFileName(m_document);
    press(Qt::Key_Space);
    EXPECT_EQ(FindControlAs<QLineEdit>(sel, kPathBox)->text(), m_document);
    EXPECT_EQ(ControlId(focused()), kStartButton) << "chosen: the start button next";
    m_statuses.clear();
    press(Qt::Key_Return);
    ASSERT_TRUE(m_check->isVisible());

    // While it runs: Escape asks the close question; N keeps the check going.
    ASSERT_TRUE(WaitUntil([&] { return !m_check->LogText().empty(); }, 60000));
    ASSERT_TRUE(activate(m_check));
    ASSERT_FALSE(m_check->IsFinished());
    boxAnswer = QMessageBox::No;
    press(Qt::Key_Escape);
    ASSERT_TRUE(
        WaitUntil([&] { return boxesAnswered == 2 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(MessageBoxes::shown().back().text, QStringLiteral("任务未完成！是否要关闭？"));
    EXPECT_TRUE(m_check->isVisible());

    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000))
        << m_statuses.join('\n').toStdString();
    EXPECT_GT(codesTyped, 0) << "the code dialog was answered by keyboard";
    EXPECT_TRUE(QFile::exists(ReportPath()));
    ASSERT_TRUE(activate(m_check));
    EXPECT_EQ(ControlId(focused()), kOpenReportLink) << "a finished check offers its report first";
    press(Qt::Key_Return);
    press(Qt::Key_Tab);
    EXPECT_EQ(ControlId(focused()), kOpenFolderLink);
    press(Qt::Key_Space);
    ASSERT_EQ(Desktop::openedUrls().size(), 2);
    EXPECT_EQ(Desktop::openedUrls()[0], QUrl::fromLocalFile(ReportPath()));
    EXPECT_EQ(Desktop::openedUrls()[1], QUrl::fromLocalFile(m_dir.path()));
    press(Qt::Key_Tab);
    EXPECT_EQ(ControlId(focused()), kReturnButton);
    press(Qt::Key_Space);
    EXPECT_FALSE(m_check->isVisible());
    EXPECT_TRUE(m_main->isVisible());
    answerer->stop();
}

// A report that cannot be made (here: no template) is said in Chinese with the template it
// needs, never a temporary file; the marked copy that stays is named and its folder linked.
TEST_F(FullRun, AReportNotMadeSaysWhyAndLeadsToTheMarkedCopy) {
    StartService(/*verifyEvery=*/0);
    Pace(0);
    const std::string missingTemplate =
        m_dir.filePath(QStringLiteral("none/orvanta.dm")).toStdString();
    m_check->Controller().SetReportStep([&](RunState& state, ResultModel& results) {
        return WriteCheckReports(state, results, nullptr, missingTemplate);
    });
    StartFromMainWindow();
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000));
    EXPECT_EQ(m_statuses.back(), QStringLiteral("检测完成，但报告未能生成！"));
    const QString marked = m_dir.filePath(QStringLiteral("thesis_抄袭比对.doc"));
    ASSERT_TRUE(QFile::exists(marked));
    EXPECT_EQ(Text(kReportName), QStringLiteral("报告未能生成，标红副本：thesis_抄袭比对.doc"));
    EXPECT_EQ(Text(kReportPath),
              QStringLiteral("找不到报告模板：") + QString::fromStdString(missingTemplate));
    EXPECT_FALSE(Text(kReportPath).contains(QStringLiteral(".tmp")));
    EXPECT_FALSE(FindControl(m_check, kOpenReportLink)->isVisible());
    ASSERT_TRUE(FindControl(m_check, kOpenFolderLink)->isVisible());
    Click(FindControl(m_check, kCompletionPanel), kOpenFolderLink);
    ASSERT_EQ(Desktop::openedUrls().size(), 1);
    EXPECT_EQ(Desktop::openedUrls()[0], QUrl::fromLocalFile(m_dir.path()));
}

// The close question is open when a code dialog closes on its countdown (or was open before
// it): the engine must go on asking the service while the user thinks, not wait for the answer.
TEST_F(FullRun, TheCheckGoesOnUnderTheCloseQuestionAfterACodeDialogTimesOut) {
    StartService(/*verifyEvery=*/2);
    Pace(0);
    auto served = [&] { return m_server->Server().QueriesServed(); };
    bool closeClicked = false;
    bool questionSeen = false;
    bool wentOn = false;
    bool answered = false;
    // Everything happens from timers, as a user's clicks would, whatever loop the GUI thread
    // is in at the time.
    auto* step = new QTimer(m_check);
    step->setInterval(10);
    QObject::connect(step, &QTimer::timeout, [&, step] {
        VerificationCodeDialog* dialog = m_check->Prompt().Current();
        if (!closeClicked) {
            // A code dialog is up: the user goes for the checking window's close button.
            if (!dialog || !dialog->isVisible()) return;
            closeClicked = true;
            QTimer::singleShot(0, m_check, [&] { Click(m_check, kCloseButton); });
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || questionSeen) return;
        questionSeen = true;
        step->stop();
        // Under the question the code dialog's 30 seconds run out; the service must then hear
        // from the engine again before anyone answers.
        if (dialog)
            for (int i = 0; i < 30 && dialog == m_check->Prompt().Current(); ++i) dialog->OnTimer();
        const std::int64_t before = served();
        wentOn = WaitUntil([&] { return served() > before; }, 10000);
        box->done(QMessageBox::No);
        answered = true;
    });
    step->start();
    StartFromMainWindow();
    ASSERT_TRUE(WaitUntil([&] { return answered; }, 120000)) << m_statuses.join('\n').toStdString();
    EXPECT_TRUE(wentOn) << "no request reached the service while the close question was open";
    EXPECT_TRUE(m_check->isVisible()) << "answered No, the check goes on";
    AnswerCodeDialogs();
    EXPECT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000));
}

// A check given up half-way is offered again before the next reading of the unchanged
// document: Yes goes on with the pieces not yet scored (each piece asked once over both
// checks), No starts afresh; a completed check leaves nothing to offer.
TEST_F(FullRun, AnInterruptedCheckIsOfferedBeforeReading) {
    StartService(/*verifyEvery=*/0);
    auto served = [&] { return m_server->Server().QueriesServed(); };
    auto interrupt = [&] {
        Pace(100);
        const std::int64_t start = served();
        EXPECT_TRUE(m_check->StartRun(m_document));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const WString& log = m_check->LogText();
                return std::count(log.begin(), log.end(), u'\n') >= 5;
            },
            60000));
        m_check->Controller().AbandonRun();
        EXPECT_TRUE(m_check->Controller().WaitForThreads(std::chrono::seconds(60)));
        return served() - start;
    };
    auto runToEnd = [&](std::optional<QMessageBox::StandardButton> answer) {
        Pace(0);
        MessageBoxes::clear();
        if (answer) MessageBoxes::setNextAnswer(*answer);
        m_statuses.clear();
        const std::int64_t start = served();
        EXPECT_TRUE(m_check->StartRun(m_document));
        // Asked before the reading has said anything.
        EXPECT_TRUE(m_statuses.isEmpty());
        EXPECT_EQ(MessageBoxes::shown().size(), answer ? 1u : 0u);
        if (answer && !MessageBoxes::shown().empty()) {
            EXPECT_EQ(MessageBoxes::shown().back().caption, QStringLiteral("提示"));
            EXPECT_EQ(MessageBoxes::shown().back().text,
                      QStringLiteral("上次检测未完成，是否继续？"));
        }
        EXPECT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }, 240000));
        EXPECT_TRUE(m_check->Controller().WaitForThreads(std::chrono::seconds(60)));
        return std::make_pair(served() - start, Text(kResultLine));
    };

    const std::int64_t first = interrupt();
    const auto resumed = runToEnd(QMessageBox::Yes);
    const auto whole = runToEnd(std::nullopt);  // nothing left to offer
    EXPECT_EQ(first + resumed.first, whole.first);
    EXPECT_EQ(resumed.second, whole.second);

    interrupt();
    const auto afresh = runToEnd(QMessageBox::No);
    EXPECT_EQ(afresh.first, whole.first);
    EXPECT_EQ(afresh.second, whole.second);
}

}  // namespace
}  // namespace orvanta::ui
