#include "MeasureTestSupport.h"

#include "drivers/cZr7SdM0Driver.h"
#include "measure/Poller.h"
#include "ReplyWait.h"
#include "transport/zrEventWait.h"

#include <QtTest>

using namespace measuretest;

namespace {

constexpr int fastIntervalMs = 100;
constexpr int connectWaitMs = 5000;
// The healthy modules beside a silent one, and how far their rate may stray.
constexpr quint8 healthyFirst = 4;
constexpr quint8 healthySecond = 5;
constexpr double rateTolerance = 0.1;

UnitLink::Outcome writeCurrent(UnitLink &link, float amperes)
{
    return zrtest::await(link.writeCurrent(sspdAddress, amperes)).outcome;
}

struct PolledUnit
{
    SimUnit unit;
    std::unique_ptr<UnitLink> link;
    std::unique_ptr<Poller> poller;
    QVector<qint64> sspdTimesMs;   // module 3's, on the poller's clock
    QVector<float> sspdCurrents;
    QMap<quint8, QVector<qint64>> timesMs; // every module's
    int tempSamples = 0;

    // More SSPD driver modules beside 3 and 12, when asked.
    bool start(const QVector<quint8> &moreSspd = {}, int intervalMs = fastIntervalMs)
    {
        if (!unit.start())
            return false;
        for (const quint8 address : moreSspd) {
            if (!unit.simulator->addModule(address, QStringLiteral("ZR7SDM0V1")))
                return false;
        }
        link = std::make_unique<UnitLink>(QHostAddress(QHostAddress::LocalHost), unit.port);
        link->open();
        if (!QTest::qWaitFor([this] { return link->isConnected(); }, connectWaitMs))
            return false;
        poller = std::make_unique<Poller>(*link);
        poller->setInterval(intervalMs);
        QObject::connect(poller.get(), &Poller::sspdSampled, poller.get(),
                         [this](quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &r) {
                             timesMs[address] << poller->elapsedMs();
                             if (address != sspdAddress)
                                 return;
                             sspdTimesMs << poller->elapsedMs();
                             sspdCurrents << r.current;
                         });
        QObject::connect(poller.get(), &Poller::temperatureSampled, poller.get(),
                         [this](quint8, const QDateTime &, const ZR7TDM0V1_Data_t &) { ++tempSamples; });
        poller->start();
        return true;
    }
};

} // namespace

class PollerTest : public QObject
{
    Q_OBJECT

private slots:
    void everyModuleAtItsInterval();
    void silentModuleGoesStaleOthersGoOn();
    void staleAfterTwoIntervalsExactly();
    void silentModuleDelaysNoOther();
    void lateAnswersAreNoSamples();
    void noSampleWhileStaleAfterAnUnansweredIdentity();
    void slowQuantitiesAtConnectAndAfterAWrite();
    void resumesWhenTheUnitIsBack();
    void moduleSwappedWhileAwayIsReadAnew();
    void listPushedDuringAPoll();
};

void PollerTest::everyModuleAtItsInterval()
{
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start(), "127.0.0.1");
    zrEventWait::forMs(20 * fastIntervalMs);
    // About twenty each; the first round also reads identity and parameters.
    QVERIFY2(p.sspdTimesMs.size() >= 15 && p.sspdTimesMs.size() <= 22, qPrintable(QString::number(p.sspdTimesMs.size())));
    QVERIFY(p.tempSamples >= 15 && p.tempSamples <= 22);
    QVERIFY(!p.poller->isStale(sspdAddress));
    QVERIFY(!p.poller->isStale(tempAddress));
    QCOMPARE(p.poller->timeouts(sspdAddress), 0);
}

void PollerTest::silentModuleGoesStaleOthersGoOn()
{
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start(), "127.0.0.1");
    zrEventWait::forMs(3 * fastIntervalMs);
    QSignalSpy stale(p.poller.get(), &Poller::staleChanged);
    SimFaults silent;
    silent.silent = true;
    p.unit.simulator->setFaults(sspdAddress, silent);
    const int tempBefore = p.tempSamples;
    const int sspdBefore = p.sspdTimesMs.size();

    zrEventWait::forMs(4000);
    QVERIFY(p.poller->isStale(sspdAddress));
    QVERIFY(p.poller->timeouts(sspdAddress) >= 1);
    // A silent module is asked again only once its late answer can no longer come.
    QVERIFY(p.poller->timeouts(sspdAddress) <= 2);
    QCOMPARE(p.sspdTimesMs.size(), sspdBefore);
    // The temperature module is read at its interval all along.
    QVERIFY2(p.tempSamples - tempBefore >= 30, qPrintable(QString::number(p.tempSamples - tempBefore)));
    QVERIFY(std::any_of(stale.cbegin(), stale.cend(), [](const QList<QVariant> &args) {
        return args.at(0).toInt() == sspdAddress && args.at(1).toBool();
    }));

    p.unit.simulator->clearFaults();
    QVERIFY(zrEventWait::until([&] { return !p.poller->isStale(sspdAddress); }, 2 * AbstractDriver::lateAnswerLimitMs));
    QVERIFY(p.sspdTimesMs.size() > sspdBefore);
}

// Stale once two intervals have passed since the last answer: not after
// one, and not only at the next look an interval later.
void PollerTest::staleAfterTwoIntervalsExactly()
{
    // Long enough that a loaded machine's late timer stays well inside the
    // half interval that tells a timer for the moment from the next poll's look.
    constexpr int intervalMs = 1000;
    // A timer fires a little late, never early.
    constexpr int lateMs = intervalMs / 4;
    constexpr int answersBefore = 3;
    // The answers come half an interval after their requests: the moment
    // two intervals after the last one falls between two polls, where only
    // a timer set for it finds it.
    constexpr int answerDelayMs = intervalMs / 2;
    MemorySspds unit({sspdAddress});
    zrtest::ScriptedInterface &frames = unit.channel->frames;
    frames.setAnswer(cZr7SdM0Driver::codeParams, QByteArray(int(sizeof(ZR7SDM0V1_Param_t)), '\0'));
    bool silent = false;
    frames.setScript([&frames, &silent](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.command != cZr7SdM0Driver::codeData)
            return std::nullopt;
        if (!silent) {
            QTimer::singleShot(answerDelayMs, &frames, [&frames, address = request.address] {
                frames.receive(address, cZr7SdM0Driver::codeData, QByteArray(int(sizeof(ZR7SDM0V1_Data_t)), '\0'));
            });
        }
        return QList<zrtest::Frame>{};
    });
    QVERIFY(unit.open());
    Poller poller(*unit.link);
    poller.setInterval(intervalMs);
    int answers = 0;
    connect(&poller, &Poller::sspdSampled, this, [&answers] { ++answers; });
    qint64 silentForMs = -1;
    connect(&poller, &Poller::staleChanged, this, [&](quint8 address, bool stale) {
        if (stale && silentForMs < 0)
            silentForMs = poller.elapsedMs() - poller.status(address).lastAnswerMs;
    });
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(answers >= answersBefore, 10 * intervalMs);
    silent = true;
    QTRY_VERIFY_WITH_TIMEOUT(silentForMs >= 0, 10 * intervalMs);
    QVERIFY2(silentForMs >= 2 * intervalMs && silentForMs < 2 * intervalMs + lateMs,
             qPrintable(QStringLiteral("stale after %1 ms without an answer, the interval is %2 ms")
                            .arg(silentForMs)
                            .arg(intervalMs)));
}

// Module 3 never answers; 4 and 5 are read at the set interval all the same.
void PollerTest::silentModuleDelaysNoOther()
{
    constexpr int intervalMs = 500;
    constexpr int rounds = 12;
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start({healthyFirst, healthySecond}, intervalMs), "127.0.0.1");
    SimFaults silent;
    silent.silent = true;
    p.unit.simulator->setFaults(sspdAddress, silent);
    // Each refresh (a log row, say) comes with a new reading of both healthy modules.
    QVector<QPair<int, int>> atRefresh;
    connect(p.poller.get(), &Poller::refreshed, this, [&p, &atRefresh] {
        atRefresh.append({p.timesMs[healthyFirst].size(), p.timesMs[healthySecond].size()});
    });
    QTRY_VERIFY_WITH_TIMEOUT(p.timesMs[healthyFirst].size() >= rounds + 1 && p.timesMs[healthySecond].size() >= rounds + 1,
                             2 * rounds * intervalMs);
    for (const quint8 address : {healthyFirst, healthySecond}) {
        const QVector<qint64> times = p.timesMs[address];
        const double meanGapMs = double(times.at(rounds) - times.at(0)) / rounds;
        QVERIFY2(qAbs(meanGapMs - intervalMs) <= rateTolerance * intervalMs,
                 qPrintable(QStringLiteral("module %1 every %2 ms").arg(address).arg(meanGapMs)));
        QVERIFY(!p.poller->isStale(address));
    }
    QVERIFY(p.poller->isStale(sspdAddress));
    QVERIFY(p.sspdTimesMs.isEmpty());
    QVERIFY(atRefresh.size() >= rounds - 1);
    for (int i = 1; i < atRefresh.size(); ++i) {
        QVERIFY2(atRefresh.at(i).first > atRefresh.at(i - 1).first && atRefresh.at(i).second > atRefresh.at(i - 1).second,
                 qPrintable(QStringLiteral("refresh %1 without a new reading").arg(i)));
    }
}

void PollerTest::lateAnswersAreNoSamples()
{
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start(), "127.0.0.1");
    zrEventWait::forMs(3 * fastIntervalMs);
    QCOMPARE(writeCurrent(*p.link, 2e-6f), UnitLink::Outcome::Answered);
    zrEventWait::forMs(3 * fastIntervalMs);
    const int before = p.sspdTimesMs.size();

    // Every answer after the time-out: each one must be dropped, never taken
    // for a later request.
    SimFaults late;
    late.delayMs = AbstractDriver::answerTimeoutMs + 100;
    p.unit.simulator->setFaults(sspdAddress, late);
    zrEventWait::forMs(3500);
    QCOMPARE(p.sspdTimesMs.size(), before);
    QVERIFY(p.poller->timeouts(sspdAddress) >= 1);

    p.unit.simulator->clearFaults();
    // Wait for every expectation of the late answers to pass.
    zrEventWait::forMs(AbstractDriver::lateAnswerLimitMs);
    QCOMPARE(writeCurrent(*p.link, 6e-6f), UnitLink::Outcome::Answered);
    const int afterWrite = p.sspdTimesMs.size();
    QVERIFY(zrEventWait::until([&] { return p.sspdTimesMs.size() >= afterWrite + 3; }, 5000));
    for (int i = afterWrite; i < p.sspdTimesMs.size(); ++i)
        QCOMPARE(p.sspdCurrents.at(i), 6e-6f);
}

// After a write the module's identity is read again before its next reading
// is handed on. When the module falls silent just then, that reading must not
// come once the module was told stale: whoever listens would take it for the
// module answering again, and show the old reading as fresh from then on.
void PollerTest::noSampleWhileStaleAfterAnUnansweredIdentity()
{
    // Two intervals end long before the identity read's time-out.
    constexpr int intervalMs = 100;
    MemorySspds unit({sspdAddress});
    enum class Phase { Answering, WriteSeen, Silent } phase = Phase::Answering;
    int dataAsked = 0; // data requests since the module fell silent, the answered one included
    unit.lose = [&phase, &dataAsked](const zrtest::Frame &request) {
        if (phase == Phase::Answering) {
            if (request.command == cZr7SdM0Driver::codeSetCurrent)
                phase = Phase::WriteSeen;
            return false;
        }
        if (request.command == cZr7SdM0Driver::codeData)
            ++dataAsked;
        // The first reading after the write is answered; nothing after it is.
        if (phase == Phase::WriteSeen && request.command == cZr7SdM0Driver::codeData) {
            phase = Phase::Silent;
            return false;
        }
        return phase == Phase::Silent;
    };
    QVERIFY(unit.open());
    Poller poller(*unit.link);
    poller.setInterval(intervalMs);
    bool stale = false;
    int samples = 0;
    int samplesWhileStale = 0;
    connect(&poller, &Poller::staleChanged, this, [&stale](quint8, bool s) { stale = s; });
    connect(&poller, &Poller::sspdSampled, this, [&] {
        ++samples;
        if (stale)
            ++samplesWhileStale;
    });
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(samples >= 2, 20 * intervalMs);
    QCOMPARE(zrtest::await(unit.link->writeCurrent(sspdAddress, 1e-6f)).outcome, UnitLink::Outcome::Answered);
    QTRY_VERIFY_WITH_TIMEOUT(stale, 20 * intervalMs);
    // The module is read again only once the identity read has ended.
    QTRY_VERIFY_WITH_TIMEOUT(dataAsked >= 2, 4 * AbstractDriver::answerTimeoutMs);
    QCOMPARE(samplesWhileStale, 0);
    QVERIFY(stale);
}

void PollerTest::slowQuantitiesAtConnectAndAfterAWrite()
{
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start(), "127.0.0.1");
    QSignalSpy slow(p.poller.get(), &Poller::slowQuantitiesRead);
    QVERIFY(zrEventWait::until([&] { return slow.size() >= 2; }, 2000));
    zrEventWait::forMs(5 * fastIntervalMs);
    QCOMPARE(slow.size(), 2); // once each
    QCOMPARE(writeCurrent(*p.link, 1e-6f), UnitLink::Outcome::Answered);
    QVERIFY(zrEventWait::until([&] { return slow.size() >= 3; }, 2000));
    QCOMPARE(slow.last().at(0).toInt(), int(sspdAddress));
    QCOMPARE(p.link->sspd(sspdAddress)->getDeviceType()->value(), QStringLiteral("ZR7SD"));
}

void PollerTest::resumesWhenTheUnitIsBack()
{
    PolledUnit p;
    ZR_LISTEN_OR_SKIP(p.start(), "127.0.0.1");
    const quint16 port = p.unit.port;
    zrEventWait::forMs(3 * fastIntervalMs);
    p.unit.kill();
    QVERIFY(zrEventWait::until([&] { return p.poller->isStale(sspdAddress) && p.poller->isStale(tempAddress); }, 3000));
    const int before = p.sspdTimesMs.size();
    QSignalSpy slow(p.poller.get(), &Poller::slowQuantitiesRead);
    ZR_LISTEN_OR_SKIP(p.unit.start(port), "127.0.0.1");
    QVERIFY(zrEventWait::until([&] { return p.sspdTimesMs.size() > before + 2; }, 3 * UnitLink::longestRetryMs));
    QVERIFY(zrEventWait::until([&] { return !p.poller->isStale(sspdAddress); }, 2000));
    // The unit may have been restarted, or a module swapped: identities are read anew.
    QTRY_VERIFY(std::any_of(slow.cbegin(), slow.cend(),
                            [](const QList<QVariant> &args) { return args.at(0).toInt() == sspdAddress; }));
}

// The connection drops and a module with another identifier and other
// parameters is plugged in meanwhile: once the unit is back, the driver
// holds the new module's, not the old one's.
void PollerTest::moduleSwappedWhileAwayIsReadAnew()
{
    MemorySspds unit({sspdAddress});
    zrtest::ScriptedInterface &frames = unit.channel->frames;
    const auto plugIn = [&frames](char id, float cmpLevel) {
        frames.setAnswer(AbstractDriver::codeUdid, QByteArray(int(sizeof(UDID_t)), id));
        ZR7SDM0V1_Param_t params{};
        params.cmpReferenceLevel = cmpLevel;
        params.autoResetAlarmsCounts = id;
        frames.setAnswer(cZr7SdM0Driver::codeParams, QByteArray(reinterpret_cast<const char *>(&params), sizeof params));
    };
    plugIn('\x11', 0.5f);
    QVERIFY(unit.open());
    Poller poller(*unit.link);
    poller.setInterval(fastIntervalMs);
    QSignalSpy slow(&poller, &Poller::slowQuantitiesRead);
    poller.start();
    cZr7SdM0Driver *driver = unit.link->sspd(sspdAddress);
    QVERIFY(slow.wait(connectWaitMs));
    QCOMPARE(driver->getUDID()->value().bytes[0], quint8(0x11));
    QCOMPARE(driver->deviceParams()->value().cmpReferenceLevel, 0.5f);

    unit.channel->loseConnection();
    QTRY_VERIFY(!unit.link->isConnected());
    plugIn('\x22', 1.25f);
    slow.clear();
    QTRY_VERIFY_WITH_TIMEOUT(unit.link->isConnected(), connectWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!slow.isEmpty(), connectWaitMs);
    QCOMPARE(unit.link->sspd(sspdAddress), driver);
    QCOMPARE(driver->getUDID()->value().bytes[0], quint8(0x22));
    QCOMPARE(driver->deviceParams()->value().cmpReferenceLevel, 1.25f);
    QCOMPARE(driver->deviceParams()->value().autoResetAlarmsCounts, 0x22);
}

// A module list pushed while module 3's poll is in flight: 3 stays, and
// the answer of that exchange is its next sample; 4 goes and gives none
// after the push; 7 comes and is polled.
void PollerTest::listPushedDuringAPoll()
{
    constexpr quint8 added = 7;
    constexpr float heldCurrent = 33e-6f;
    MemorySspds unit({sspdAddress, healthyFirst});
    zrtest::ScriptedInterface &frames = unit.channel->frames;
    frames.setAnswer(cZr7SdM0Driver::codeParams, QByteArray(int(sizeof(ZR7SDM0V1_Param_t)), '\0'));
    // Each module reads its address in microamperes; 3's first poll waits for the test.
    int held = 0;
    frames.setScript([&held](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.command != cZr7SdM0Driver::codeData)
            return std::nullopt;
        if (request.address == sspdAddress && held++ == 0)
            return QList<zrtest::Frame>{};
        ZR7SDM0V1_Data_t record{};
        record.current = request.address * 1e-6f;
        return QList<zrtest::Frame>{{request.address, request.command, zrtest::bytesOf(record)}};
    });
    QVERIFY(unit.open());
    Poller poller(*unit.link);
    poller.setInterval(fastIntervalMs);
    QMap<quint8, QVector<float>> currents;
    connect(&poller, &Poller::sspdSampled, this,
            [&currents](quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &r) { currents[address] << r.current; });
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(held == 1 && !currents.value(healthyFirst).isEmpty(), connectWaitMs);

    unit.pushList({added, sspdAddress});
    QTRY_COMPARE(poller.addresses(), (QVector<quint8>{added, sspdAddress}));
    const int goneSamples = currents.value(healthyFirst).size();
    QVERIFY(currents.value(sspdAddress).isEmpty());
    frames.receive(sspdAddress, cZr7SdM0Driver::codeData, zrtest::bytesOf([] {
                       ZR7SDM0V1_Data_t record{};
                       record.current = heldCurrent;
                       return record;
                   }()));
    QTRY_VERIFY_WITH_TIMEOUT(currents.value(sspdAddress).size() >= 3 && currents.value(added).size() >= 3,
                             connectWaitMs);
    QCOMPARE(currents.value(sspdAddress).first(), heldCurrent);
    QCOMPARE(currents.value(sspdAddress).last(), float(sspdAddress) * 1e-6f);
    QCOMPARE(currents.value(healthyFirst).size(), goneSamples);
    QVERIFY(!poller.isStale(sspdAddress));
    QVERIFY(!poller.isStale(added));
}

QTEST_GUILESS_MAIN(PollerTest)
#include "tst_poller.moc"
