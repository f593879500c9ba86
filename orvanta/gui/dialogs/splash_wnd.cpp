#include "orvanta/gui/dialogs/splash_wnd.h"

#include <QEvent>
#include <QPainter>

#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {
namespace {

bool g_bShowSplash = true;
CSplashWnd* g_pSplashWnd = nullptr;

}  // namespace

void CSplashWnd::EnableSplashScreen(bool enable) {
    g_bShowSplash = enable;
}

bool CSplashWnd::IsSplashEnabled() {
    return g_bShowSplash;
}

CSplashWnd* CSplashWnd::Current() {
    return g_pSplashWnd;
}

CSplashWnd::CSplashWnd(QWidget* owner, QPixmap picture)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_bitmap(std::move(picture)),
      m_pOwner(owner) {
    setObjectName(QStringLiteral("CSplashWnd"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_bitmap.size());
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSplashTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CSplashWnd::HideSplashScreen);
}

CSplashWnd::~CSplashWnd() {
    if (g_pSplashWnd == this) g_pSplashWnd = nullptr;
}

void CSplashWnd::ShowSplashScreen(QWidget* owner, int pictureId) {
    if (!g_bShowSplash || g_pSplashWnd) return;
    QPixmap picture = LoadPicture(pictureId);
    if (picture.isNull()) return;
    // Shown once per run of the program.
    g_bShowSplash = false;
    auto* splash = new CSplashWnd(owner, std::move(picture));
    g_pSplashWnd = splash;
    CentreOver(splash, owner);
    splash->show();
    splash->raise();
    splash->repaint();
    splash->m_timer.start();
}

void CSplashWnd::HideSplashScreen() {
    if (g_pSplashWnd == this) g_pSplashWnd = nullptr;
    m_timer.stop();
    hide();
    deleteLater();
    if (m_pOwner) m_pOwner->update();
}

bool CSplashWnd::PreTranslateAppMessage(QObject*, QEvent* event) {
    if (!g_pSplashWnd) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            g_pSplashWnd->HideSplashScreen();
            return true;
        default:
            return false;
    }
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_bitmap);
}

}  // namespace orvanta::ui
