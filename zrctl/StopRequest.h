#ifndef STOPREQUEST_H
#define STOPREQUEST_H

#include <functional>
#include <utility>

// A request to end a long-running command (a ramp, a log) at its next safe
// point. Commands that honour it call arm() first, so that a program can
// leave Ctrl-C at its default (ending the process at once) for the others.
class StopRequest
{
public:
    virtual ~StopRequest() = default;

    virtual void arm() {}
    bool requested() const { return stopRequested; }
    void request()
    {
        const bool first = !stopRequested;
        stopRequested = true;
        if (first && listener)
            listener();
    }

    // Called at the first request, from wherever it is made: a command that
    // runs on the event loop stops waiting for its next step. The command
    // clears it (an empty function) before it ends.
    void setListener(std::function<void()> onRequest) { listener = std::move(onRequest); }

private:
    bool stopRequested = false;
    std::function<void()> listener;
};

#endif // STOPREQUEST_H
