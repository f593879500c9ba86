// The viewer's main window: one browser filling the client area, showing the start address.
#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QIcon>
#include <memory>

#include "vistrel/web_client.h"

class QAction;

namespace vistrel {

class ViewerWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ViewerWindow)

public:
    static constexpr int kOuterWidth = 683;  // the window's size with its frame, at start
    static constexpr int kOuterHeight = 413;
    static constexpr int kBrowserWidth = 667;  // the browser's size until the first resize
    static constexpr int kBrowserHeight = 375;
    // How long after showing a window manager may take to frame the window.
    static constexpr int kFrameWaitMs = 5000;

    // Creates the window and its browser, which starts loading `address`.
    explicit ViewerWindow(const QUrl& address, QWidget* parent = nullptr);
    // The same at the start address.
    explicit ViewerWindow(QWidget* parent = nullptr);
    ~ViewerWindow() override;

    WebClient* client() const { return m_client.get(); }
    QAction* aboutAction() const { return m_aboutAction; }

public slots:
    // Shows the About box modally.
    void ShowAbout();

protected:
    // The close box closes the viewer whatever its page does, a dialog after every answer
    // included.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void CreateBrowserView(const QUrl& address);
    void StartFittingOuterSize();
    void SetOuterSize();
    void QueueOuterSize();
    // Moves the window so that its frame, title bar first, lies on the screen.
    void KeepOnScreen();

    QIcon m_icon;
    std::unique_ptr<WebClient> m_client;
    QAction* m_aboutAction = nullptr;
    bool m_initialised = false;
    bool m_outerSizePending = false;  // the frame may still change the outer size
    bool m_outerSizeQueued = false;   // a look at the frame is already on its way
    QDeadlineTimer m_outerSizeDeadline;
    QSize m_requestedSize;  // the client size the viewer asked for last
};

}  // namespace vistrel
