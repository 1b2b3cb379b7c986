#include "MeasureTestSupport.h"

#include "LoopbackPort.h"
#include "ReplyWait.h"
#include "ScriptedChannel.h"
#include "drivers/cZr7SdM0Driver.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace measuretest;
using zrtest::await;
using zrtest::keep;
using zrtest::ReplyResult;

namespace {

constexpr quint8 firstSspd = 3;
constexpr quint8 secondSspd = 4;
constexpr quint8 thirdSspd = 5;
constexpr quint8 dataCode = cZr7SdM0Driver::codeData;
// Timers and the event loop may add this much to a bound.
constexpr int slackMs = 300;
// How long the link may take to connect to the in-memory unit.
constexpr int connectWaitMs = 5000;

QByteArray recordBytes(float currentA)
{
    ZR7SDM0V1_Data_t record{};
    record.current = currentA;
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}

// A link to an in-memory unit with three SSPD driver modules (3, 4 and 5).
// Each answers its data record with its own address in microamperes as the
// current, unless a test scripts otherwise.
struct MemoryUnit
{
    zrtest::ScriptedChannel *channel = nullptr;
    std::unique_ptr<UnitLink> link;

    MemoryUnit()
    {
        auto owned = std::make_unique<zrtest::ScriptedChannel>(
            QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=4:TYPE=ZR7SDM0V1<br>SLOT2:ADDR=5:TYPE=ZR7SDM0V1"));
        channel = owned.get();
        link = std::make_unique<UnitLink>(std::move(owned));
        // Answers per module: the script sees the address.
        channel->frames.setScript([](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
            if (request.command != dataCode)
                return std::nullopt;
            return QList<zrtest::Frame>{{request.address, dataCode, recordBytes(request.address * 1e-6f)}};
        });
    }

    bool open()
    {
        link->open();
        return QTest::qWaitFor([this] { return link->isConnected(); }, connectWaitMs);
    }

    zrtest::ScriptedInterface &frames() { return channel->frames; }
};

} // namespace

class UnitLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void connectsAndBindsOneDriverPerModule();
    void pausesGrowToEightSeconds_data();
    void pausesGrowToEightSeconds();
    void refusedUnitIsTriedAgainWithGrowingPauses();
    void reconnectsWhenTheUnitIsBack();
    void pushedModuleListReplacesTheDrivers();
    void listPushedDuringAnExchange();
    void moduleListedAboveByteIsReachedAtItsBusAddress();
    void repliesFinishFromTheEventLoop();
    void modulesDoNotWaitForEachOther();
    void requestsOfOneModuleGoOneAtATime();
    void answersAreTakenOnlyForTheirRequest_data();
    void answersAreTakenOnlyForTheirRequest();
    void sameCodeAfterTimeOutIsHeldUntilTheLimit();
    void lateAnswerEndsTheHoldAndIsNeverTaken_data();
    void lateAnswerEndsTheHoldAndIsNeverTaken();
    void lostConnectionFinishesEveryRequest();
    void setCurrentCountsAWriteTheModuleShows();
};

void UnitLinkTest::connectsAndBindsOneDriverPerModule()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    unit.simulator->setModuleListText(
        QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=12:TYPE=ZR7TDM0V1<br>SLOT2:ADDR=3:TYPE=ZR7TDM0V1"
                       "<br>SLOT3:ADDR=20:TYPE=XYZ"));
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    QSignalSpy states(&link, &UnitLink::stateChanged);
    link.open();
    QTRY_VERIFY2_WITH_TIMEOUT(link.isConnected(), qPrintable(link.errorText()), connectWaitMs);
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<UnitLink::State>(), UnitLink::State::Connecting);
    QCOMPARE(states.at(1).at(0).value<UnitLink::State>(), UnitLink::State::Connected);

    // The first entry of an address decides; an unknown kind gets no driver.
    QCOMPARE(link.addresses(), (QVector<quint8>{sspdAddress, tempAddress}));
    QVERIFY(link.sspd(sspdAddress));
    QVERIFY(!link.temperature(sspdAddress));
    QVERIFY(link.temperature(tempAddress));
    QVERIFY(link.isListed(20));
    QVERIFY(!link.driver(20));

    QCOMPARE(await(link.writeCurrent(sspdAddress, 12.5e-6f)).outcome, UnitLink::Outcome::Answered);
    const ReplyResult read = await(link.readSspd(sspdAddress));
    QCOMPARE(read.outcome, UnitLink::Outcome::Answered);
    QCOMPARE(read.as<ZR7SDM0V1_Data_t>().current, 12.5e-6f);
    QVERIFY(read.sentAt.isValid() && read.sentAt <= read.answeredAt);
    QVERIFY(qAbs(read.answeredAt.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
    QCOMPARE(await(link.readTemperature(tempAddress)).outcome, UnitLink::Outcome::Answered);
    QCOMPARE(await(link.readTemperature(sspdAddress)).outcome, UnitLink::Outcome::NoSuchModule);
}

void UnitLinkTest::pausesGrowToEightSeconds_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("capMs");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("first") << 1 << UnitLink::longestRetryMs << 500;
    QTest::newRow("second") << 2 << UnitLink::longestRetryMs << 1000;
    QTest::newRow("fifth") << 5 << UnitLink::longestRetryMs << 8000;
    QTest::newRow("sixth") << 6 << UnitLink::longestRetryMs << 8000;
    QTest::newRow("many") << 1000 << UnitLink::longestRetryMs << 8000;
    // A shorter cap holds the pauses there and never starts the doubling over.
    QTest::newRow("cap 2 s, third") << 3 << 2000 << 2000;
    QTest::newRow("cap 2 s, many") << 1000 << 2000 << 2000;
    QTest::newRow("cap between doublings") << 4 << 3000 << 3000;
    QTest::newRow("cap below the first pause") << 1 << 100 << 500;
    QTest::newRow("cap above 8 s") << 1000 << 60000 << 8000;
}

void UnitLinkTest::pausesGrowToEightSeconds()
{
    QFETCH(int, failures);
    QFETCH(int, capMs);
    QFETCH(int, pauseMs);
    QCOMPARE(UnitLink::pauseAfterFailures(failures, capMs), pauseMs);
}

void UnitLinkTest::refusedUnitIsTriedAgainWithGrowingPauses()
{
    const RefusingPort refusing;
    const quint16 port = refusing.port;
    ZR_LISTEN_OR_SKIP(port != 0, "loopback");
    UnitLink link(QHostAddress(QHostAddress::LocalHost), port);
    QVector<int> pauses;
    QVector<UnitLink::State> states;
    connect(&link, &UnitLink::stateChanged, this, [&](UnitLink::State s) {
        states << s;
        if (s == UnitLink::State::Lost)
            pauses << link.retryDelayMs();
    });
    link.open();
    QTRY_VERIFY_WITH_TIMEOUT(pauses.size() >= 3, 10000);
    QVERIFY(link.errorText().contains(QStringLiteral("cannot connect")));
    QCOMPARE(pauses.mid(0, 3), (QVector<int>{500, 1000, 2000}));
    QCOMPARE(states.mid(0, 5), (QVector<UnitLink::State>{UnitLink::State::Connecting, UnitLink::State::Lost,
                                                         UnitLink::State::Reconnecting, UnitLink::State::Lost,
                                                         UnitLink::State::Reconnecting}));
    QCOMPARE(await(link.readSspd(sspdAddress)).outcome, UnitLink::Outcome::NotConnected);

    link.close();
    QCOMPARE(link.state(), UnitLink::State::Disconnected);
    QTest::qWait(2 * UnitLink::firstRetryMs);
    QCOMPARE(link.state(), UnitLink::State::Disconnected);
}

void UnitLinkTest::reconnectsWhenTheUnitIsBack()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    const quint16 port = unit.port;
    UnitLink link(QHostAddress(QHostAddress::LocalHost), port);
    link.open();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), connectWaitMs);
    QCOMPARE(await(link.writeCurrent(sspdAddress, 7e-6f)).outcome, UnitLink::Outcome::Answered);

    unit.kill();
    QTRY_VERIFY_WITH_TIMEOUT(link.state() != UnitLink::State::Connected, 5000);
    // Nothing goes out while the unit is away.
    QCOMPARE(await(link.readSspd(sspdAddress)).outcome, UnitLink::Outcome::NotConnected);
    QTest::qWait(1200); // at least one failed attempt
    QVERIFY(link.state() != UnitLink::State::Connected);

    ZR_LISTEN_OR_SKIP(unit.start(port), "127.0.0.1");
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 3 * UnitLink::longestRetryMs);
    const ReplyResult read = await(link.readSspd(sspdAddress));
    QCOMPARE(read.outcome, UnitLink::Outcome::Answered);
    // A restarted unit starts from its power-up state.
    QCOMPARE(read.as<ZR7SDM0V1_Data_t>().current, 0.0f);
}

void UnitLinkTest::pushedModuleListReplacesTheDrivers()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    cZr7SdM0Driver *kept = unit.link->sspd(firstSspd);
    QSignalSpy changed(unit.link.get(), &UnitLink::modulesChanged);
    // Module 4 is asked, does not answer, and is gone before its time runs out.
    unit.frames().silence(dataCode);
    unit.frames().setScript(nullptr);
    ReplyResult gone;
    keep(unit.link->readSspd(secondSspd), gone);

    const QString list = QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=7:TYPE=ZR7TDM0V1");
    unit.frames().push(0, UnitLink::moduleListPushCode, list.toUtf8());
    QVERIFY(changed.wait(2000));
    QCOMPARE(unit.link->addresses(), (QVector<quint8>{firstSspd, 7}));
    QCOMPARE(unit.link->sspd(firstSspd), kept);
    QVERIFY(unit.link->temperature(7));
    QVERIFY(!unit.link->driver(secondSspd));
    QTRY_VERIFY(gone.finished);
    QCOMPARE(gone.outcome, UnitLink::Outcome::NoSuchModule);
}

// A list pushed while module 3's exchange is in flight is applied at once,
// not after the exchange; the exchange still ends with its own answer,
// and the new list is the one in force after it.
void UnitLinkTest::listPushedDuringAnExchange()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    // Module 3 answers only when the test hands its answer over.
    unit.frames().setScript([](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.command != dataCode)
            return std::nullopt;
        if (request.address == firstSspd)
            return QList<zrtest::Frame>{};
        return QList<zrtest::Frame>{{request.address, dataCode, recordBytes(request.address * 1e-6f)}};
    });
    ReplyResult inFlight;
    keep(unit.link->readSspd(firstSspd), inFlight);
    QTRY_COMPARE(unit.frames().sent.size(), 1);

    QSignalSpy changed(unit.link.get(), &UnitLink::modulesChanged);
    // 3 stays, now second; 4 and 5 go; 7 comes.
    unit.frames().push(0, UnitLink::moduleListPushCode,
                       QByteArray("SLOT0:ADDR=7:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=3:TYPE=ZR7SDM0V1"));
    QVERIFY(changed.wait(2000));
    QVERIFY(!inFlight.finished);
    QCOMPARE(unit.link->addresses(), (QVector<quint8>{7, firstSspd}));
    QCOMPARE(unit.link->pending(firstSspd), 1);

    unit.frames().receive(firstSspd, dataCode, recordBytes(3e-6f));
    QTRY_VERIFY(inFlight.finished);
    QCOMPARE(inFlight.outcome, UnitLink::Outcome::Answered);
    QCOMPARE(inFlight.as<ZR7SDM0V1_Data_t>().current, 3e-6f);

    // The new list is in force: 7 answers as itself, 4 is no module any more.
    ReplyResult added = await(unit.link->readSspd(7));
    QCOMPARE(added.outcome, UnitLink::Outcome::Answered);
    QCOMPARE(added.as<ZR7SDM0V1_Data_t>().current, 7e-6f);
    QCOMPARE(await(unit.link->readSspd(secondSspd)).outcome, UnitLink::Outcome::NoSuchModule);
}

void UnitLinkTest::moduleListedAboveByteIsReachedAtItsBusAddress()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    unit.simulator->setModuleListText(QStringLiteral("SLOT0:ADDR=259:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=3:TYPE=ZR7TDM0V1"));
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    link.open();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), connectWaitMs);
    // 259 and 3 share the bus address; the first entry decides.
    QCOMPARE(link.addresses(), (QVector<quint8>{sspdAddress}));
    QVERIFY(link.isListed(sspdAddress));
    QCOMPARE(link.kindOf(sspdAddress), ModuleKind::Sspd);
    QCOMPARE(await(link.writeCurrent(sspdAddress, 3e-6f)).outcome, UnitLink::Outcome::Answered);
    QCOMPARE(await(link.readSspd(sspdAddress)).as<ZR7SDM0V1_Data_t>().current, 3e-6f);
}

// A caller connects after the call: no reply may finish inside it, whatever
// its outcome.
void UnitLinkTest::repliesFinishFromTheEventLoop()
{
    MemoryUnit unit;
    UnitReply *early = unit.link->readSspd(firstSspd);
    QVERIFY(!early->isFinished());
    QCOMPARE(await(early).outcome, UnitLink::Outcome::NotConnected);
    QVERIFY(unit.open());
    const std::function<UnitReply *()> asks[] = {
        [&unit] { return unit.link->readSspd(firstSspd); },
        [&unit] { return unit.link->readTemperature(firstSspd); },
        [&unit] { return unit.link->readSspd(99); },
    };
    for (const auto &ask : asks) {
        UnitReply *reply = ask();
        QVERIFY(!reply->isFinished());
        QVERIFY(await(reply).finished);
    }
}

// The case: module 3 is silent, 4 and 5 answer at once and are not
// held behind 3's time-outs.
void UnitLinkTest::modulesDoNotWaitForEachOther()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    unit.frames().setScript([](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.address == firstSspd)
            return QList<zrtest::Frame>{};
        return QList<zrtest::Frame>{{request.address, request.command, recordBytes(request.address * 1e-6f)}};
    });
    ReplyResult silent;
    keep(unit.link->readSspd(firstSspd), silent);
    QElapsedTimer clock;
    clock.start();
    // Several rounds of 4 and 5 while 3's one request waits for its time-out.
    for (int round = 0; round < 3; ++round) {
        const ReplyResult four = await(unit.link->readSspd(secondSspd));
        const ReplyResult five = await(unit.link->readSspd(thirdSspd));
        QCOMPARE(four.outcome, UnitLink::Outcome::Answered);
        QCOMPARE(four.as<ZR7SDM0V1_Data_t>().current, secondSspd * 1e-6f);
        QCOMPARE(five.as<ZR7SDM0V1_Data_t>().current, thirdSspd * 1e-6f);
    }
    QVERIFY(!silent.finished);
    QVERIFY(clock.elapsed() < AbstractDriver::answerTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(silent.finished, AbstractDriver::answerTimeoutMs + slackMs);
    QCOMPARE(silent.outcome, UnitLink::Outcome::NoAnswer);
}

void UnitLinkTest::requestsOfOneModuleGoOneAtATime()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    unit.frames().takeSent();
    ReplyResult first;
    ReplyResult second;
    keep(unit.link->readSspd(firstSspd), first);
    keep(unit.link->writeCurrent(firstSspd, 2e-6f), second);
    QCOMPARE(unit.link->pending(firstSspd), 2);
    // Only the first has left; the second follows its answer.
    QCOMPARE(unit.frames().sent.size(), 1);
    QTRY_VERIFY(second.finished);
    QVERIFY(first.finished);
    QCOMPARE(unit.frames().sent.size(), 2);
    QCOMPARE(unit.frames().sent.at(1).command, quint8(cZr7SdM0Driver::codeSetCurrent));
}

// Frames of the module that answer nothing asked, or of another module, or
// of the wrong size, never become the reply's answer.
void UnitLinkTest::answersAreTakenOnlyForTheirRequest_data()
{
    QTest::addColumn<QList<zrtest::Frame>>("frames");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<float>("currentA");
    const QByteArray mine = recordBytes(1e-6f);
    const QByteArray other = recordBytes(9e-6f);
    QTest::newRow("answer") << QList<zrtest::Frame>{{firstSspd, dataCode, mine}} << int(UnitLink::Outcome::Answered)
                            << 1e-6f;
    QTest::newRow("another code first")
        << QList<zrtest::Frame>{{firstSspd, cZr7SdM0Driver::codeParams, other}, {firstSspd, dataCode, mine}}
        << int(UnitLink::Outcome::Answered) << 1e-6f;
    QTest::newRow("another module first")
        << QList<zrtest::Frame>{{secondSspd, dataCode, other}, {firstSspd, dataCode, mine}}
        << int(UnitLink::Outcome::Answered) << 1e-6f;
    QTest::newRow("repeated in one burst: the last wins")
        << QList<zrtest::Frame>{{firstSspd, dataCode, other}, {firstSspd, dataCode, mine}}
        << int(UnitLink::Outcome::Answered) << 1e-6f;
    QTest::newRow("short record") << QList<zrtest::Frame>{{firstSspd, dataCode, mine.left(15)}}
                                  << int(UnitLink::Outcome::BadAnswer) << 0.0f;
    QTest::newRow("only others") << QList<zrtest::Frame>{{secondSspd, dataCode, other}}
                                 << int(UnitLink::Outcome::NoAnswer) << 0.0f;
}

void UnitLinkTest::answersAreTakenOnlyForTheirRequest()
{
    QFETCH(QList<zrtest::Frame>, frames);
    QFETCH(int, outcome);
    QFETCH(float, currentA);
    MemoryUnit unit;
    QVERIFY(unit.open());
    unit.frames().setScript([frames](const zrtest::Frame &) -> std::optional<QList<zrtest::Frame>> { return frames; });
    const ReplyResult read = await(unit.link->readSspd(firstSspd), AbstractDriver::answerTimeoutMs + 2 * slackMs);
    QVERIFY(read.finished);
    QCOMPARE(int(read.outcome), outcome);
    QCOMPARE(read.as<ZR7SDM0V1_Data_t>().current, currentA);
}

// After a lost answer, the next request with its code waits in the queue
// until 3000 ms after the timed-out request, no longer; other codes and
// other modules go meanwhile.
void UnitLinkTest::sameCodeAfterTimeOutIsHeldUntilTheLimit()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    bool silent = true;
    unit.frames().setScript([&silent](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (silent && request.address == firstSspd && request.command == dataCode)
            return QList<zrtest::Frame>{};
        return QList<zrtest::Frame>{{request.address, request.command, recordBytes(request.address * 1e-6f)}};
    });
    const ReplyResult lost = await(unit.link->readSspd(firstSspd), AbstractDriver::answerTimeoutMs + slackMs);
    QCOMPARE(lost.outcome, UnitLink::Outcome::NoAnswer);
    silent = false;

    // Another code of the same module is not held: its answer cannot be
    // taken for the late one.
    QCOMPARE(await(unit.link->request(firstSspd, cZr7SdM0Driver::codeParams), slackMs).outcome,
             UnitLink::Outcome::Answered);
    ReplyResult held;
    keep(unit.link->readSspd(firstSspd), held);
    // Nor is another module meanwhile.
    QCOMPARE(await(unit.link->readSspd(secondSspd), slackMs).outcome, UnitLink::Outcome::Answered);
    QVERIFY(!held.finished);
    QTRY_VERIFY_WITH_TIMEOUT(held.finished, AbstractDriver::lateAnswerLimitMs);
    QCOMPARE(held.outcome, UnitLink::Outcome::Answered);
    const qint64 afterLost = lost.sentAt.msecsTo(held.sentAt);
    QVERIFY2(afterLost >= AbstractDriver::lateAnswerLimitMs - 1, qPrintable(QString::number(afterLost)));
    QVERIFY2(afterLost <= AbstractDriver::lateAnswerLimitMs + slackMs, qPrintable(QString::number(afterLost)));
}

// The late answer comes after all: it is dropped, and the held request goes
// out at once, with its own answer taken; a unit that repeats the late
// answer in one burst has the copy dropped too, never taken for the request
// that the first copy let go.
void UnitLinkTest::lateAnswerEndsTheHoldAndIsNeverTaken_data()
{
    QTest::addColumn<int>("copies");
    QTest::newRow("once") << 1;
    QTest::newRow("repeated in one burst") << 2;
}

void UnitLinkTest::lateAnswerEndsTheHoldAndIsNeverTaken()
{
    QFETCH(int, copies);
    MemoryUnit unit;
    QVERIFY(unit.open());
    constexpr int lateMs = AbstractDriver::answerTimeoutMs + 500;
    constexpr int answerDelayMs = 50;
    int asked = 0;
    zrtest::ScriptedInterface &frames = unit.frames();
    frames.setScript([&](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.command != dataCode)
            return std::nullopt;
        if (++asked == 1) {
            QTimer::singleShot(lateMs, &frames, [&frames, copies] {
                for (int copy = 0; copy < copies; ++copy)
                    frames.receive(firstSspd, dataCode, recordBytes(66e-6f));
            });
            return QList<zrtest::Frame>{};
        }
        // Its own answer takes a moment, as a module's does.
        QTimer::singleShot(answerDelayMs, &frames, [&frames] { frames.receive(firstSspd, dataCode, recordBytes(1e-6f)); });
        return QList<zrtest::Frame>{};
    });
    const ReplyResult lost = await(unit.link->readSspd(firstSspd));
    QCOMPARE(lost.outcome, UnitLink::Outcome::NoAnswer);
    const ReplyResult next = await(unit.link->readSspd(firstSspd));
    QCOMPARE(next.outcome, UnitLink::Outcome::Answered);
    QCOMPARE(next.as<ZR7SDM0V1_Data_t>().current, 1e-6f);
    const qint64 afterLost = lost.sentAt.msecsTo(next.sentAt);
    QVERIFY2(afterLost >= lateMs && afterLost < AbstractDriver::lateAnswerLimitMs, qPrintable(QString::number(afterLost)));
}

void UnitLinkTest::lostConnectionFinishesEveryRequest()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    unit.frames().setAnswering(false);
    QVector<ReplyResult> results(4);
    keep(unit.link->readSspd(firstSspd), results[0]);
    keep(unit.link->readSspd(firstSspd), results[1]);
    keep(unit.link->readSspd(secondSspd), results[2]);
    keep(unit.link->setCurrent(thirdSspd, 1e-6f), results[3]);
    unit.channel->loseConnection();
    QTRY_VERIFY(std::all_of(results.cbegin(), results.cend(), [](const ReplyResult &r) { return r.finished; }));
    for (const ReplyResult &r : qAsConst(results))
        QCOMPARE(r.outcome, UnitLink::Outcome::NotConnected);
    QCOMPARE(unit.link->state(), UnitLink::State::Lost);
    QCOMPARE(unit.link->pending(firstSspd), 0);
}

// A write whose answer is lost counts once the record shows the value; one
// that the module did not take is tried again, up to three writes.
void UnitLinkTest::setCurrentCountsAWriteTheModuleShows()
{
    MemoryUnit unit;
    QVERIFY(unit.open());
    float setA = 0.0f;
    int writes = 0;
    unit.frames().setScript([&](const zrtest::Frame &request) -> std::optional<QList<zrtest::Frame>> {
        if (request.command == cZr7SdM0Driver::codeSetCurrent) {
            // The second write takes; no write is answered.
            if (++writes == 2)
                setA = floatOf(request.data);
            return QList<zrtest::Frame>{};
        }
        return QList<zrtest::Frame>{{request.address, request.command, recordBytes(setA)}};
    });
    QSignalSpy written(unit.link.get(), &UnitLink::written);
    const ReplyResult set = await(unit.link->setCurrent(firstSspd, 5e-6f), 4 * AbstractDriver::lateAnswerLimitMs);
    QCOMPARE(set.outcome, UnitLink::Outcome::Answered);
    QCOMPARE(writes, 2);
    QCOMPARE(written.size(), 1);

    setA = 0.0f;
    writes = 10; // none takes now
    const ReplyResult never = await(unit.link->setCurrent(firstSspd, 6e-6f), 5 * AbstractDriver::lateAnswerLimitMs);
    QCOMPARE(never.outcome, UnitLink::Outcome::NoAnswer);
    QCOMPARE(writes, 10 + UnitLink::setCurrentAttempts);
}

QTEST_GUILESS_MAIN(UnitLinkTest)
#include "tst_unitlink.moc"
