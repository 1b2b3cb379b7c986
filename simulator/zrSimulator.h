#ifndef ZRSIMULATOR_H
#define ZRSIMULATOR_H

#include "SimAnswerShaper.h"
#include "SimExchange.h"
#include "SimFaultSet.h"
#include "SimLog.h"
#include "SimModule.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTimer;
class SimConnection;

// The simulator keeps its own tables (port, codes, records, status bits) on
// purpose, apart from transport/ and drivers/: it is the drivers' independent
// oracle. See README.md here.
//
// A control unit on loopback: a TCP service that lists its modules for
// "SYST:DEVL ?\r\n" and passes every frame to the module it is addressed to.
// Faults can be switched on and off at any time, for one module, for every
// module or for the unit's own service; answers already on their way keep
// the faults they were sent with.
class zrSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 9876;
    static const char *const moduleListQuery; // "SYST:DEVL ?"

    explicit zrSimulator(QObject *parent = nullptr);
    ~zrSimulator() override;

    // Adds a module; false (and nothing added) when the address is taken.
    bool addModule(quint8 address, const QString &typeText);
    SimModule *module(quint8 address) const;
    const std::vector<std::unique_ptr<SimModule>> &modules() const { return moduleList; }

    // Seeds the noise of modules added afterwards and, at once, the choice
    // of lost answers and of garbage bytes.
    void setSeed(quint32 seed);
    void setVerbose(bool on) { simLog.setVerbose(on); }

    bool listen(const QHostAddress &address, quint16 port = defaultPort);
    // Stops listening and drops every connection.
    void close();
    QString errorString() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    int connectionCount() const { return static_cast<int>(connections.size()); }
    // The most bytes waiting to be written to any one client; see
    // SimConnection::maxPendingOutput.
    qint64 largestPendingOutput() const;

    // The answer to the module list query: one "<br>"-separated entry per
    // module, or the text set with setModuleListText.
    QString moduleListText() const;
    // Answers the query with this text instead (a null text goes back to the
    // modules' own list). A unit may list what it likes: odd addresses,
    // unknown kinds, malformed entries.
    void setModuleListText(const QString &text) { moduleListOverride = text; }

    // Answer faults of the module at this address (on top of those for every module).
    void setFaults(quint8 address, const SimFaults &faults);
    // Answer faults of every module.
    void setFaults(const SimFaults &faults);
    void setUnitFaults(const SimUnitFaults &faults);
    void setFaultSet(const SimFaultSet &faults);
    // Back to a unit that behaves.
    void clearFaults() { setFaultSet(SimFaultSet()); }
    const SimFaultSet &faults() const { return faultSet; }

    // Writes one frame to every connected client, unasked (a command-0
    // module list, say), behind whatever is queued for it.
    void pushFrame(quint8 address, quint8 command, const QByteArray &data);

    // Splits an incoming stream into text lines and frames; the simulator and
    // the tests share it. Returns the answer bytes for everything complete in
    // buffer and leaves a trailing partial request there. Answer faults that
    // change bytes (silent, drop, length, stale, garbage) show here; those
    // that only change timing (delay, split, list delay) and closing do not:
    // the bytes come back at once, in the order they would be written.
    QByteArray handleIncoming(QByteArray &buffer);

signals:
    // The raw line, line end included.
    void textQueryReceived(const QByteArray &line);
    void frameReceived(quint8 address, quint8 command, const QByteArray &data);
    void clientConnected();

private:
    void acceptConnections();
    // The answer to the request at the front of buffer; nothing while no
    // request there is complete.
    std::optional<SimExchange> takeRequest(QByteArray &buffer);
    SimExchange answerText(const QByteArray &line);
    SimExchange answerFrame(quint8 address, quint8 command, const QByteArray &data);
    void applyUnitFaults();
    void sendToAll(const QByteArray &bytes);
    void pushModuleList();
    void pushGarbage();

    QTcpServer *server;
    QTimer *pushListTimer;
    QTimer *garbageTimer;
    std::vector<std::unique_ptr<SimModule>> moduleList;
    std::vector<SimConnection *> connections;
    quint32 noiseSeed = 1;
    SimLog simLog;
    SimAnswerShaper shaper;
    SimFaultSet faultSet;
    QString moduleListOverride;
};

#endif // ZRSIMULATOR_H
