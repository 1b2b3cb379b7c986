#ifndef UNITPROCESS_H
#define UNITPROCESS_H

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// The simulator executable as a child process, run with -v, and what its
// log says, read as it comes (never by blocking the GUI thread): when it
// listens, when it accepts a connection, when it takes its first frame and
// when it writes an answer. Times are on the clock given to the constructor,
// -1 until seen.
class UnitProcess : public QObject
{
public:
    UnitProcess(const QString &program, const QElapsedTimer &clock) : program(program), clock(clock)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError, this, [this] { readLog(); });
        QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
            if (onFinished)
                onFinished();
        });
    }

    // The process is killed on the way out; nobody hears of it any more.
    ~UnitProcess() override
    {
        onAnswerWritten = nullptr;
        onFinished = nullptr;
        QObject::disconnect(&process, nullptr, this, nullptr);
    }

    void start(const QStringList &arguments)
    {
        listeningAtMs = connectedAtMs = firstFrameAtMs = -1;
        pending.clear();
        process.start(program, QStringList{QStringLiteral("-v")} + arguments);
    }

    void kill() { process.kill(); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    qint64 listeningAtMs = -1;
    qint64 connectedAtMs = -1;
    qint64 firstFrameAtMs = -1;
    // Called for every answer the unit writes, and when the process has ended.
    std::function<void()> onAnswerWritten;
    std::function<void()> onFinished;

private:
    void readLog()
    {
        pending += process.readAllStandardError();
        int end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const qint64 now = clock.elapsed();
            if (line.startsWith("zrsim: listening on") && listeningAtMs < 0)
                listeningAtMs = now;
            else if (line.startsWith("-- connection from") && connectedAtMs < 0)
                connectedAtMs = now;
            // A request frame; the text query is logged with its text.
            else if (line.startsWith("<- ") && !line.contains("SYST:") && firstFrameAtMs < 0)
                firstFrameAtMs = now;
            else if (line.startsWith("-> ") && onAnswerWritten)
                onAnswerWritten();
        }
    }

    const QString program;
    const QElapsedTimer &clock;
    QProcess process;
    QByteArray pending;
};

#endif // UNITPROCESS_H
