// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl-C, a closed terminal) turned into a Qt signal on
// the GUI thread, so that the program can end as on a normal close instead of dying where it
// stands and leaving the programs it started behind.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace orvanta::ui {

class EndingSignals final : public QObject {
    Q_OBJECT
public:
    // Created on the GUI thread; one at a time. The handlers it replaced come back when it goes.
    explicit EndingSignals(QObject* parent = nullptr);
    ~EndingSignals() override;
    Q_DISABLE_COPY_MOVE(EndingSignals)

    // Whether the handlers are in place (false where the system offers no such signals).
    bool IsWatching() const { return m_watching; }

signals:
    // One of the signals arrived; `number` is the signal's number.
    void ending(int number);

private:
    void OnReadable();

    bool m_watching = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace orvanta::ui
