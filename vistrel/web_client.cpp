#include "vistrel/web_client.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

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
    // window.open() may ask for a size and place, now or later; a popup may also close itself.
    const QRect asked = request.requestedGeometry();
    if (asked.width() > 0 && asked.height() > 0) {
        view->setGeometry(asked);
    } else {
        view->resize(kPopupSize);
    }
    connect(page, &QWebEnginePage::titleChanged, view, &QWidget::setWindowTitle);
    connect(page, &QWebEnginePage::geometryChangeRequested, view, [view](const QRect& geometry) {
        if (geometry.width() > 0 && geometry.height() > 0) view->setGeometry(geometry);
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
