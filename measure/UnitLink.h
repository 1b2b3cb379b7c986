#ifndef UNITLINK_H
#define UNITLINK_H

#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/UnitChannel.h"
#include "measure/UnitReply.h"
#include "modulelist/ModuleKind.h"
#include "modulelist/ModuleListParser.h"
#include "transport/zrUnitService.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVector>

#include <cstring>
#include <memory>
#include <type_traits>

class AbstractDriver;
class QTimer;
class cZr7SdM0Driver;
class cZr7TdM0Driver;

// The link to one control unit: its channel, its module list (read at
// connect, replaced by the lists the unit pushes with command 0) and one
// driver per listed module, all owned here.
//
// Requests are queued and answered by replies (UnitReply), as a Modbus
// client queues its requests: nothing waits in place. Each module has a
// queue of its own with at most one request in flight; modules never wait
// for each other, since the frames' address tells their answers apart on
// the one connection. Within a module, the frames' code tells the answer
// from the rest (AbstractDriver): a request whose code has a late answer
// still expected stays at the head of its module's queue until that answer
// has been dropped or its limit has passed, counted from the request that
// timed out; the other modules go on meanwhile. Each driver's answer timer
// is stopped by its answer, so a stale time-out does nothing.
//
// A lost connection finishes every request waiting or in flight as
// NotConnected and is tried again after 0.5 s, then after pauses that
// double up to 8 s (or a shorter cap, setLongestRetry), until the unit is
// back or close() is called.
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

    using Outcome = UnitOutcome;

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

    // A link to the unit's TCP service.
    UnitLink(const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    // A link over another channel (tests: one in memory).
    explicit UnitLink(std::unique_ptr<UnitChannel> channel, QObject *parent = nullptr);
    ~UnitLink() override;

    // Connects and reads the module list; stateChanged tells the end:
    // Connected, or Lost with errorText when the unit did not answer (the
    // link then keeps trying, as after a loss, until close()).
    void open();
    void close();

    State state() const { return linkState; }
    bool isConnected() const { return linkState == State::Connected; }
    // Why the last attempt failed; empty after a success.
    QString errorText() const { return lastError; }
    // The pause before the attempt that is due while Lost.
    int retryDelayMs() const { return runningPauseMs; }
    // The pause after the n-th failed attempt in a row (n >= 1): 0.5 s,
    // doubling up to capMs (8 s unless given).
    static int pauseAfterFailures(int failures, int capMs = longestRetryMs);
    // The longest pause between attempts, firstRetryMs to longestRetryMs;
    // taken from the next pause on.
    void setLongestRetry(int ms);
    int longestRetry() const { return retryCapMs; }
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

    // The drivers hold the values their modules answered last (identity,
    // parameters); requests go through the link, never straight to them.
    AbstractDriver *driver(quint8 address) const;
    cZr7SdM0Driver *sspd(quint8 address) const;
    cZr7TdM0Driver *temperature(quint8 address) const;

    // Queues one request: command with data to the module, of any kind
    // (Unknown) or of the kind given. An answer of another length than
    // expectedLength (unless anyLength) finishes as BadAnswer. A write that
    // is answered emits written().
    UnitReply *request(quint8 address, quint8 command, const QByteArray &data = QByteArray(),
                       int expectedLength = UnitReply::anyLength, ModuleKind kind = ModuleKind::Unknown,
                       bool write = false);
    // A value or record written with its write code.
    template <class T>
    UnitReply *write(quint8 address, quint8 writeCode, const T &value, ModuleKind kind)
    {
        static_assert(std::is_trivially_copyable<T>::value, "only plain values and records are written");
        static_assert(sizeof(T) <= 255, "a frame carries at most 255 data bytes");
        QByteArray bytes(int(sizeof(T)), Qt::Uninitialized);
        std::memcpy(bytes.data(), &value, sizeof(T));
        return request(address, writeCode, bytes, UnitReply::anyLength, kind, true);
    }

    // The data records; take<ZR7SDM0V1_Data_t>() gives it once Answered.
    UnitReply *readSspd(quint8 address);
    UnitReply *readTemperature(quint8 address);
    UnitReply *writeCurrent(quint8 address, float amperes);
    // As writeCurrent, and a write whose answer went missing counts when the
    // data record read next shows the value as set; up to attempts writes.
    UnitReply *setCurrent(quint8 address, float amperes, int attempts = setCurrentAttempts);
    UnitReply *setShort(quint8 address, bool on);
    // One of the SSPD module's on/off switches (cZr7SdM0Driver codes 23 to 28).
    UnitReply *setSwitch(quint8 address, quint8 switchCode, bool on);
    // The temperature module's sensor commutator.
    UnitReply *setCommutator(quint8 address, bool on);
    // Identity (type, versions, description, identifier) and, of an SSPD
    // module, its parameters, one after another into the driver's holders;
    // ends at the first that is not answered.
    UnitReply *readIdentity(quint8 address);

    // Requests of this module waiting or in flight.
    int pending(quint8 address) const;

    static QString outcomeText(Outcome outcome);

signals:
    void stateChanged(UnitLink::State state);
    // The module list changed; drivers of modules no longer listed are gone,
    // and their requests finished as NoSuchModule.
    void modulesChanged();
    // A write to the module was answered: its slow quantities may have changed.
    void written(quint8 address);

private:
    struct ModuleQueue
    {
        AbstractDriver *driver = nullptr;
        ModuleKind kind = ModuleKind::Unknown;
        QQueue<UnitReply *> waiting;
        UnitReply *inFlight = nullptr;
        // Holds the head back while a late answer with its code may come.
        QTimer *holdTimer = nullptr;
    };

    void attempt();
    void moduleListWaited();
    void setState(State state);
    void transportLost();
    void retryTimeOut();
    void scheduleRetry();
    void framePushed(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    void applyPendingList();
    void applyModuleList(const QVector<ModuleListParser::Entry> &list);
    ModuleQueue *addQueue(quint8 address, ModuleKind kind);
    void removeQueue(quint8 address);
    void failQueue(ModuleQueue &queue, Outcome outcome);
    void failAll(Outcome outcome);
    void pump(quint8 address);
    bool anyInFlight() const;
    void answerData(quint8 address, quint8 command, quint8 dataLength, const quint8 *data);
    void answerMissed(quint8 address, quint8 command);
    void complete(quint8 address, UnitReply *reply);
    void completeDelivered();
    void pumpAfterDelivery(quint8 address);
    static Outcome answeredOutcome(const UnitReply &reply);
    UnitReply *newReply(quint8 address, quint8 command, const QByteArray &data = QByteArray(),
                        int expectedLength = UnitReply::anyLength, bool write = false);
    void setCurrentAttempt(UnitReply *result, float amperes, int attemptsLeft);
    void identityStep(UnitReply *result, int step);

    std::unique_ptr<UnitChannel> channel;
    QTimer *retryTimer;
    QTimer *listTimer;
    State linkState = State::Disconnected;
    int failuresInRow = 0;
    int runningPauseMs = 0;
    int retryCapMs = longestRetryMs;
    QString lastError;
    QVector<ModuleListParser::Entry> entries;
    QMap<quint8, ModuleQueue> queues;
    QVector<quint8> driverOrder;
    bool listPending = false;
    // Replies answered in the arrival being delivered, completed at its end
    // when the channel tells it (deliveriesTold), else from the event loop.
    bool deliveriesTold = false;
    QVector<QPointer<UnitReply>> answeredNow;
    // Modules whose held request may go once the arrival is delivered.
    QVector<quint8> releasedNow;
    QVector<ModuleListParser::Entry> pendingList;
};

#endif // UNITLINK_H
