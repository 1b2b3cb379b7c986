#ifndef SIMULATORPROCESS_H
#define SIMULATORPROCESS_H

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QVector>

#include <utility>

// The simulated control unit as a child process: it answers from its own
// event loop and its own core, so it does not distort what is measured here.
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
    void stop();

    QHostAddress address() const { return listenAddress; }
    quint16 port() const { return listenPort; }

private:
    QString program;
    QProcess process;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
};

#endif // SIMULATORPROCESS_H
