#ifndef STOPREQUEST_H
#define STOPREQUEST_H

#include <csignal>
#include <functional>
#include <utility>

// A request to end a long-running command (a ramp, a sweep, a log) at its
// next safe point. Commands that honour it call arm() first, so that a
// program can leave Ctrl-C at its default (ending the process at once) for
// the others.
class StopRequest
{
public:
    virtual ~StopRequest() = default;

    virtual void arm() {}
    bool requested() const { return stopRequested; }
    // The signal that made the first request (SIGINT for one made in the
    // program: Ctrl-C is what it stands for).
    int signal() const { return stopSignal; }

    // The first request stops; the ones after it go to the repeat listener,
    // when a command has one.
    void request(int bySignal = SIGINT)
    {
        if (!stopRequested) {
            stopRequested = true;
            stopSignal = bySignal;
            if (listener)
                listener();
            return;
        }
        if (repeatListener)
            repeatListener();
    }

    // Called at the first request, from wherever it is made: a command that
    // runs on the event loop stops waiting for its next step. The command
    // clears it (an empty function) before it ends.
    void setListener(std::function<void()> onRequest) { listener = std::move(onRequest); }

    // While set, the requests after the first come here instead of ending
    // the program: a command that is bringing the bias back to where it
    // belongs decides what a second Ctrl-C means. Cleared like the listener.
    void setRepeatListener(std::function<void()> onRepeat) { repeatListener = std::move(onRepeat); }
    bool takesRepeats() const { return bool(repeatListener); }

private:
    bool stopRequested = false;
    int stopSignal = SIGINT;
    std::function<void()> listener;
    std::function<void()> repeatListener;
};

#endif // STOPREQUEST_H
