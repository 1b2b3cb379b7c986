#ifndef STOPREQUEST_H
#define STOPREQUEST_H

// A request to end a long-running command (a ramp, a log) at its next safe
// point. Commands that honour it call arm() first, so that a program can
// leave Ctrl-C at its default (ending the process at once) for the others.
class StopRequest
{
public:
    virtual ~StopRequest() = default;

    virtual void arm() {}
    bool requested() const { return stopRequested; }
    void request() { stopRequested = true; }

private:
    bool stopRequested = false;
};

#endif // STOPREQUEST_H
