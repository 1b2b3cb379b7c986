#include "MeasureTestSupport.h"

#include "LoopbackPort.h"
#include "drivers/cZr7SdM0Driver.h"
#include "transport/zrEventWait.h"

#include <QTimer>
#include <QtTest>

using namespace measuretest;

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
    void secondExchangeInsideAWaitIsRefused();
    void moduleListedAboveByteIsReachedAtItsBusAddress();
    void readTellsWhenItsRequestLeft();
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
    QVERIFY2(link.open(), qPrintable(link.errorText()));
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

    QVERIFY(link.writeCurrent(sspdAddress, 12.5e-6f) == UnitLink::Outcome::Answered);
    ZR7SDM0V1_Data_t record{};
    QDateTime at;
    QVERIFY(link.readSspd(sspdAddress, record, &at) == UnitLink::Outcome::Answered);
    QCOMPARE(record.current, 12.5e-6f);
    QVERIFY(qAbs(at.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
    ZR7TDM0V1_Data_t temp{};
    QVERIFY(link.readTemperature(tempAddress, temp) == UnitLink::Outcome::Answered);
    QVERIFY(link.readTemperature(sspdAddress, temp) == UnitLink::Outcome::NoSuchModule);
}

void UnitLinkTest::pausesGrowToEightSeconds_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("first") << 1 << 500;
    QTest::newRow("second") << 2 << 1000;
    QTest::newRow("fifth") << 5 << 8000;
    QTest::newRow("sixth") << 6 << 8000;
    QTest::newRow("many") << 1000 << 8000;
}

void UnitLinkTest::pausesGrowToEightSeconds()
{
    QFETCH(int, failures);
    QFETCH(int, pauseMs);
    QCOMPARE(UnitLink::pauseAfterFailures(failures), pauseMs);
}

void UnitLinkTest::refusedUnitIsTriedAgainWithGrowingPauses()
{
    const quint16 port = refusingLoopbackPort();
    ZR_LISTEN_OR_SKIP(port != 0, "loopback");
    UnitLink link(QHostAddress(QHostAddress::LocalHost), port);
    QVector<int> pauses;
    QVector<UnitLink::State> states;
    connect(&link, &UnitLink::stateChanged, this, [&](UnitLink::State s) {
        states << s;
        if (s == UnitLink::State::Lost)
            pauses << link.retryDelayMs();
    });
    QVERIFY(!link.open());
    QVERIFY(link.errorText().contains(QStringLiteral("cannot connect")));
    QVERIFY(zrEventWait::until([&] { return pauses.size() >= 3; }, 10000));
    QCOMPARE(pauses.mid(0, 3), (QVector<int>{500, 1000, 2000}));
    QCOMPARE(states.mid(0, 5), (QVector<UnitLink::State>{UnitLink::State::Connecting, UnitLink::State::Lost,
                                                         UnitLink::State::Reconnecting, UnitLink::State::Lost,
                                                         UnitLink::State::Reconnecting}));
    ZR7SDM0V1_Data_t record{};
    QVERIFY(link.readSspd(sspdAddress, record) == UnitLink::Outcome::NotConnected);

    link.close();
    QCOMPARE(link.state(), UnitLink::State::Disconnected);
    zrEventWait::forMs(2 * UnitLink::firstRetryMs);
    QCOMPARE(link.state(), UnitLink::State::Disconnected);
}

void UnitLinkTest::reconnectsWhenTheUnitIsBack()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    const quint16 port = unit.port;
    UnitLink link(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(link.open());
    ZR7SDM0V1_Data_t record{};
    QVERIFY(link.writeCurrent(sspdAddress, 7e-6f) == UnitLink::Outcome::Answered);

    unit.kill();
    QVERIFY(zrEventWait::until([&] { return link.state() != UnitLink::State::Connected; }, 5000));
    // Nothing goes out while the unit is away.
    QVERIFY(link.readSspd(sspdAddress, record) == UnitLink::Outcome::NotConnected);
    zrEventWait::forMs(1200); // at least one failed attempt
    QVERIFY(link.state() != UnitLink::State::Connected);

    ZR_LISTEN_OR_SKIP(unit.start(port), "127.0.0.1");
    QVERIFY(zrEventWait::until([&] { return link.isConnected(); }, 3 * UnitLink::longestRetryMs));
    QVERIFY(link.readSspd(sspdAddress, record) == UnitLink::Outcome::Answered);
    // A restarted unit starts from its power-up state.
    QCOMPARE(record.current, 0.0f);
}

void UnitLinkTest::pushedModuleListReplacesTheDrivers()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    QVERIFY(link.open());
    cZr7SdM0Driver *kept = link.sspd(sspdAddress);
    QSignalSpy changed(&link, &UnitLink::modulesChanged);

    const QString list = QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=5:TYPE=ZR7SDM0V1");
    unit.simulator->pushFrame(0, UnitLink::moduleListPushCode, list.toUtf8());
    QVERIFY(changed.wait(2000));
    QCOMPARE(link.addresses(), (QVector<quint8>{sspdAddress, 5}));
    QCOMPARE(link.sspd(sspdAddress), kept);
    QVERIFY(link.sspd(5));
    QVERIFY(!link.temperature(tempAddress));
}

void UnitLinkTest::secondExchangeInsideAWaitIsRefused()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    QVERIFY(link.open());
    SimFaults slow;
    slow.delayMs = 300;
    unit.simulator->setFaults(sspdAddress, slow);
    QVERIFY(link.writeCurrent(sspdAddress, 4e-6f) == UnitLink::Outcome::Answered);

    int tempFrames = 0;
    connect(unit.simulator.get(), &zrSimulator::frameReceived, this,
            [&](quint8 address, quint8, const QByteArray &) { tempFrames += address == tempAddress; });
    UnitLink::Outcome inner = UnitLink::Outcome::Answered;
    QTimer::singleShot(50, this, [&] {
        ZR7TDM0V1_Data_t temp{};
        inner = link.readTemperature(tempAddress, temp);
    });
    ZR7SDM0V1_Data_t record{};
    QVERIFY(link.readSspd(sspdAddress, record) == UnitLink::Outcome::Answered);
    QVERIFY(inner == UnitLink::Outcome::Busy);
    QCOMPARE(record.current, 4e-6f);
    QCOMPARE(tempFrames, 0);
}

void UnitLinkTest::moduleListedAboveByteIsReachedAtItsBusAddress()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    unit.simulator->setModuleListText(QStringLiteral("SLOT0:ADDR=259:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=3:TYPE=ZR7TDM0V1"));
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    QVERIFY(link.open());
    // 259 and 3 share the bus address; the first entry decides.
    QCOMPARE(link.addresses(), (QVector<quint8>{sspdAddress}));
    QVERIFY(link.isListed(sspdAddress));
    QCOMPARE(link.kindOf(sspdAddress), ModuleKind::Sspd);
    QVERIFY(link.writeCurrent(sspdAddress, 3e-6f) == UnitLink::Outcome::Answered);
    ZR7SDM0V1_Data_t record{};
    QVERIFY(link.readSspd(sspdAddress, record) == UnitLink::Outcome::Answered);
    QCOMPARE(record.current, 3e-6f);
}

// A read after a timed-out one of the same code waits in the driver for
// the late answer; its time is when it left, not when it was asked for.
void UnitLinkTest::readTellsWhenItsRequestLeft()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    UnitLink link(QHostAddress(QHostAddress::LocalHost), unit.port);
    QVERIFY(link.open());
    SimFaults late;
    late.delayMs = AbstractDriver::answerTimeoutMs + 500;
    unit.simulator->setFaults(sspdAddress, late);

    ZR7SDM0V1_Data_t record{};
    QDateTime firstSent;
    QVERIFY(link.readSspd(sspdAddress, record, nullptr, &firstSent) == UnitLink::Outcome::NoAnswer);
    QVERIFY(firstSent.isValid());
    unit.simulator->setFaults(sspdAddress, SimFaults());

    const QDateTime asked = QDateTime::currentDateTimeUtc();
    QDateTime sent;
    QDateTime answered;
    QVERIFY(link.readSspd(sspdAddress, record, &answered, &sent) == UnitLink::Outcome::Answered);
    QVERIFY2(firstSent.msecsTo(sent) >= late.delayMs,
             qPrintable(QStringLiteral("sent %1 ms after the first").arg(firstSent.msecsTo(sent))));
    QVERIFY(asked.msecsTo(sent) > 0);
    QVERIFY(sent <= answered);
}

QTEST_GUILESS_MAIN(UnitLinkTest)
#include "tst_unitlink.moc"
