#ifndef TANGOCALLER_H
#define TANGOCALLER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace Tango {
class DevFailed;
}

// Tango's client calls block (CORBA) for as long as a server takes, up to
// the proxy's timeout: they run here, on a thread of their own, one after
// another in the order they were asked for, never on the GUI thread. Each
// result comes back on this object's thread from its event loop. Event
// callbacks, which arrive on omniORB's and ZMQ's threads, come back the
// same way through post().
//
// The jobs capture what they need by value; a job's continuation runs only
// while its context lives and this caller has not been shut down, so an
// object deleted meanwhile is never touched.
class TangoCaller : public QObject
{
    Q_OBJECT
public:
    explicit TangoCaller(QObject *parent = nullptr);
    // Shuts down (with nothing last) unless shutdown() did.
    ~TangoCaller() override;

    // work on the caller's thread after the jobs before it, then done(its
    // result) here, unless context is gone by then.
    template <typename R>
    void call(QObject *context, std::function<R()> work, std::function<void(R)> done)
    {
        QPointer<QObject> guard(context);
        run([this, guard, work = std::move(work), done = std::move(done)] {
            R result = work();
            post([guard, done, result = std::move(result)] {
                if (guard)
                    done(result);
            });
        });
    }
    // work on the caller's thread, with nothing to report.
    void run(std::function<void()> work);
    // then here, from the event loop; from any thread. Dropped once shut down.
    void post(std::function<void()> then);
    // Drops the jobs not begun, waits for the one running (a proxy's timeout
    // at most), runs last there and ends the thread. Nothing posted runs after.
    void shutdown(std::function<void()> last);
    bool isShutDown() const { return closing.load(); }

    // What a card shows for a failed call: "the server did not answer" for a
    // timeout or a connection that failed, "refused by the server: ..." else.
    static QString failureText(const Tango::DevFailed &failure);

private:
    QThread thread;
    QObject *worker;
    std::atomic<bool> closing{false};
};

#endif // TANGOCALLER_H
