/*
 * Carries a Unix signal out of its handler into the event loop. The handler writes one byte to a
 * socket pair, the notifier wakes the loop, and readPipe() emits received() for each byte. The
 * pair is shared by the whole process.
 */
#include "LabSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGHUP, SIGINT};

void onSignal(int signalNumber)
{
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Nothing else is safe in a handler; a full pipe loses only a repeat.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
}

} // namespace

LabSignals::LabSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking at both ends: the handler cannot hang on a full buffer, and readPipe()'s loop
    // ends when it is empty. Without a pair no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LabSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handled)
        ::sigaction(signalNumber, &action, nullptr);
}

LabSignals::~LabSignals()
{
    // The handlers go first, so that none writes to a closed descriptor.
    for (const int signalNumber : handled)
        std::signal(signalNumber, SIG_DFL);
    delete notifier;
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

QString LabSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    }
    return QStringLiteral("signal %1").arg(signalNumber);
}

void LabSignals::readPipe()
{
    unsigned char number = 0;
    while (::read(pipeEnds[0], &number, 1) == 1)
        emit received(number);
}
