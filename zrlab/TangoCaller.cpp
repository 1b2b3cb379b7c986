/*
 * Runs jobs one after another on a thread of its own, so that the caller's thread does not wait
 * for them. run() queues a job for the worker and post() queues an answer for the thread this
 * object lives in. shutdown() closes both ways, runs one last job and joins the thread.
 */
#include "TangoCaller.h"

#include <tango.h>

#include <QMetaObject>

namespace {

// The reasons Tango gives when the server was not reached or did not answer in time.
bool unanswered(const std::string &reason)
{
    static const char *const reasons[] = {
        "API_DeviceTimedOut",      "API_CorbaException",    "API_CantConnectToDevice", "API_CommunicationFailed",
        "API_ServerNotRunning",    "API_DeviceNotExported", "API_EventTimeout",        "API_CantConnectToDatabase",
        "API_ConnectionFailed",    "API_MissedEvents",
    };
    for (const char *r : reasons) {
        if (reason == r)
            return true;
    }
    return false;
}

} // namespace

TangoCaller::TangoCaller(QObject *parent) : QObject(parent), worker(new QObject)
{
    worker->moveToThread(&thread);
    thread.setObjectName(QStringLiteral("zrlab tango"));
    thread.start();
}

TangoCaller::~TangoCaller()
{
    shutdown({});
}

void TangoCaller::run(std::function<void()> work)
{
    if (closing.load())
        return;
    QMetaObject::invokeMethod(
        worker,
        [this, work = std::move(work)] {
            // Asked again, because shutdown() may have begun while the job waited in the queue;
            // such a job is dropped.
            if (closing.load())
                return;
            try {
                work();
            } catch (...) {
                // A job reports its own failures; nothing may end the thread.
            }
        },
        Qt::QueuedConnection);
}

void TangoCaller::post(std::function<void()> then)
{
    if (closing.load())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, then = std::move(then)] {
            if (!closing.load())
                then();
        },
        Qt::QueuedConnection);
}

void TangoCaller::shutdown(std::function<void()> last)
{
    if (!thread.isRunning())
        return;
    // Set before the last job is queued, so that jobs still waiting fall through and it follows
    // the one in progress. A second call finds the thread stopped and returns above.
    closing.store(true);
    QMetaObject::invokeMethod(
        worker,
        [this, last = std::move(last)] {
            if (last) {
                try {
                    last();
                } catch (...) {
                }
            }
            thread.quit();
        },
        Qt::QueuedConnection);
    thread.wait();
    delete worker;
    worker = nullptr;
}

QString TangoCaller::failureText(const Tango::DevFailed &failure)
{
    const Tango::DevErrorList &errors = failure.errors;
    // All the errors are searched, so a timeout at errors[1] still gives "did not answer";
    // otherwise errors[0] supplies the text.
    for (CORBA::ULong i = 0; i < errors.length(); ++i) {
        if (unanswered(errors[i].reason.in()))
            return QStringLiteral("the server did not answer");
    }
    if (errors.length() == 0)
        return QStringLiteral("refused by the server");
    return QStringLiteral("refused by the server: %1").arg(QString::fromUtf8(errors[0].desc.in()).trimmed());
}
