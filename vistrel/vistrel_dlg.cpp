#include "vistrel/vistrel_dlg.h"

#include <QAction>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "vistrel/about_dlg.h"
#include "vistrel/start_options.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitVistrelResources() {
    Q_INIT_RESOURCE(vistrel);
}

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

CVistrelDlg::CVistrelDlg(QWidget* parent)
    : CVistrelDlg(QUrl(QString::fromStdString(vistrel::StartAddress())), parent) {}

CVistrelDlg::CVistrelDlg(const QUrl& address, QWidget* parent)
    : QDialog(parent), m_hIcon(LoadApplicationIcon()) {
    setObjectName(QStringLiteral("vistrelDlg"));
    // A main window with caption, system menu, sizing border and minimise box (no maximise),
    // shown in the task bar: a normal window, not a dialog the window manager would hide there.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Quillora"));
    setWindowIcon(m_hIcon);
    setSizeGripEnabled(false);

    // The window manager's menu cannot be extended here, so the About box sits in the page's
    // context menu and on F1.
    m_aboutAction = new QAction(QStringLiteral("关于 Vistrel(&A)..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_aboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_aboutAction, &QAction::triggered, this, &CVistrelDlg::OnAbout);
    addAction(m_aboutAction);

    OnCreate(address);
    // Until shown, the client area is the browser's initial size.
    resize(kBrowserWidth, kBrowserHeight);
}

CVistrelDlg::~CVistrelDlg() {
    // The browsers go first: Chromium's pages must be gone before the engine shuts down
    // with the application object.
    if (m_client) m_client->ReleaseBrowsers();
    m_client.reset();
}

void CVistrelDlg::OnCreate(const QUrl& address) {
    m_client = std::make_unique<CWebClient>();
    m_client->SetWindowIcon(m_hIcon);
    CBrowserView* browser =
        m_client->CreateBrowser(this, QRect(0, 0, kBrowserWidth, kBrowserHeight), address);
    browser->setObjectName(QStringLiteral("browser"));
    browser->AddMenuAction(m_aboutAction);
    // No load handler: a page that fails to load leaves the window as it is.
}

void CVistrelDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
}

void CVistrelDlg::OnInitDialog() {
    // A window manager frames the window only after it is mapped, and Qt tells no one when
    // the frame's size becomes known. Until it is (or the window is resized otherwise, or a
    // few seconds have passed without a frame) the outer size is set again after every
    // native event of the window: the frame arrives with one of them.
    m_bOuterSizePending = true;
    m_outerSizeDeadline.setRemainingTime(kFrameWaitMs);
    SetOuterSize();
    QueueOuterSize();
}

void CVistrelDlg::QueueOuterSize() {
    if (!m_bOuterSizePending || m_bOuterSizeQueued) return;
    m_bOuterSizeQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_bOuterSizeQueued = false;
        SetOuterSize();
    });
}

void CVistrelDlg::SetOuterSize() {
    if (!m_bOuterSizePending) return;
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QSize client(kOuterWidth - frame.left() - frame.right(),
                 kOuterHeight - frame.top() - frame.bottom());
    // While the window manager builds its frame (openbox starts it at 1 x 1), Qt may measure
    // sides below zero; such a frame is not the final one.
    const bool plausible = frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 &&
                           frame.bottom() >= 0 && client.width() > 0 && client.height() > 0;
    if (!plausible) {
        if (m_outerSizeDeadline.hasExpired()) m_bOuterSizePending = false;
        return;
    }
    if (!frame.isNull() || m_outerSizeDeadline.hasExpired()) m_bOuterSizePending = false;
    // Keeps the top-left corner: only the size changes.
    if (size() != client) {
        m_requestedSize = client;
        resize(client);
    }
}

void CVistrelDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    QueueOuterSize();
}

bool CVistrelDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    QueueOuterSize();
    return QDialog::nativeEvent(eventType, message, result);
}

void CVistrelDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A size the user or the window manager chose is final; the viewer's own may arrive late.
    if (isVisible() && event->size() != m_requestedSize) m_bOuterSizePending = false;
    // Before the browser exists a size change moves nothing.
    if (m_client) {
        if (CBrowserView* browser = m_client->browser()) {
            browser->setGeometry(0, 0, event->size().width(), event->size().height());
        }
    }
}

void CVistrelDlg::OnAbout() {
    CAboutDlg about(m_hIcon, this);
    about.exec();
}
