#include "orvanta/gui/kit/ending_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvanta::ui {

#ifdef Q_OS_UNIX
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The handler only writes the signal's number into this socket; the GUI thread reads it.
int g_sockets[2] = {-1, -1};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

extern "C" void ForwardEndingSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_sockets[1], &byte, 1);
    errno = saved;
}

}  // namespace

EndingSignals::EndingSignals(QObject* parent) : QObject(parent) {
    if (g_sockets[0] >= 0) return;  // another watcher is in place
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_sockets) != 0) {
        g_sockets[0] = g_sockets[1] = -1;
        return;
    }
    // A full socket must never hold the handler up.
    ::fcntl(g_sockets[1], F_SETFL, ::fcntl(g_sockets[1], F_GETFL) | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(g_sockets[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndingSignals::OnReadable);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = ForwardEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    m_watching = true;
}

EndingSignals::~EndingSignals() {
    if (!m_watching) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    m_notifier.reset();
    ::close(g_sockets[0]);
    ::close(g_sockets[1]);
    g_sockets[0] = g_sockets[1] = -1;
}

void EndingSignals::OnReadable() {
    unsigned char byte = 0;
    if (::read(g_sockets[0], &byte, 1) == 1) emit ending(byte);
}

#else

// Windows ends a desktop program through its session messages, not these signals.
EndingSignals::EndingSignals(QObject* parent) : QObject(parent) {}
EndingSignals::~EndingSignals() = default;
void EndingSignals::OnReadable() {}

#endif

}  // namespace orvanta::ui
