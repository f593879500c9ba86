// The browser client: creates the browsers of the viewer, opens popups in windows of their own
// and keeps the reference to the viewer's browser until it is released before the engine stops.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QAction;
class QContextMenuEvent;
class QWebEngineNewWindowRequest;

namespace vistrel {

class WebClient;

// A browser window: Chromium's standard context menu, followed by the actions its owner adds.
class BrowserView final : public QWebEngineView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserView)

public:
    explicit BrowserView(QWidget* parent = nullptr);

    void AddMenuAction(QAction* action);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QList<QAction*> m_menuActions;
};

// The page of every browser the client creates, so a popup asks the same client for its window.
// A page opens popups only for a click of the user's and opens nothing outside the browser:
// links of schemes Chromium does not handle are dropped, never given to the desktop's opener.
// (Chromium itself keeps web pages away from file: addresses.)
class ClientPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientPage)

public:
    ClientPage(WebClient* client, QObject* parent);

private:
    QPointer<WebClient> m_client;
};

class WebClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebClient)

public:
    // Popup windows open at the same time at most; a page asking for more gets none.
    static constexpr int kMaxPopups = 3;

    explicit WebClient(QObject* parent = nullptr);
    ~WebClient() override;

    // Creates the browser as a child of `parent` at `rect` and starts loading `address`.
    // The result is not needed by the caller: the browser is recorded once it exists.
    BrowserView* CreateBrowser(QWidget* parent, const QRect& rect, const QUrl& address);

    // The viewer's browser, empty until created and after ReleaseBrowsers.
    BrowserView* browser() const { return m_browser.data(); }

    // The popup windows still open.
    QList<BrowserView*> popups() const;

    // Closes the popups and drops the browser; runs before the engine shuts down, since
    // Chromium's pages must not outlive the application object.
    void ReleaseBrowsers();

    // Icon of the popup windows (the application icon).
    void SetWindowIcon(const QIcon& icon) { m_windowIcon = icon; }

signals:
    void popupCreated(BrowserView* popup);

private:
    friend class ClientPage;

    // A popup always gets a separate top-level browser window, whatever kind the page asked
    // for, unless kMaxPopups are open already.
    void OpenPopup(QWebEngineNewWindowRequest& request);
    void RecordBrowser(BrowserView* browser);

    QPointer<BrowserView> m_browser;
    QList<QPointer<BrowserView>> m_popups;
    QIcon m_windowIcon;
};

}  // namespace vistrel
