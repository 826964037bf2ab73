/*
 * Carries signal numbers as single bytes from a signal handler to the Qt event loop through one
 * process-wide socket pair. The constructor opens the pair and its notifier before it installs the
 * handler, and readSignals later hands each byte to the callback.
 */
#include "src/workspace/viewer_termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};
int g_pipe[2] = {-1, -1};

void forwardSignal(int signal)
{
    // The interrupted code may be about to test errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ViewerTerminationSignals::ViewerTerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    // A second instance finds the pair open and gets no notifier, so its destructor leaves the
    // first one's handlers alone.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ViewerTerminationSignals::readSignals);
    struct sigaction action{};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

ViewerTerminationSignals::~ViewerTerminationSignals()
{
    if (!m_notifier)
        return;
    // Default handling comes back before the descriptors close, so forwardSignal cannot write to a
    // closed one.
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void ViewerTerminationSignals::readSignals()
{
    unsigned char byte = 0;
    // The socket is non-blocking: read returns -1 once it is empty, which ends the loop.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (m_onSignal)
            m_onSignal(byte);
    }
}
