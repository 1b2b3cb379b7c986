#ifndef TANGOSERVERPROCESS_H
#define TANGOSERVERPROCESS_H

#include <QHostAddress>
#include <QString>
#include <QTemporaryFile>

// zrtango as a process of its own over the simulated unit, without a Tango
// database, on a free loopback Tango port. Like the simulator it is started
// detached, its output going to a file, so that nothing of it joins the
// event loops measured here.
class TangoServerProcess
{
public:
    explicit TangoServerProcess(const QString &program);
    ~TangoServerProcess();
    TangoServerProcess(const TangoServerProcess &) = delete;
    TangoServerProcess &operator=(const TangoServerProcess &) = delete;

    // Returns once the server says it serves, or false with error set.
    bool start(const QHostAddress &unit, quint16 unitPort, QString &error);
    void stop();

    // "127.0.0.1:PORT", where a client without a database finds the devices.
    QString tangoHost() const;
    QString family() const;
    qint64 processId() const { return pid; }

private:
    QByteArray logText() const;

    QString program;
    QTemporaryFile log; // the server's standard output and error
    qint64 pid = 0;
    quint16 tangoPort = 0;
};

#endif // TANGOSERVERPROCESS_H
