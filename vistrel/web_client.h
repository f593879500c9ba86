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
class QCloseEvent;
class QContextMenuEvent;
class QDialog;
class QEventLoop;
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
    // A popup's close box closes it even while its page shows a dialog.
    void closeEvent(QCloseEvent* event) override;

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

    // Ends the page's dialog, if one is showing, and shows none from now on; true when one was
    // showing (its answer is "cancel").
    bool DismissDialogs();

protected:
    // A page's alert, confirm and prompt do not block the viewer's windows: their close boxes
    // keep working whatever the page asks, even a dialog after every answer, for ever.
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                          QString* result) override;

private:
    // Shows `dialog` beside the page's window and waits for its answer or its dismissal.
    bool RunDialog(QDialog& dialog);

    QPointer<WebClient> m_client;
    QEventLoop* m_dialogLoop = nullptr;
    bool m_dismissed = false;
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

    // The viewer is closing: every page's dialog is ended and none is shown any more. True when
    // one was showing.
    bool DismissDialogs();

    // Where a popup asking for `asked` goes: the size at most the viewer's (and the screen's),
    // and the top-left corner of its frame where frame and window lie wholly on the screen.
    // Without a size asked for, the popup's default size under the same limit.
    QRect PopupGeometry(const QRect& asked) const;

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
    bool m_closing = false;  // the viewer is closing: pages show no dialogs
};

}  // namespace vistrel
