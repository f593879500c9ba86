#include "vistrel/viewer_window.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "vistrel/about_box.h"
#include "vistrel/start_options.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitVistrelResources() {
    Q_INIT_RESOURCE(vistrel);
}

namespace vistrel {

namespace {

QIcon LoadApplicationIcon() {
    static const bool registered = (InitVistrelResources(), true);
    (void)registered;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/vistrel/vistrel-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

ViewerWindow::ViewerWindow(QWidget* parent)
    : ViewerWindow(QUrl(QString::fromStdString(StartAddress())), parent) {}

ViewerWindow::ViewerWindow(const QUrl& address, QWidget* parent)
    : QDialog(parent), m_icon(LoadApplicationIcon()) {
    setObjectName(QStringLiteral("viewerWindow"));
    // A main window with caption, system menu, sizing border and minimise box (no maximise),
    // shown in the task bar: a normal window, not a dialog the window manager would hide there.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Quillora"));
    setWindowIcon(m_icon);
    setSizeGripEnabled(false);

    // The window manager's menu cannot be extended here, so the About box sits in the page's
    // context menu and on F1.
    m_aboutAction = new QAction(QStringLiteral("关于 Vistrel(&A)..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_aboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_aboutAction, &QAction::triggered, this, &ViewerWindow::ShowAbout);
    addAction(m_aboutAction);

    CreateBrowserView(address);
    // Until shown, the client area is the browser's initial size.
    resize(kBrowserWidth, kBrowserHeight);
}

ViewerWindow::~ViewerWindow() {
    // The browsers go first: Chromium's pages must be gone before the engine shuts down
    // with the application object.
    if (m_client) m_client->ReleaseBrowsers();
    m_client.reset();
}

void ViewerWindow::CreateBrowserView(const QUrl& address) {
    m_client = std::make_unique<WebClient>();
    m_client->SetWindowIcon(m_icon);
    BrowserView* browser =
        m_client->CreateBrowser(this, QRect(0, 0, kBrowserWidth, kBrowserHeight), address);
    browser->setObjectName(QStringLiteral("browser"));
    browser->AddMenuAction(m_aboutAction);
    // No load handler: a page that fails to load leaves the window as it is.
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    // A page dialog's wait runs inside this window's event loop: it is ended first, and the
    // window closes once it has unwound.
    if (m_client && m_client->DismissDialogs()) {
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    QDialog::closeEvent(event);
}

void ViewerWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_initialised) {
        m_initialised = true;
        StartFittingOuterSize();
    }
}

void ViewerWindow::StartFittingOuterSize() {
    // A window manager frames the window only after it is mapped, and Qt tells no one when
    // the frame's size becomes known. Until it is (or the window is resized otherwise, or a
    // few seconds have passed without a frame) the outer size is set again after every
    // native event of the window: the frame arrives with one of them.
    m_outerSizePending = true;
    m_outerSizeDeadline.setRemainingTime(kFrameWaitMs);
    KeepOnScreen();
    SetOuterSize();
    QueueOuterSize();
}

void ViewerWindow::KeepOnScreen() {
    QScreen* on = screen();
    if (on == nullptr) return;
    const QRect area = on->availableGeometry();
    const QRect frame = frameGeometry();
    // Where the window is wider or taller than the screen, its top-left corner stays on it.
    const int x = std::clamp(frame.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top()) move(x, y);
}

void ViewerWindow::QueueOuterSize() {
    if (!m_outerSizePending || m_outerSizeQueued) return;
    m_outerSizeQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_outerSizeQueued = false;
        SetOuterSize();
    });
}

void ViewerWindow::SetOuterSize() {
    if (!m_outerSizePending) return;
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QSize client(kOuterWidth - frame.left() - frame.right(),
                 kOuterHeight - frame.top() - frame.bottom());
    // While the window manager builds its frame (openbox starts it at 1 x 1), Qt may measure
    // sides below zero; such a frame is not the final one.
    const bool plausible = frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 &&
                           frame.bottom() >= 0 && client.width() > 0 && client.height() > 0;
    if (!plausible) {
        if (m_outerSizeDeadline.hasExpired()) m_outerSizePending = false;
        return;
    }
    if (!frame.isNull() || m_outerSizeDeadline.hasExpired()) m_outerSizePending = false;
    // Keeps the top-left corner: only the size changes.
    if (size() != client) {
        m_requestedSize = client;
        resize(client);
    }
    // With the frame known, the whole of it goes on the screen.
    if (!frame.isNull()) KeepOnScreen();
}

void ViewerWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    QueueOuterSize();
}

bool ViewerWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    QueueOuterSize();
    return QDialog::nativeEvent(eventType, message, result);
}

void ViewerWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A size the user or the window manager chose is final; the viewer's own may arrive late.
    if (isVisible() && event->size() != m_requestedSize) m_outerSizePending = false;
    // Before the browser exists a size change moves nothing.
    if (m_client) {
        if (BrowserView* browser = m_client->browser()) {
            browser->setGeometry(0, 0, event->size().width(), event->size().height());
        }
    }
}

void ViewerWindow::ShowAbout() {
    AboutBox about(m_icon, this);
    about.exec();
}

}  // namespace vistrel
