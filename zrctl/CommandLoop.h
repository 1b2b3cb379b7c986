#ifndef COMMANDLOOP_H
#define COMMANDLOOP_H

#include <QEventLoop>

// The event loop a command runs at its top level while its requests, timers
// and procedures do the work: "enqueue, then run until finished". Nothing
// runs it anywhere else, so nothing re-enters the work.
class CommandLoop
{
public:
    // Runs events until quit(); returns at once when quit() came first (a
    // procedure that ended inside the call that started it).
    void run();
    void quit();
    bool isDone() const { return done; }

private:
    QEventLoop loop;
    bool done = false;
};

#endif // COMMANDLOOP_H
