// The main window: tiles, buttons, dragging, minimising with the owned windows, and the
// companion programs found and ended by their exact process names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <csignal>

#include "common/platform.h"
#include "common/settings.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/orvanta_application.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/ending_signals.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using orvanta::testing::FakeReading;
using orvanta::testing::WaitUntil;

// A long-sleeping stand-in process whose executable has the given file name.
class NamedProcess {
public:
    NamedProcess(const QTemporaryDir& dir, const QString& name) : NamedProcess(dir.path(), name) {}
    NamedProcess(const QString& dir, const QString& name) {
        m_path = dir + QLatin1Char('/') + name;
        QFile::remove(m_path);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), m_path)) return;
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.start(m_path, {QStringLiteral("120")});
        m_process.waitForStarted();
    }
    ~NamedProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        QFile::remove(m_path);
    }
    bool Running() const { return m_process.state() == QProcess::Running; }
    bool WaitKilled() {
        if (!m_process.waitForFinished(10000)) return false;
        return m_process.exitStatus() == QProcess::CrashExit;
    }

private:
    QString m_path;
    QProcess m_process;
};

using orvanta::testing::UniqueName;

class TheMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_updater = UniqueName("Renewel");
        m_viewer = UniqueName("Vistrel");
        MainWindow::SetCompanionNames(m_updater, m_viewer);
        SplashWindow::EnableSplashScreen(false);
        MessageBoxes::clear();
        Desktop::startRecording();
        m_dlg = std::make_unique<MainWindow>(std::make_unique<FakeReading>());
        m_dlg->show();
    }
    void TearDown() override {
        m_dlg.reset();
        Desktop::stopRecording();
    }
    void Click(int id) {
        QWidget* w = FindControl(m_dlg.get(), id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }

    QTemporaryDir m_temp;
    std::string m_updater;
    std::string m_viewer;
    std::unique_ptr<MainWindow> m_dlg;
};

TEST_F(TheMainWindow, StartsTheUpdaterFromTheProgramFolder) {
    ASSERT_FALSE(Desktop::startedPrograms().isEmpty());
    EXPECT_EQ(Desktop::startedPrograms().front(),
              QString::fromStdString(GetModuleDir() + "/" + m_updater));
    EXPECT_TRUE(m_dlg->IsViewerDelayTimerRunning());
    EXPECT_EQ(m_dlg->size(), QSize(kWindowWidth, kWindowHeight));
    EXPECT_FALSE(m_dlg->Selection()->isVisible());
    EXPECT_FALSE(m_dlg->Selection()->Checking()->isVisible());
}

TEST_F(TheMainWindow, WebTilesOpenTheSitePages) {
    Click(kJobTile);
    Click(kHelpCentreTile);
    const QList<QUrl> opened = Desktop::openedUrls();
    ASSERT_EQ(opened.size(), 2);
    const QString site = QString::fromStdString(settings::SiteUrl());
    EXPECT_EQ(opened[0], QUrl(site + QStringLiteral("/pc/03job.html")));
    EXPECT_EQ(opened[1], QUrl(site + QStringLiteral("/pc/01paper.html")));
}

TEST_F(TheMainWindow, StartTileShowsAClearedSelectionOverTheWindow) {
    SelectionDialog* sel = m_dlg->Selection();
    FileDialogs::setNextFileName(QStringLiteral("/data/earlier.docx"));
    sel->OnBrowse();
    ASSERT_FALSE(sel->FilePath().isEmpty());
    Click(kStartTile);
    EXPECT_TRUE(sel->isVisible());
    EXPECT_TRUE(sel->FilePath().isEmpty());
    EXPECT_TRUE(FindControlAs<QLineEdit>(sel, kPathBox)->text().isEmpty());
    EXPECT_EQ(sel->geometry(), m_dlg->geometry());
}

TEST_F(TheMainWindow, TilesShowTheirPicturesAndTheSmallButtonsTheirTexts) {
    // The small buttons are text boxes; the tiles carry their captions in their pictures.
    const struct {
        int id;
        const char* text;
    } texts[] = {{kCloseButton, "X"},
                 {kMinimiseButton, "＿"},
                 {kHelpButton, "?"},
                 {kViewerTile, ""},
                 {kStartTile, ""}};
    for (const auto& t : texts)
        EXPECT_EQ(FindControlAs<QPushButton>(m_dlg.get(), t.id)->text(), QString::fromUtf8(t.text))
            << t.id;
    // The start tile shows its own picture, not a text box.
    const QImage shot = m_dlg->grab().toImage();
    EXPECT_EQ(shot.pixelColor(456, 240), LoadPicture(kBmpStartTile).toImage().pixelColor(154, 129));
}

TEST_F(TheMainWindow, DraggingTheBackgroundMovesTheWindowButNotFromATile) {
    QSignalSpy drags(m_dlg.get(), &MainWindow::backgroundDragStarted);
    QTest::mousePress(m_dlg.get(), Qt::LeftButton, {}, QPoint(10, 420));
    QTest::mouseRelease(m_dlg.get(), Qt::LeftButton, {}, QPoint(10, 420));
    EXPECT_EQ(drags.count(), 1);
    Click(kViewerTile);
    EXPECT_EQ(drags.count(), 1) << "a press on a tile is the tile's own";
}

TEST_F(TheMainWindow, CloseEndsTheModalLoopWithoutAQuestion) {
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    Click(kCloseButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(MessageBoxes::shown().empty());
}

TEST_F(TheMainWindow, MinimiseTakesTheOwnedWindowsAlong) {
    SelectionDialog* sel = m_dlg->Selection();
    Click(kStartTile);
    ASSERT_TRUE(sel->isVisible());
    QTest::mouseClick(FindControl(sel, kMinimiseButton), Qt::LeftButton);
    EXPECT_TRUE(m_dlg->isMinimized());
    EXPECT_FALSE(sel->isVisible());
    m_dlg->showNormal();
    EXPECT_TRUE(sel->isVisible());
}

TEST_F(TheMainWindow, HelpButtonCoversTheWindowWithThePicture) {
    QRect shownAt;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        auto* about = qApp->findChild<HelpPictureDialog*>();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<HelpPictureDialog*>(w); a && a->isVisible()) about = a;
        if (!about) return;
        shownAt = about->geometry();
        QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(300, 200));
        closed = !about->isVisible();
    });
    Click(kHelpButton);
    EXPECT_EQ(shownAt, m_dlg->geometry());
    EXPECT_TRUE(closed);
}

enum class Running { None, Viewer, ViewerOtherCase };

struct ViewerCase {
    const char* name;
    Running running;
    bool started;
};

class ViewerTile : public TheMainWindow, public ::testing::WithParamInterface<ViewerCase> {};

TEST_P(ViewerTile, StartsTheViewerOnlyWhenNoneRuns) {
    const ViewerCase& c = GetParam();
    std::unique_ptr<NamedProcess> other;
    if (c.running != Running::None) {
        QString name = QString::fromStdString(m_viewer);
        if (c.running == Running::ViewerOtherCase) name = name.toLower();
        other = std::make_unique<NamedProcess>(m_temp, name);
        ASSERT_TRUE(other->Running());
    }
    Desktop::startRecording();
    Click(kViewerTile);
    const QStringList started = Desktop::startedPrograms();
    if (c.started) {
        EXPECT_EQ(started,
                  QStringList{QString::fromStdString(GetModuleDir() + "/Zentrix/" + m_viewer)});
    } else {
        EXPECT_TRUE(started.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, ViewerTile,
                         ::testing::Values(ViewerCase{"none_running", Running::None, true},
                                           ViewerCase{"viewer_running", Running::Viewer, false},
                                           ViewerCase{"other_case_is_another_program",
                                                      Running::ViewerOtherCase, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TheMainWindow, ViewerStartsOnceAfterThirtyTicks) {
    Desktop::startRecording();
    for (int i = 0; i < MainWindow::kViewerDelayTicks - 1; ++i) m_dlg->OnViewerDelayTick();
    EXPECT_TRUE(Desktop::startedPrograms().isEmpty());
    m_dlg->OnViewerDelayTick();
    EXPECT_EQ(Desktop::startedPrograms().size(), 1);
    EXPECT_FALSE(m_dlg->IsViewerDelayTimerRunning());
    EXPECT_EQ(m_dlg->Ticks(), 0);
}

TEST(Updater, TheUpdaterOfThisProgramFolderIsEndedAtStartAndWhenTheWindowGoes) {
    SplashWindow::EnableSplashScreen(false);
    const QString updater = QString::fromStdString(UniqueName("Renewel"));
    MainWindow::SetCompanionNames(updater.toStdString(), UniqueName("Vistrel"));
    // The program folder is this test program's; an updater of the same name elsewhere
    // belongs to another installation and is left alone.
    const QString programFolder = QString::fromStdString(GetModuleDir());
    QTemporaryDir elsewhere;
    Desktop::startRecording();
    {
        NamedProcess another(elsewhere, updater);
        NamedProcess earlier(programFolder, updater);
        ASSERT_TRUE(earlier.Running());
        ASSERT_TRUE(another.Running());
        auto dlg = std::make_unique<MainWindow>(std::make_unique<FakeReading>());
        EXPECT_TRUE(earlier.WaitKilled()) << "the updater of an earlier start is ended first";
        NamedProcess current(programFolder, updater);
        ASSERT_TRUE(current.Running());
        dlg.reset();
        EXPECT_TRUE(current.WaitKilled()) << "the updater goes with the main window";
        EXPECT_TRUE(another.Running()) << "another installation's updater was ended";
    }
    Desktop::stopRecording();
}

TEST_F(TheMainWindow, EveryButtonHasANameAndTabWalksThemInReadingOrder) {
    m_dlg->activateWindow();
    QApplication::setActiveWindow(m_dlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
    auto* start = FindControlAs<QPushButton>(m_dlg.get(), kStartTile);
    EXPECT_TRUE(start->hasFocus()) << "the window opens on the start tile";
    EXPECT_TRUE(start->isDefault()) << "Enter starts a check";
    const struct {
        int id;
        const char* name;
    } order[] = {
        {kViewerTile, "网页浏览"}, {kJobTile, "找工作"},  {kHelpCentreTile, "论文帮助中心"},
        {kStartTile, "开始检测"},  {kHelpButton, "帮助"}, {kMinimiseButton, "最小化"},
        {kCloseButton, "关闭"}};
    FindControl(m_dlg.get(), kViewerTile)->setFocus(Qt::TabFocusReason);
    for (const auto& o : order) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(ControlId(focused), o.id);
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(focused);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->role(), QAccessible::Button) << o.id;
        EXPECT_EQ(view->text(QAccessible::Name), QString::fromUtf8(o.name)) << o.id;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(ControlId(QApplication::focusWidget()), kViewerTile) << "round again";
    // Enter on the start tile opens the selection, Escape in the main window ends it.
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_TRUE(m_dlg->Selection()->isVisible());
    m_dlg->Selection()->hide();
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
}

// A logout (SIGTERM), Ctrl-C or a closed terminal: the updater goes with the program and the
// modal loop ends, even from inside an open question.
class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsTheUpdaterAndTheLoopAsTheCloseButtonDoes) {
    const int number = GetParam();
    SplashWindow::EnableSplashScreen(false);
    const QString updater = QString::fromStdString(UniqueName("Renewel"));
    MainWindow::SetCompanionNames(updater.toStdString(), UniqueName("Vistrel"));
    Desktop::startRecording();
    MainWindow window(std::make_unique<FakeReading>());
    window.show();
    NamedProcess running(QString::fromStdString(GetModuleDir()), updater);
    ASSERT_TRUE(running.Running());
    EndingSignals endings;
    ASSERT_TRUE(endings.IsWatching());
    int received = 0;
    QObject::connect(&endings, &EndingSignals::ending, &window, [&](int n) {
        received = n;
        window.EndForSignal();
    });
    QSignalSpy finished(&window, &QDialog::finished);
    QTimer::singleShot(20, [number] { ::raise(number); });
    QMessageBox question(QMessageBox::Question, QStringLiteral("提示"),
                         QStringLiteral("任务未完成！是否要关闭？"),
                         QMessageBox::Yes | QMessageBox::No, &window);
    EXPECT_NE(question.exec(), QMessageBox::Yes) << "the question ends unanswered";
    EXPECT_EQ(received, number);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(running.WaitKilled()) << "the updater does not outlive the program";
    Desktop::stopRecording();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "sigterm"
                                                : info.param == SIGINT ? "sigint"
                                                                       : "sighup");
                         });

TEST(CommandLine, EmbeddingAndAutomationTurnTheSplashOff) {
    const struct {
        QStringList args;
        bool splash;
    } cases[] = {
        {{"Orvanta"}, true},
        {{"Orvanta", "-Embedding"}, false},
        {{"Orvanta", "/Automation"}, false},
        {{"Orvanta", "--nosplash"}, false},
        {{"Orvanta", "/tmp/a.docx"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrvantaApplication::ParseShowSplash(c.args), c.splash)
            << c.args.join(' ').toStdString();
}

}  // namespace
}  // namespace orvanta::ui
