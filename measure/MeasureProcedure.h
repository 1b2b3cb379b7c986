#ifndef MEASUREPROCEDURE_H
#define MEASUREPROCEDURE_H

#include <QObject>
#include <QString>

#include <functional>

class MeasureClock;
class UnitLink;

// What a ramp and a sweep have in common: a procedure on one module of a
// link, run as a step machine on the link's replies and the clock's pauses,
// never waiting in place. Its life: check the settings (a refusal writes
// nothing), start, steps, and a shutdown that always runs once the module
// has been written, whatever ended the steps (done, stopped, a lost answer,
// a lost connection). It ends with finished() exactly once.
//
// One procedure at a time holds a module: a second one started on a module
// that another holds is refused with a message, and writes nothing. (The
// ramps inside a sweep are the sweep's own.)
class MeasureProcedure : public QObject
{
    Q_OBJECT
public:
    MeasureProcedure(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent = nullptr);
    ~MeasureProcedure() override;

    quint8 address() const { return moduleAddress; }
    bool isRunning() const { return running; }
    // Why it ended as it did; empty after a plain success.
    QString errorText() const { return lastError; }

    // Looked at between steps, with requestStop(). A stop request ends the
    // steps at the next chance (a pause ends at once); the shutdown still runs.
    void setStopCondition(std::function<bool()> condition) { stopCondition = std::move(condition); }
    void requestStop();
    bool stopping() const;

    // The procedure running on this module of this link, if any.
    static MeasureProcedure *holderOf(const UnitLink &link, quint8 address);

signals:
    void finished();

protected:
    UnitLink &link;
    MeasureClock &clock;
    QString lastError;

    // Takes the module for this procedure (false, with lastError, when
    // another holds it); part of another procedure: take nothing.
    bool claimModule();
    void setPartOf(MeasureProcedure *owner) { partOf = owner; }
    // Marks it running (a stop asked before is forgotten) / ended; ended
    // releases the module and emits finished().
    void begin()
    {
        running = true;
        stopAsked = false;
    }
    void end();
    // Calls then after ms (from the event loop), or at once when a stop is
    // requested meanwhile; a newer pause, or the end, cancels an older one.
    // For 0 ms it calls then straight away: call it from a step (a reply's
    // handler), never from start().
    void pause(int ms, std::function<void()> then);
    // Hooks for subclasses: a stop request arrived.
    virtual void stopRequested() {}

private:
    quint8 moduleAddress;
    bool running = false;
    bool stopAsked = false;
    bool claimed = false;
    MeasureProcedure *partOf = nullptr;
    std::function<bool()> stopCondition;
    quint64 pauseId = 0;
    std::function<void()> pending;
};

#endif // MEASUREPROCEDURE_H
