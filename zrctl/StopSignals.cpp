#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signals that stop a command; all of them ramp back.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One process, one set of handlers: the socket pair is shared by whoever
// armed last.
int wakeSockets[2] = {-1, -1};

extern "C" void onStopSignal(int signalNumber)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    if (wakeSockets[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::send(wakeSockets[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = savedErrno;
}

bool openSockets()
{
    if (wakeSockets[0] >= 0)
        return true;
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wakeSockets) == 0;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent) {}

StopSignals::~StopSignals()
{
    if (armed)
        restoreDefaults();
}

void StopSignals::arm()
{
    if (armed || !openSockets())
        return;
    notifier = new QSocketNotifier(wakeSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::socketReadable);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume; the event loop sees the socket.
    action.sa_flags = SA_RESTART;
    for (const int s : stopSignals)
        ::sigaction(s, &action, nullptr);
    armed = true;
}

void StopSignals::socketReadable()
{
    unsigned char bytes[16];
    ssize_t n = 0;
    while ((n = ::recv(wakeSockets[0], bytes, sizeof bytes, 0)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            request(bytes[i]);
            // Nobody takes a second one: it ends the program, as unarmed.
            if (!takesRepeats()) {
                restoreDefaults();
                return;
            }
        }
    }
}

void StopSignals::restoreDefaults()
{
    for (const int s : stopSignals)
        ::signal(s, SIG_DFL);
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    armed = false;
}
