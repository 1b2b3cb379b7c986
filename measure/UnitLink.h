#ifndef UNITLINK_H
#define UNITLINK_H

#include "modulelist/ModuleKind.h"
#include "modulelist/ModuleListParser.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "transport/zrUnitService.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class AbstractDriver;
class QTimer;
class cZr7SdM0Driver;
class cZr7TdM0Driver;
class zrTcpSocketIOInterface;

// The link to one control unit: its transport, its module list (read at
// connect, replaced by the lists the unit pushes with command 0) and one
// driver per listed module, all owned here.
//
// Every request on the connection goes through exchange(), one at a time:
// a send empties the transport's receive buffer, so a second request sent
// while the first is unanswered would lose that answer. The drivers wait for
// answers in place, processing events, so a timer can fire inside a running
// exchange; a request started there is refused with Busy rather than sent.
//
// A lost connection is tried again after 0.5 s, then after pauses that
// double up to 8 s, until the unit is back or close() is called.
class UnitLink : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Disconnected, // not opened, or closed
        Connecting,   // the first attempt
        Connected,
        Lost,         // waiting for the next attempt
        Reconnecting, // an attempt after a loss
    };
    Q_ENUM(State)

    enum class Outcome {
        Answered,
        NoAnswer,     // timed out, or the connection went meanwhile
        BadAnswer,    // answered with a record of the wrong size
        Busy,         // another exchange is running
        NotConnected,
        NoSuchModule, // not listed, or not of the kind asked for
    };

    // The unit answers the module list query within this time; the answer
    // has no end marker, so the query always waits this long.
    static constexpr int moduleListWaitMs = zrUnitService::moduleListWaitMs;
    static constexpr int firstRetryMs = 500;
    static constexpr int longestRetryMs = 8000;
    // The unit sends its module list unasked with this command code.
    static constexpr quint8 moduleListPushCode = zrUnitService::moduleListCommand;
    // The unit's TCP service listens here unless configured otherwise.
    static constexpr quint16 defaultPort = zrUnitService::port;
    static constexpr int setCurrentAttempts = 3;

    UnitLink(const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    ~UnitLink() override;

    // Connects and reads the module list: true when the unit answered. On
    // failure the link keeps trying, as after a loss, until close().
    bool open();
    void close();

    State state() const { return linkState; }
    bool isConnected() const { return linkState == State::Connected; }
    // Why the last attempt failed; empty after a success.
    QString errorText() const { return lastError; }
    // The pause before the attempt that is due while Lost.
    int retryDelayMs() const { return runningPauseMs; }
    // The pause after the n-th failed attempt in a row (n >= 1): 0.5 s, doubling up to 8 s.
    static int pauseAfterFailures(int failures);
    // "127.0.0.1:9876", for messages.
    QString unitText() const;

    QVector<ModuleListParser::Entry> modules() const { return entries; }
    // Addresses are bus addresses: a module listed above 255 is reached at
    // its number's low 8 bits, as the panel reaches it.
    // The kind of the first listed entry with this address; Unknown when
    // the unit does not list it.
    ModuleKind kindOf(quint8 address) const;
    bool isListed(quint8 address) const;
    // The addresses with a driver, in list order.
    QVector<quint8> addresses() const { return driverOrder; }

    AbstractDriver *driver(quint8 address) const;
    cZr7SdM0Driver *sspd(quint8 address) const;
    cZr7TdM0Driver *temperature(quint8 address) const;
    zrTcpSocketIOInterface *transport() const { return tcp; }

    bool isBusy() const { return exchangeRunning; }

    // One request and its answer: send() issues the request on driver.
    Outcome exchange(AbstractDriver *driver, const std::function<void()> &send);
    // Several exchanges that belong together (an identity read): body runs
    // with the link held and says whether every answer came.
    Outcome transaction(const std::function<bool()> &body);

    // The data record; answeredAt (UTC) is when its answer was taken. sentAt
    // (UTC) is when the request went out, after any wait of the driver for a
    // late answer of the same code; it is set whenever the request was sent,
    // answered or not, and left alone otherwise.
    Outcome readSspd(quint8 address, ZR7SDM0V1_Data_t &record, QDateTime *answeredAt = nullptr,
                     QDateTime *sentAt = nullptr);
    Outcome readTemperature(quint8 address, ZR7TDM0V1_Data_t &record, QDateTime *answeredAt = nullptr,
                            QDateTime *sentAt = nullptr);
    Outcome writeCurrent(quint8 address, float amperes);
    // As writeCurrent, and a write whose answer went missing counts when the
    // data record read next shows the value as set; up to attempts writes.
    Outcome setCurrent(quint8 address, float amperes, int attempts = setCurrentAttempts);
    Outcome setShort(quint8 address, bool on);

    static QString outcomeText(Outcome outcome);

signals:
    void stateChanged(UnitLink::State state);
    // The module list changed; drivers of modules no longer listed are gone.
    void modulesChanged();
    // A write to the module was answered: its slow quantities may have changed.
    void written(quint8 address);

private:
    bool attempt();
    void setState(State state);
    void transportLost();
    void retryTimeOut();
    void scheduleRetry();
    void framePushed(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    void applyModuleList(const QVector<ModuleListParser::Entry> &list);
    void applyPendingList();
    template <class Driver>
    Driver *driverOfKind(quint8 address, ModuleKind kind) const;

    QHostAddress hostAddress;
    quint16 hostPort;
    zrTcpSocketIOInterface *tcp;
    QTimer *retryTimer;
    State linkState = State::Disconnected;
    int failuresInRow = 0;
    int runningPauseMs = 0;
    QString lastError;
    QVector<ModuleListParser::Entry> entries;
    QMap<quint8, AbstractDriver *> driverMap;
    QMap<quint8, ModuleKind> driverKinds;
    QVector<quint8> driverOrder;
    bool exchangeRunning = false;
    bool listPending = false;
    QVector<ModuleListParser::Entry> pendingList;
};

#endif // UNITLINK_H
