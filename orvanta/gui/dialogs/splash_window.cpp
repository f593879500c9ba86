#include "orvanta/gui/dialogs/splash_window.h"

#include <QEvent>
#include <QPainter>

#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {
namespace {

bool g_splashEnabled = true;
SplashWindow* g_current = nullptr;

}  // namespace

void SplashWindow::EnableSplashScreen(bool enable) {
    g_splashEnabled = enable;
}

bool SplashWindow::IsSplashEnabled() {
    return g_splashEnabled;
}

SplashWindow* SplashWindow::Current() {
    return g_current;
}

SplashWindow::SplashWindow(QWidget* owner, QPixmap picture)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_picture(std::move(picture)),
      m_owner(owner) {
    setObjectName(QStringLiteral("SplashWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_picture.size());
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSplashTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &SplashWindow::HideSplashScreen);
}

SplashWindow::~SplashWindow() {
    if (g_current == this) g_current = nullptr;
}

void SplashWindow::ShowSplashScreen(QWidget* owner, int pictureId) {
    if (!g_splashEnabled || g_current) return;
    QPixmap picture = LoadPicture(pictureId);
    if (picture.isNull()) return;
    // Shown once per run of the program.
    g_splashEnabled = false;
    auto* splash = new SplashWindow(owner, std::move(picture));
    g_current = splash;
    CentreOver(splash, owner);
    splash->show();
    splash->raise();
    splash->repaint();
    splash->m_timer.start();
}

void SplashWindow::HideSplashScreen() {
    if (g_current == this) g_current = nullptr;
    m_timer.stop();
    hide();
    deleteLater();
    if (m_owner) m_owner->update();
}

bool SplashWindow::TakeEvent(QObject*, QEvent* event) {
    if (!g_current) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            g_current->HideSplashScreen();
            return true;
        default:
            return false;
    }
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_picture);
}

}  // namespace orvanta::ui
