#include "vistrel/web_client.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include <algorithm>

namespace vistrel {

namespace {

// A popup that states no size of its own opens at this size, about that of the viewer.
constexpr QSize kPopupSize(800, 600);

// What a popup may show: a web page, or the empty page a script writes into. Anything else
// (mailto:, file:, the scheme of some desktop program) would only leave an empty window
// behind, since the new window's page never loads it.
bool IsPopupAddress(const QUrl& url) {
    if (url.isEmpty() || url == QUrl(QStringLiteral("about:blank"))) return true;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("blob");
}

}  // namespace

BrowserView::BrowserView(QWidget* parent) : QWebEngineView(parent) {}

void BrowserView::AddMenuAction(QAction* action) {
    m_menuActions.append(action);
}

void BrowserView::closeEvent(QCloseEvent* event) {
    // The dialog's wait is ended first and the window closed once it has unwound, so the page
    // is never deleted under its own dialog.
    if (auto* page = qobject_cast<ClientPage*>(this->page()); page && page->DismissDialogs()) {
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    QWebEngineView::closeEvent(event);
}

void BrowserView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (menu == nullptr) menu = new QMenu(this);  // no page, or nothing Chromium offers here
    if (!m_menuActions.isEmpty()) {
        if (!menu->isEmpty()) menu->addSeparator();
        menu->addActions(m_menuActions);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

ClientPage::ClientPage(WebClient* client, QObject* parent)
    : QWebEnginePage(parent), m_client(client) {
    QWebEngineSettings* options = settings();
    // Chromium's popup blocker: window.open() works only while the page handles a click.
    options->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Qt WebEngine would hand mailto: and every unknown scheme to the desktop's opener
    // (xdg-open) after a click; the viewer shows pages, it starts no programs.
    options->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // Asked for a window, the page first calls createWindow(), which has none to give; the
    // request then comes here with the address it is for.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                if (m_client) m_client->OpenPopup(request);
            });
}

bool ClientPage::DismissDialogs() {
    m_dismissed = true;
    if (m_dialogLoop == nullptr) return false;
    m_dialogLoop->quit();
    return true;
}

bool ClientPage::RunDialog(QDialog& dialog) {
    if (m_dismissed || (m_client && m_client->m_closing) || m_dialogLoop != nullptr) return false;
    // Not modal: a modal dialog would keep every close box of the viewer from working.
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    m_dialogLoop = &loop;
    dialog.show();
    loop.exec();
    m_dialogLoop = nullptr;
    const bool accepted = !m_dismissed && dialog.result() == QDialog::Accepted;
    dialog.hide();
    return accepted;
}

void ClientPage::javaScriptAlert(const QUrl&, const QString& message) {
    QMessageBox box(QMessageBox::Information,
                    QStringLiteral("Javascript Alert - %1").arg(url().toString()), message,
                    QMessageBox::Ok, QWebEngineView::forPage(this));
    box.setObjectName(QStringLiteral("pageDialog"));
    box.setTextFormat(Qt::PlainText);
    RunDialog(box);
}

bool ClientPage::javaScriptConfirm(const QUrl&, const QString& message) {
    QMessageBox box(QMessageBox::Question,
                    QStringLiteral("Javascript Confirm - %1").arg(url().toString()), message,
                    QMessageBox::Ok | QMessageBox::Cancel, QWebEngineView::forPage(this));
    box.setObjectName(QStringLiteral("pageDialog"));
    box.setTextFormat(Qt::PlainText);
    return RunDialog(box);
}

bool ClientPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue,
                                  QString* result) {
    QInputDialog input(QWebEngineView::forPage(this));
    input.setObjectName(QStringLiteral("pageDialog"));
    input.setWindowTitle(QStringLiteral("Javascript Prompt - %1").arg(url().toString()));
    input.setLabelText(message);
    input.setTextValue(defaultValue);
    if (!RunDialog(input)) return false;
    if (result != nullptr) *result = input.textValue();
    return true;
}

WebClient::WebClient(QObject* parent) : QObject(parent) {}

WebClient::~WebClient() {
    ReleaseBrowsers();
}

BrowserView* WebClient::CreateBrowser(QWidget* parent, const QRect& rect, const QUrl& address) {
    auto* view = new BrowserView(parent);
    // The page belongs to its view, so deleting the view ends the page with it.
    auto* page = new ClientPage(this, view);
    view->setPage(page);
    view->setGeometry(rect);
    view->show();
    RecordBrowser(view);
    page->load(address);
    return view;
}

QList<BrowserView*> WebClient::popups() const {
    QList<BrowserView*> open;
    for (const auto& popup : m_popups) {
        if (popup) open.append(popup.data());
    }
    return open;
}

void WebClient::OpenPopup(QWebEngineNewWindowRequest& request) {
    // Each popup is a renderer of its own: a page may not pile them up.
    m_popups.removeAll(QPointer<BrowserView>());
    if (m_popups.size() >= kMaxPopups || !IsPopupAddress(request.requestedUrl())) return;
    // Tabs, dialogs and windows alike: the viewer has no tabs, so each becomes a window.
    auto* view = new BrowserView(nullptr);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowIcon(m_windowIcon);
    auto* page = new ClientPage(this, view);
    view->setPage(page);
    // window.open() may ask for a size and place, now or later (moveTo, resizeTo); it gets
    // them within the screen and the viewer's size. A popup may also close itself.
    auto place = [this, view](const QRect& asked) {
        const QRect geometry = PopupGeometry(asked);
        view->resize(geometry.size());
        if (asked.width() > 0 && asked.height() > 0) view->move(geometry.topLeft());
    };
    place(request.requestedGeometry());
    connect(page, &QWebEnginePage::titleChanged, view, &QWidget::setWindowTitle);
    connect(page, &QWebEnginePage::geometryChangeRequested, view, [place](const QRect& geometry) {
        if (geometry.width() > 0 && geometry.height() > 0) place(geometry);
    });
    connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
    m_popups.append(view);
    if (request.destination() == QWebEngineNewWindowRequest::InNewBackgroundTab) {
        view->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    request.openIn(page);
    view->show();
    emit popupCreated(view);
}

QRect WebClient::PopupGeometry(const QRect& asked) const {
    QWidget* viewer = m_browser ? m_browser->window() : nullptr;
    QScreen* screen = viewer != nullptr ? viewer->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // The popup's frame is taken to be the viewer's.
    const QMargins frame =
        viewer != nullptr ? QMargins(viewer->geometry().left() - viewer->frameGeometry().left(),
                                     viewer->geometry().top() - viewer->frameGeometry().top(),
                                     viewer->frameGeometry().right() - viewer->geometry().right(),
                                     viewer->frameGeometry().bottom() - viewer->geometry().bottom())
                          : QMargins();
    QSize limit = viewer != nullptr ? viewer->size() : kPopupSize;
    if (area.isValid())
        limit = limit.boundedTo(area.size().shrunkBy(frame).expandedTo(QSize(1, 1)));
    const bool sized = asked.width() > 0 && asked.height() > 0;
    const QSize size = (sized ? asked.size() : kPopupSize).boundedTo(limit);
    if (!area.isValid()) return QRect(asked.topLeft(), size);
    // The place asked for is the frame's top-left corner; it moves so that frame and window fit.
    const QSize outer = size.grownBy(frame);
    const int x =
        std::clamp(asked.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(asked.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    return QRect(QPoint(x, y), size);
}

bool WebClient::DismissDialogs() {
    m_closing = true;
    bool showing = false;
    auto dismiss = [&](BrowserView* view) {
        if (view == nullptr) return;
        if (auto* page = qobject_cast<ClientPage*>(view->page()); page && page->DismissDialogs())
            showing = true;
    };
    dismiss(m_browser.data());
    for (const auto& popup : m_popups) dismiss(popup.data());
    return showing;
}

void WebClient::RecordBrowser(BrowserView* browser) {
    // Only the viewer's own browser is recorded, never a popup: the recorded browser is the one
    // that follows the viewer's window size.
    m_browser = browser;
}

void WebClient::ReleaseBrowsers() {
    for (const auto& popup : m_popups) delete popup.data();
    m_popups.clear();
    delete m_browser.data();
    m_browser.clear();
}

}  // namespace vistrel
