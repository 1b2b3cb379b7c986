#ifndef SIMULATORPROCESS_H
#define SIMULATORPROCESS_H

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVector>

#include <utility>

// The simulated control unit as a process of its own: it answers from its own
// event loop and its own core, so it does not distort what is measured here.
// It is started detached, its output going to a file: a child's pipes and
// exit notifier would add descriptors to every round of this process's event
// loop, a cost the panel never has and the raw client never pays.
class SimulatorProcess
{
public:
    using Module = std::pair<int, QString>; // bus address, type text

    explicit SimulatorProcess(const QString &program);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts it on port 9876 (the one port the main dialog knows) of the
    // first free loopback address of a small range, so that test runs and
    // other simulators on the machine are left alone.
    bool start(const QVector<Module> &modules, QString &error);
    // Further options for the simulator (faults, say), given before start.
    void setExtraArguments(const QStringList &arguments) { extraArguments = arguments; }
    void stop();

    QHostAddress address() const { return listenAddress; }
    quint16 port() const { return listenPort; }

private:
    QByteArray logText() const;
    bool running() const;

    QString program;
    QStringList extraArguments;
    QTemporaryFile log; // the simulator's standard error
    qint64 pid = 0;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
};

#endif // SIMULATORPROCESS_H
