// The start-up picture: shown over the main window for two seconds or until the first key or
// mouse press, which it swallows.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "orvanta/gui/kit/skin.h"

class QEvent;

namespace orvanta::ui {

class SplashWindow final : public QWidget {
    Q_OBJECT
public:
    Q_DISABLE_COPY_MOVE(SplashWindow)
    ~SplashWindow() override;

    // Set once at start from the command line: false when started as an embedded or
    // automation server.
    static void EnableSplashScreen(bool enable);
    static bool IsSplashEnabled();
    // Shows the splash owned by `owner` unless disabled or already shown once. `pictureId`
    // is the splash picture; a picture that cannot be loaded shows nothing.
    static void ShowSplashScreen(QWidget* owner, int pictureId = kBmpSplash);
    // Offered every event before dispatch; true when the splash consumed it.
    static bool TakeEvent(QObject* receiver, QEvent* event);
    // The splash now showing, or null.
    static SplashWindow* Current();

    static constexpr int kSplashTimerMs = 2000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SplashWindow(QWidget* owner, QPixmap picture);
    void HideSplashScreen();

    QPixmap m_picture;
    QPointer<QWidget> m_owner;
    QTimer m_timer;
};

}  // namespace orvanta::ui
