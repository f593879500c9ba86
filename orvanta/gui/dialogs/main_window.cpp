#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>

#include "common/platform.h"
#include "common/settings.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"

namespace orvanta::ui {
namespace {

std::string g_updaterName = MainWindow::kUpdaterName;
std::string g_viewerName = MainWindow::kViewerName;

}  // namespace

void MainWindow::SetCompanionNames(const std::string& updater, const std::string& viewer) {
    g_updaterName = updater;
    g_viewerName = viewer;
}

std::string MainWindow::UpdaterName() {
    return g_updaterName;
}

std::string MainWindow::ViewerName() {
    return g_viewerName;
}

MainWindow::MainWindow(std::unique_ptr<ReadingPort> reading, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Orvanta"));
    setFont(DialogFont());
    setWindowIcon(AppIcon());

    // The splash comes up while the window is being made, owned by it.
    SplashWindow::ShowSplashScreen(this);

    LaunchUpdater();

    m_selection = new SelectionDialog(this, std::move(reading));
    m_selection->hide();

    m_background = LoadPicture(kBmpBackground);
    m_viewerPicture = LoadPicture(kBmpViewerTile);
    m_jobPicture = LoadPicture(kBmpJobTile);
    m_helpCentrePicture = LoadPicture(kBmpHelpTile);
    m_startPicture = LoadPicture(kBmpStartTile);
    setFixedSize(kWindowWidth, kWindowHeight);

    struct ButtonPlace {
        int id;
        const QPixmap* image;
        const char* text;  // of a tile: its caption in the picture, for screen readers
        QRect where;
        void (MainWindow::*handler)();
    };
    const ButtonPlace buttons[] = {
        {kViewerTile, &m_viewerPicture, "网页浏览", QRect(25, 111, 138, 139),
         &MainWindow::OnViewerTile},
        {kJobTile, &m_jobPicture, "找工作", QRect(163, 111, 139, 139), &MainWindow::OnJobTile},
        {kHelpCentreTile, &m_helpCentrePicture, "论文帮助中心", QRect(25, 250, 277, 118),
         &MainWindow::OnHelpCentreTile},
        {kStartTile, &m_startPicture, "开始检测", QRect(302, 111, 309, 257),
         &MainWindow::OnStartTile},
        {kCloseButton, nullptr, "X", QRect(623, 2, 15, 15), &MainWindow::reject},
        {kMinimiseButton, nullptr, "＿", QRect(606, 2, 15, 15), &MainWindow::OnMinimise},
        {kHelpButton, nullptr, "?", QRect(589, 2, 15, 15), &MainWindow::OnHelpPicture},
    };
    for (const ButtonPlace& place : buttons) {
        // The tiles carry their captions in the picture; the text is for accessibility only.
        auto* button =
            new SkinnedButton(place.image ? QString() : QString::fromUtf8(place.text), this);
        if (place.image) button->setAccessibleName(QString::fromUtf8(place.text));
        SetControlId(button, place.id);
        button->SetImages(place.image, place.image);
        button->setGeometry(place.where);
        connect(button, &QPushButton::clicked, this, place.handler);
    }
    NameCaptionButtons(this);
    // The tiles left to right and top to bottom, then the small buttons; Enter starts a
    // check, and the start tile has the focus when the window opens.
    SetTabOrder(this, {kViewerTile, kJobTile, kHelpCentreTile, kStartTile, kHelpButton,
                       kMinimiseButton, kCloseButton});
    if (auto* start = FindControlAs<SkinnedButton>(this, kStartTile)) {
        start->setDefault(true);
        start->setFocus(Qt::OtherFocusReason);
    }

    m_ticks = 0;
    m_viewerDelayTimer.setInterval(1000);
    connect(&m_viewerDelayTimer, &QTimer::timeout, this, &MainWindow::OnViewerDelayTick);
    m_viewerDelayTimer.start();

    CentreOver(this, nullptr);
}

MainWindow::~MainWindow() {
    m_viewerDelayTimer.stop();
    // The updater lives only as long as this window.
    EndUpdater();
    delete m_selection;
    m_selection = nullptr;
}

QString MainWindow::UpdaterPath() {
    return QString::fromStdString(GetModuleDir()) + QLatin1Char('/') +
           QString::fromStdString(g_updaterName);
}

QString MainWindow::ViewerPath() {
    return QString::fromStdString(GetModuleDir()) + QStringLiteral("/Zentrix/") +
           QString::fromStdString(g_viewerName);
}

void MainWindow::EndUpdater() {
    if (const pid_t pid = FindProcessByProgram(GetModuleDir() + "/" + g_updaterName))
        TerminateProcessById(pid);
}

void MainWindow::LaunchUpdater() {
    // Each start replaces an updater left from an earlier one.
    EndUpdater();
    Desktop::StartProgram(UpdaterPath());
}

void MainWindow::EndForSignal() {
    // First what must not outlive the program, whatever holds the windows up.
    EndUpdater();
    if (m_selection) m_selection->Checking()->PrepareForEnd();
    // Open questions and boxes end unanswered (QDialog::done skips their own close handling,
    // such as the checking window's question), innermost first, so every nested loop returns.
    for (int guard = 0; guard < 16; ++guard) {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || modal == this) break;
        modal->QDialog::done(QDialog::Rejected);
    }
    done(0);
}

void MainWindow::LaunchViewer() {
#ifdef _WIN32
    // Qt WebEngine does not build for this platform: the user's own browser shows the page.
    Desktop::OpenUrl(QUrl(ViewerPageUrl()));
#else
    // A running viewer is left alone, not brought forward.
    if (FindProcessByName(g_viewerName) != 0) return;
    Desktop::StartProgram(ViewerPath());
#endif
}

QString MainWindow::ViewerPageUrl() {
    return QString::fromStdString(settings::SiteUrl() + "/pc/");
}

QString MainWindow::JobPageUrl() {
    return QString::fromStdString(settings::SiteUrl() + "/pc/03job.html");
}

QString MainWindow::HelpCentreUrl() {
    return QString::fromStdString(settings::SiteUrl() + "/pc/01paper.html");
}

void MainWindow::OnViewerTile() {
    LaunchViewer();
}

void MainWindow::OnJobTile() {
    Desktop::OpenUrl(QUrl(JobPageUrl()));
}

void MainWindow::OnHelpCentreTile() {
    Desktop::OpenUrl(QUrl(HelpCentreUrl()));
}

void MainWindow::OnStartTile() {
    m_selection->ClearChoice();
    CentreOver(m_selection, this);
    m_selection->show();
    m_selection->raise();
    m_selection->activateWindow();
}

void MainWindow::OnMinimise() {
    showMinimized();
}

void MainWindow::OnHelpPicture() {
    ShowHelpPicture(this);
}

void MainWindow::OnViewerDelayTick() {
    m_ticks += 1;
    if (m_ticks >= kViewerDelayTicks) {
        LaunchViewer();
        m_ticks = 0;
        m_viewerDelayTimer.stop();
    }
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_background);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    // The borderless window moves when dragged anywhere on its background.
    if (event->button() == Qt::LeftButton &&
        QRect(0, 0, kWindowWidth, kWindowHeight).contains(event->pos())) {
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        emit backgroundDragStarted();
    }
    QDialog::mousePressEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // The owned dialogs go down and come back with this window.
        if (isMinimized()) {
            m_hiddenWithMe.clear();
            for (QWidget* w :
                 {static_cast<QWidget*>(m_selection),
                  static_cast<QWidget*>(m_selection ? m_selection->Checking() : nullptr)}) {
                if (w && w->isVisible()) {
                    m_hiddenWithMe.push_back(w);
                    w->hide();
                }
            }
        } else if (!m_hiddenWithMe.isEmpty()) {
            for (const QPointer<QWidget>& w : m_hiddenWithMe)
                if (w) w->show();
            m_hiddenWithMe.clear();
        }
    }
    QDialog::changeEvent(event);
}

}  // namespace orvanta::ui
