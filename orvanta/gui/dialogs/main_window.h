// Orvanta's main window: the background picture with its four tiles, the three small
// buttons, and the companion programs (the updater and the page viewer).
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "orvanta/core/run/run_control.h"

namespace orvanta::ui {

#ifdef _WIN32
inline constexpr bool kExeNames = true;
#else
inline constexpr bool kExeNames = false;
#endif

class SelectionDialog;
class SkinnedButton;

class MainWindow final : public QDialog {
    Q_OBJECT
public:
    // reading: null for the document reader of the build (tests give a fake).
    explicit MainWindow(std::unique_ptr<ReadingPort> reading = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    SelectionDialog* Selection() const { return m_selection; }

    // What the tiles and the small buttons do.
    void OnViewerTile();
    void OnJobTile();
    void OnHelpCentreTile();
    void OnStartTile();
    void OnMinimise();
    void OnHelpPicture();

    // The program is told to end (a logout, Ctrl-C): the updater goes at once, the open
    // questions close unanswered and the modal loop ends as on the close button.
    void EndForSignal();

    // Companion programs, looked for in the program folder.
    static void LaunchUpdater();
    // Ends a running updater (Orvanta's end is the updater's).
    static void EndUpdater();
    static void LaunchViewer();
    static QString UpdaterPath();
    static QString ViewerPath();
    // Windows names a program file with its extension, in the process list as well.
    static constexpr const char* kUpdaterName = kExeNames ? "Renewel.exe" : "Renewel";
    static constexpr const char* kViewerName = kExeNames ? "Vistrel.exe" : "Vistrel";
    // The page the viewer opens with; on Windows, which has no viewer, the default browser.
    static QString ViewerPageUrl();
    // Tests give the companions names of their own, so that they never end or count a real
    // updater or viewer (or another test's stand-ins).
    static void SetCompanionNames(const std::string& updater, const std::string& viewer);
    static std::string UpdaterName();
    static std::string ViewerName();

    // ViewerDelayTimer: one tick a second, the viewer started at the 30th.
    void OnViewerDelayTick();
    int Ticks() const { return m_ticks; }
    bool IsViewerDelayTimerRunning() const { return m_viewerDelayTimer.isActive(); }
    static constexpr int kViewerDelayTicks = 30;

    static QString JobPageUrl();
    static QString HelpCentreUrl();

signals:
    // A press on the background handed to the window system as a move.
    void backgroundDragStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPixmap m_background;
    QPixmap m_viewerPicture;
    QPixmap m_jobPicture;
    QPixmap m_helpCentrePicture;
    QPixmap m_startPicture;
    SelectionDialog* m_selection = nullptr;
    int m_ticks = 0;
    QTimer m_viewerDelayTimer;
    // Owned windows hidden while this one is minimised, shown again on restore.
    QList<QPointer<QWidget>> m_hiddenWithMe;
};

}  // namespace orvanta::ui
