/*
 * Carries SIGINT from the signal handler to the event loop through a pipe. arm() opens the pipe,
 * watches its read end and only then installs the handler; the handler writes a byte, and
 * pipeReadable() empties the pipe, restores the default action and calls request(). The pipe
 * belongs to the process and stays open, so a later arm() uses it again.
 */
#include "SigintStop.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One process, one SIGINT: the pipe is shared by whoever armed last.
int signalPipe[2] = {-1, -1};

extern "C" void onSigint(int)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const char byte = 1;
    if (signalPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

bool openPipe()
{
    if (signalPipe[0] >= 0)
        return true;
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // Both ends are non-blocking: the handler must not hang on a full pipe, and the read loop in
    // pipeReadable() has to end once the pipe is empty.
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    signalPipe[0] = fds[0];
    signalPipe[1] = fds[1];
    return true;
}

} // namespace

SigintStop::SigintStop(QObject *parent) : QObject(parent) {}

SigintStop::~SigintStop()
{
    if (armed)
        restoreDefault();
}

void SigintStop::arm()
{
    if (armed || !openPipe())
        return;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SigintStop::pipeReadable);

    struct sigaction action = {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume; the event loop sees the pipe.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    armed = true;
}

void SigintStop::pipeReadable()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    // Done before request(), whose listener may run code of any length: a Ctrl-C during that time
    // already has its default action.
    restoreDefault();
    request();
}

void SigintStop::restoreDefault()
{
    ::signal(SIGINT, SIG_DFL);
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    armed = false;
}
