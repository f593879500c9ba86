#include "vistrel/web_client.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

namespace {

// A popup that states no size of its own opens at this size, about that of the viewer.
constexpr QSize kPopupSize(800, 600);

}  // namespace

CBrowserView::CBrowserView(QWidget* parent) : QWebEngineView(parent) {}

void CBrowserView::AddMenuAction(QAction* action) {
    m_menuActions.append(action);
}

void CBrowserView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (menu == nullptr) menu = new QMenu(this);  // no page, or nothing Chromium offers here
    if (!m_menuActions.isEmpty()) {
        if (!menu->isEmpty()) menu->addSeparator();
        menu->addActions(m_menuActions);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

CClientPage::CClientPage(CWebClient* client, QObject* parent)
    : QWebEnginePage(parent), m_client(client) {}

QWebEnginePage* CClientPage::createWindow(WebWindowType type) {
    return m_client ? m_client->OnBeforePopup(type) : nullptr;
}

CWebClient::CWebClient(QObject* parent) : QObject(parent) {}

CWebClient::~CWebClient() {
    ReleaseBrowsers();
}

CBrowserView* CWebClient::CreateBrowser(QWidget* parent, const QRect& rect, const QUrl& address) {
    auto* view = new CBrowserView(parent);
    // The page belongs to its view, so deleting the view ends the page with it.
    auto* page = new CClientPage(this, view);
    view->setPage(page);
    view->setGeometry(rect);
    view->show();
    OnAfterCreated(view);
    page->load(address);
    return view;
}

QList<CBrowserView*> CWebClient::popups() const {
    QList<CBrowserView*> open;
    for (const auto& popup : m_popups) {
        if (popup) open.append(popup.data());
    }
    return open;
}

QWebEnginePage* CWebClient::OnBeforePopup(QWebEnginePage::WebWindowType type) {
    // Tabs, dialogs and windows alike: the viewer has no tabs, so each becomes a window.
    auto* view = new CBrowserView(nullptr);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowIcon(m_windowIcon);
    auto* page = new CClientPage(this, view);
    view->setPage(page);
    view->resize(kPopupSize);
    connect(page, &QWebEnginePage::titleChanged, view, &QWidget::setWindowTitle);
    // window.open() may ask for a size and place; a popup may also close itself.
    connect(page, &QWebEnginePage::geometryChangeRequested, view, [view](const QRect& geometry) {
        if (geometry.width() > 0 && geometry.height() > 0) view->setGeometry(geometry);
    });
    connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
    m_popups.removeAll(QPointer<CBrowserView>());
    m_popups.append(view);
    if (type == QWebEnginePage::WebBrowserBackgroundTab) {
        view->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    view->show();
    emit popupCreated(view);
    return page;
}

void CWebClient::OnAfterCreated(CBrowserView* browser) {
    // Only the viewer's own browser is recorded, never a popup: the recorded browser is the one
    // that follows the viewer's window size.
    m_browser = browser;
}

void CWebClient::ReleaseBrowsers() {
    for (const auto& popup : m_popups) delete popup.data();
    m_popups.clear();
    delete m_browser.data();
    m_browser.clear();
}
