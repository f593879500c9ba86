#include "orvanta/gui/dialogs/orvanta_dlg.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>

#include "common/platform.h"
#include "common/settings.h"
#include "orvanta/gui/dialogs/checking_dlg.h"
#include "orvanta/gui/dialogs/help_picture.h"
#include "orvanta/gui/dialogs/sel_dialog.h"
#include "orvanta/gui/dialogs/splash_wnd.h"
#include "orvanta/gui/kit/my_button.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {
namespace {

std::string g_updaterName = COrvantaDlg::kUpdaterName;
std::string g_viewerName = COrvantaDlg::kViewerName;

}  // namespace

void COrvantaDlg::SetCompanionNames(const std::string& updater, const std::string& viewer) {
    g_updaterName = updater;
    g_viewerName = viewer;
}

std::string COrvantaDlg::UpdaterName() {
    return g_updaterName;
}

std::string COrvantaDlg::ViewerName() {
    return g_viewerName;
}

COrvantaDlg::COrvantaDlg(std::unique_ptr<ReadingPort> reading, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("COrvantaDlg"));
    setWindowTitle(QStringLiteral("Orvanta"));
    setFont(DialogFont());
    setWindowIcon(AppIcon());

    // The splash comes up while the window is being made, owned by it.
    CSplashWnd::ShowSplashScreen(this);

    LaunchUpdater();

    m_pSelDialog = new CSelDialog(this, std::move(reading));
    m_pSelDialog->hide();

    m_bmpBack = LoadPicture(kBmpBackground);
    m_bmpViewer = LoadPicture(kBmpViewerTile);
    m_bmpJob = LoadPicture(kBmpJobTile);
    m_bmpHelp = LoadPicture(kBmpHelpTile);
    m_bmpStart = LoadPicture(kBmpStartTile);
    setFixedSize(kWindowWidth, kWindowHeight);

    struct Spec {
        int id;
        const QPixmap* image;
        const char* text;
        QRect where;
        void (COrvantaDlg::*handler)();
    };
    const Spec buttons[] = {
        {kViewerTile, &m_bmpViewer, "", QRect(25, 111, 138, 139), &COrvantaDlg::OnViewerTile},
        {kJobTile, &m_bmpJob, "找工作", QRect(163, 111, 139, 139), &COrvantaDlg::OnJobTile},
        {kHelpCentreTile, &m_bmpHelp, "论文帮助中心", QRect(25, 250, 277, 118),
         &COrvantaDlg::OnHelpCentreTile},
        {kStartTile, &m_bmpStart, "开始检测", QRect(302, 111, 309, 257), &COrvantaDlg::OnStartTile},
        {kCloseButton, nullptr, "X", QRect(623, 2, 15, 15), &COrvantaDlg::reject},
        {kMinimiseButton, nullptr, "＿", QRect(606, 2, 15, 15), &COrvantaDlg::OnMinimise},
        {kHelpButton, nullptr, "?", QRect(589, 2, 15, 15), &COrvantaDlg::OnHelpPicture},
    };
    for (const Spec& spec : buttons) {
        // The tiles carry their captions in the picture; the text is for accessibility only.
        auto* button = new MyButton(spec.image ? QString() : QString::fromUtf8(spec.text), this);
        if (spec.image) button->setAccessibleName(QString::fromUtf8(spec.text));
        SetControlId(button, spec.id);
        button->SetImages(spec.image, spec.image);
        button->setGeometry(spec.where);
        connect(button, &QPushButton::clicked, this, spec.handler);
    }

    m_nTicks = 0;
    m_viewerDelayTimer.setInterval(1000);
    connect(&m_viewerDelayTimer, &QTimer::timeout, this, &COrvantaDlg::OnViewerDelayTick);
    m_viewerDelayTimer.start();

    CentreOver(this, nullptr);
}

COrvantaDlg::~COrvantaDlg() {
    m_viewerDelayTimer.stop();
    // The updater lives only as long as this window.
    if (const pid_t pid = FindProcessByName(g_updaterName)) TerminateProcessById(pid);
    delete m_pSelDialog;
    m_pSelDialog = nullptr;
}

QString COrvantaDlg::UpdaterPath() {
    return QString::fromStdString(GetModuleDir()) + QLatin1Char('/') +
           QString::fromStdString(g_updaterName);
}

QString COrvantaDlg::ViewerPath() {
    return QString::fromStdString(GetModuleDir()) + QStringLiteral("/Zentrix/") +
           QString::fromStdString(g_viewerName);
}

void COrvantaDlg::LaunchUpdater() {
    // Each start replaces an updater left from an earlier one.
    if (const pid_t pid = FindProcessByName(g_updaterName)) TerminateProcessById(pid);
    Desktop::StartProgram(UpdaterPath());
}

void COrvantaDlg::LaunchViewer() {
    // A running viewer is left alone, not brought forward.
    if (FindProcessByName(g_viewerName) != 0) return;
    Desktop::StartProgram(ViewerPath());
}

QString COrvantaDlg::JobPageUrl() {
    return QString::fromStdString(settings::SiteUrl() + "/pc/03job.html");
}

QString COrvantaDlg::HelpCentreUrl() {
    return QString::fromStdString(settings::SiteUrl() + "/pc/01paper.html");
}

void COrvantaDlg::OnViewerTile() {
    LaunchViewer();
}

void COrvantaDlg::OnJobTile() {
    Desktop::OpenUrl(QUrl(JobPageUrl()));
}

void COrvantaDlg::OnHelpCentreTile() {
    Desktop::OpenUrl(QUrl(HelpCentreUrl()));
}

void COrvantaDlg::OnStartTile() {
    m_pSelDialog->ClearChoice();
    CentreOver(m_pSelDialog, this);
    m_pSelDialog->show();
    m_pSelDialog->raise();
    m_pSelDialog->activateWindow();
}

void COrvantaDlg::OnMinimise() {
    showMinimized();
}

void COrvantaDlg::OnHelpPicture() {
    ShowHelpPicture(this);
}

void COrvantaDlg::OnViewerDelayTick() {
    m_nTicks += 1;
    if (m_nTicks >= kViewerDelayTicks) {
        LaunchViewer();
        m_nTicks = 0;
        m_viewerDelayTimer.stop();
    }
}

void COrvantaDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_bmpBack);
}

void COrvantaDlg::mousePressEvent(QMouseEvent* event) {
    // The borderless window moves when dragged anywhere on its background.
    if (event->button() == Qt::LeftButton &&
        QRect(0, 0, kWindowWidth, kWindowHeight).contains(event->pos())) {
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        emit backgroundDragStarted();
    }
    QDialog::mousePressEvent(event);
}

void COrvantaDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // The owned dialogs go down and come back with this window.
        if (isMinimized()) {
            m_hiddenWithMe.clear();
            for (QWidget* w :
                 {static_cast<QWidget*>(m_pSelDialog),
                  static_cast<QWidget*>(m_pSelDialog ? m_pSelDialog->CheckingDlg() : nullptr)}) {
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
