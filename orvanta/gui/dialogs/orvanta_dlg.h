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

class CSelDialog;
class MyButton;

class COrvantaDlg final : public QDialog {
    Q_OBJECT
public:
    // reading: null for the document reader of the build (tests give a fake).
    explicit COrvantaDlg(std::unique_ptr<ReadingPort> reading = nullptr, QWidget* parent = nullptr);
    ~COrvantaDlg() override;
    Q_DISABLE_COPY_MOVE(COrvantaDlg)

    CSelDialog* SelDialog() const { return m_pSelDialog; }

    // Tiles and buttons.
    void OnViewerTile();      // 1000
    void OnJobTile();         // 1001
    void OnHelpCentreTile();  // 1002
    void OnStartTile();       // 1003
    void OnMinimise();        // 1014
    void OnHelpPicture();     // 1015

    // Companion programs, looked for in the program folder.
    static void LaunchUpdater();
    static void LaunchViewer();
    static QString UpdaterPath();
    static QString ViewerPath();
    static constexpr const char* kUpdaterName = "Renewel";
    static constexpr const char* kViewerName = "Vistrel";
    // Tests give the companions names of their own, so that they never end or count a real
    // updater or viewer (or another test's stand-ins).
    static void SetCompanionNames(const std::string& updater, const std::string& viewer);
    static std::string UpdaterName();
    static std::string ViewerName();

    // ViewerDelayTimer: one tick a second, the viewer started at the 30th.
    void OnViewerDelayTick();
    int Ticks() const { return m_nTicks; }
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
    QPixmap m_bmpBack;
    QPixmap m_bmpViewer;
    QPixmap m_bmpJob;
    QPixmap m_bmpHelp;
    QPixmap m_bmpStart;
    CSelDialog* m_pSelDialog = nullptr;
    int m_nTicks = 0;
    QTimer m_viewerDelayTimer;
    // Owned windows hidden while this one is minimised, shown again on restore.
    QList<QPointer<QWidget>> m_hiddenWithMe;
};

}  // namespace orvanta::ui
