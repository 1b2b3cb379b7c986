// The workbench's windows through zrtango, end to end: the simulated unit in
// this process, zrtango in its own, the windows offscreen here on
// TangoSources, and other clients in processes of their own (PyTango, and
// this executable again as a workbench that is killed mid-sweep).

#include "LabTestSupport.h"
#include "SimSspdModule.h"
#include "SimTempModule.h"
#include "TangoPeers.h"
#include "zrlab/LabRamp.h"
#include "zrlab/LabWindow.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepWindow.h"
#include "zrlab/TangoSource.h"
#include "zrlab/TangoSweep.h"
#include "zrlab/TempCard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace tangotest;

namespace {

// Slow enough for another client to act while a ramp runs (0.5 uA steps):
// 12 uA take 3 s.
constexpr double slowRateUaPerS = 4.0;
const QString sweepChildArgument = QStringLiteral("--sweep-child");
// What the child says once its sweep has measured a point.
const QByteArray childPointLine = "point";
// The child's sweep: from the bias it finds (startUa) up through these points and back.
constexpr double childStartUa = 2.0;
constexpr double childFromUa = 3.0;
constexpr double childToUa = 9.0;
constexpr int childPoints = 7;
// The sweep compared with the direct link's: up the slope onto the plateau,
// where a point taken for its neighbour differs far beyond the noise, and
// short of the critical current, superconducting all the way.
constexpr double compareToUa = 18.0;
constexpr double compareStepUa = 3.0;
constexpr int comparePoints = 7;
constexpr int compareSamples = 2;
// The simulator's noise is a sum of four uniforms: never beyond this many
// standard deviations, so neither is the mean of a point's readings.
constexpr double noiseBoundSigmas = 3.4641016151377544; // 2 sqrt(3)
constexpr double superconductingNoiseV = 0.5e-6;
// A count reading is rounded to a whole count.
constexpr double countRounding = 0.5;
constexpr double microamperesPerAmpere = 1e6;

QString labelText(QWidget *widget, const char *name)
{
    auto *label = widget->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

QString rampBy(qint64 pid)
{
    return QStringLiteral("a ramp by 127.0.0.1 (pid %1)").arg(pid);
}

QString sweepBy(qint64 pid)
{
    return QStringLiteral("a sweep by 127.0.0.1 (pid %1)").arg(pid);
}

QString deviceUrl(const Server &server)
{
    return QStringLiteral("tango://127.0.0.1:%1/zr/%2/sspd%3#dbase=no").arg(server.tangoPort).arg(family).arg(sspdAddress);
}

BiasSweep::Settings shortSweep(BiasSweep::Settings s)
{
    s.fromUa = 0.0;
    s.toUa = compareToUa;
    s.stepUa = compareStepUa;
    s.back = false;
    s.settleMs = 20;
    s.samples = compareSamples;
    s.sampleIntervalMs = 0;
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    s.returnUa.reset();
    return s;
}

// SweepResult and the six point spectra: what every zrtango serves.
// The child: a workbench of its own that starts a sweep and says so at its
// first point, to be killed there.
int sweepChild(const QString &url)
{
    QString error;
    const std::optional<TangoSource::Target> target = TangoSource::parseUrl(url, error);
    if (!target) {
        std::fprintf(stderr, "sweep child: %s\n", qPrintable(error));
        return 2;
    }
    TangoSource source(*target);
    LabSweep *sweep = nullptr;
    QObject::connect(&source, &TangoSource::moduleUpdated, &source, [&source, &sweep](quint8 address) {
        if (sweep || address != sspdAddress || !source.status(address).haveReading
            || source.deviceState(address) != TangoSource::DeviceState::On)
            return;
        sweep = source.newSweep(address, &source);
        QObject::connect(sweep, &LabSweep::pointMeasured, &source, [](const BiasSweep::Point &p) {
            std::printf("%s %d\n", childPointLine.constData(), p.index);
            std::fflush(stdout);
        });
        QObject::connect(sweep, &LabSweep::finished, &source, [sweep] {
            std::fprintf(stderr, "sweep child: the sweep ended before the kill: %s\n", qPrintable(sweep->errorText()));
            QCoreApplication::exit(3);
        });
        BiasSweep::Settings s;
        s.fromUa = childFromUa;
        s.toUa = childToUa;
        s.stepUa = 1.0;
        s.settleMs = 200;
        s.samples = 2;
        s.sampleIntervalMs = 50;
        sweep->start(s);
    });
    source.open();
    return QCoreApplication::exec();
}

} // namespace

class TestLabTangoWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void windowShowsTheModulesThroughTango();
    void secondWorkbenchSeesTheRamp();
    void oneHolderAcrossProcesses();
    void sweepGivesTheDirectLinksPoints();
    void killedClientLeavesTheSweepRunning();

private:
    std::unique_ptr<LabWindow> openWindow();
    // The window's SSPD card with a reading, its settings key read and nobody holding it.
    SspdCard *readyCard(LabWindow &window);
    bool rampWatcher(double ua);
    double watcherUa() const { return double(watcher->status(sspdAddress).sspd.current) * microamperesPerAmpere; }

    Server server;
    // This process's own view of the device, for the cases' starts and ends.
    std::unique_ptr<TangoSource> watcher;
    PyTangoClient other;
};

void TestLabTangoWindow::initTestCase()
{
    QVERIFY(server.startUnit());
    QVERIFY(startTangoAtRate(server, slowRateUaPerS));
    QTRY_VERIFY_WITH_TIMEOUT(server.serving(), serveWaitMs);
    QString error;
    const std::optional<TangoSource::Target> target = TangoSource::parseUrl(server.url(), error);
    QVERIFY2(target, qPrintable(error));
    watcher = std::make_unique<TangoSource>(*target);
    watcher->open();
    QTRY_VERIFY_WITH_TIMEOUT(watcher->isConnected() && watcher->status(sspdAddress).haveReading, serveWaitMs);
    QVERIFY2(other.start(deviceUrl(server)), "no PyTango client");
}

void TestLabTangoWindow::cleanupTestCase()
{
    watcher.reset();
    server.killTango();
}

void TestLabTangoWindow::init()
{
    labtest::isolateSettings();
    // Each case starts from a still module at 0 uA that nobody holds.
    QTRY_VERIFY_WITH_TIMEOUT(watcher->deviceState(sspdAddress) == TangoSource::DeviceState::On, procedureWaitMs);
    if (std::abs(watcherUa()) > 0.01)
        QVERIFY(rampWatcher(0.0));
    QTRY_VERIFY_WITH_TIMEOUT(watcher->holderOf(sspdAddress).isEmpty(), readingWaitMs);
}

std::unique_ptr<LabWindow> TestLabTangoWindow::openWindow()
{
    QString error;
    const std::optional<TangoSource::Target> target = TangoSource::parseUrl(server.url(), error);
    if (!target)
        return nullptr;
    auto window = std::make_unique<LabWindow>(new TangoSource(*target));
    window->show();
    window->start();
    return window;
}

SspdCard *TestLabTangoWindow::readyCard(LabWindow &window)
{
    const bool ready = QTest::qWaitFor(
        [&window] {
            SspdCard *card = window.sspdCard(sspdAddress);
            return card && card->hasReading() && !card->udidHex().isEmpty() && card->heldBy().isEmpty()
                   && card->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled();
        },
        serveWaitMs);
    return ready ? window.sspdCard(sspdAddress) : nullptr;
}

bool TestLabTangoWindow::rampWatcher(double ua)
{
    std::unique_ptr<LabRamp> ramp(watcher->newRamp(sspdAddress, nullptr));
    QSignalSpy finished(ramp.get(), &LabRamp::finished);
    BiasRamp::Settings s;
    s.targetUa = ua;
    ramp->start(s);
    return finished.wait(procedureWaitMs) && ramp->result() == BiasRamp::Result::Done
           && QTest::qWaitFor([&] { return RampPlan::agrees(watcherUa(), ua); }, readingWaitMs);
}

void TestLabTangoWindow::windowShowsTheModulesThroughTango()
{
    std::unique_ptr<LabWindow> window = openWindow();
    SspdCard *card = readyCard(*window);
    QVERIFY(card);
    // Each card: live, with the device's state beside it and its Status as the tip.
    QTRY_VERIFY_WITH_TIMEOUT(window->tempCard(tempAddress)
                                 && labelText(window->tempCard(tempAddress), "lbAge") == "live · zrtango: ON",
                             readingWaitMs);
    QCOMPARE(window->findChildren<SspdCard *>().size(), 1);
    QCOMPARE(window->findChildren<TempCard *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window.get(), "connectionLabel"),
                              QStringLiteral("Connected to tango://127.0.0.1:%1/zr/%2 with 2 modules")
                                  .arg(server.tangoPort)
                                  .arg(family),
                              readingWaitMs);

    // Live values, as the simulated modules report them.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbAge"), QStringLiteral("live · zrtango: ON"), readingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QLabel *>(QStringLiteral("lbAge"))->toolTip().contains(QLatin1String("superconducting")),
                             readingWaitMs);
    QCOMPARE(labelText(card, "lbCurrent"), QStringLiteral("0.00 µA"));
    QCOMPARE(labelText(card, "lbState"), QStringLiteral("superconducting"));
    const QString temperature = labelText(window->tempCard(tempAddress), "lbTemperature");
    QVERIFY2(std::abs(temperature.section(QLatin1Char(' '), 0, 0).toDouble() - SimTempModule::nominalTemperature) < 0.5,
             qPrintable(temperature));

    // Another client's write: the card follows the module.
    const PyTangoClient::Answer write = other.write(QStringLiteral("Current"), 3.0);
    QVERIFY2(write.ok, qPrintable(write.reason + QLatin1Char(' ') + write.desc));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbCurrent"), QStringLiteral("3.00 µA"), procedureWaitMs);
    QVERIFY(RampPlan::agrees(card->currentUa(), 3.0));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, "lbAge"), QStringLiteral("live · zrtango: ON"), procedureWaitMs);
    QCOMPARE(double(static_cast<SimSspdModule *>(server.simulator->module(sspdAddress))->current()), double(3e-6f));
}

void TestLabTangoWindow::secondWorkbenchSeesTheRamp()
{
    std::unique_ptr<LabWindow> a = openWindow();
    std::unique_ptr<LabWindow> b = openWindow();
    SspdCard *cardA = readyCard(*a);
    SspdCard *cardB = readyCard(*b);
    QVERIFY(cardA);
    QVERIFY(cardB);
    // What B's card shows at each of its readings (it takes each before this does).
    QVector<double> seenOnB;
    connect(&b->source(), &LabSource::sspdSampled, this,
            [&seenOnB, cardB](quint8 address) {
                if (address == sspdAddress)
                    seenOnB << cardB->currentUa();
            });
    QSignalSpy ended(cardA, &SspdCard::rampEnded);
    cardA->findChild<QDoubleSpinBox *>(QStringLiteral("sbSetPoint"))->setValue(8.0);
    cardA->findChild<QPushButton *>(QStringLiteral("pbApply"))->click();
    QVERIFY(cardA->isRamping());

    QTRY_VERIFY_WITH_TIMEOUT(!cardB->heldBy().isEmpty() || !ended.isEmpty(), procedureWaitMs);
    QVERIFY2(ended.isEmpty(), "the ramp ended before the other workbench saw it held");
    QCOMPARE(cardB->heldBy(), rampBy(QCoreApplication::applicationPid()));
    QVERIFY(labelText(cardB, "lbRamp").startsWith(QStringLiteral("held by %1").arg(rampBy(QCoreApplication::applicationPid()))));
    QVERIFY(!cardB->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled());
    // A's own ramp does not hold A's card.
    QVERIFY(cardA->heldBy().isEmpty());
    // Both show the device moving (the cards' ages are shown anew each LabWindow::ageTickMs).
    QTRY_VERIFY_WITH_TIMEOUT(labelText(cardB, "lbAge").endsWith(QLatin1String("zrtango: MOVING")) || !ended.isEmpty(),
                             readingWaitMs);
    QVERIFY2(ended.isEmpty(), "the ramp ended before the other workbench showed the device moving");

    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(cardA->lastRampResult(), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(RampPlan::agrees(cardB->currentUa(), 8.0), readingWaitMs);
    QVERIFY(RampPlan::agrees(cardA->currentUa(), 8.0));
    QCOMPARE(cardA->currentUa(), cardB->currentUa());
    // B saw it on its way, not only at its end.
    QVERIFY2(std::any_of(seenOnB.cbegin(), seenOnB.cend(), [](double ua) { return ua > 0.2 && ua < 7.8; }),
             qPrintable(QString::number(seenOnB.size())));
    QTRY_VERIFY_WITH_TIMEOUT(cardB->heldBy().isEmpty(), readingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardB->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled(), readingWaitMs);
    QVERIFY(!labelText(cardB, "lbRamp").startsWith(QLatin1String("held by")));
}

void TestLabTangoWindow::oneHolderAcrossProcesses()
{
    std::unique_ptr<LabWindow> window = openWindow();
    SspdCard *card = readyCard(*window);
    QVERIFY(card);

    // The card's ramp holds the module against the other process.
    QSignalSpy ended(card, &SspdCard::rampEnded);
    card->rampTo(12.0);
    QTRY_VERIFY_WITH_TIMEOUT(!watcher->holderOf(sspdAddress).isEmpty() || !ended.isEmpty(), procedureWaitMs);
    QVERIFY2(ended.isEmpty(), "the ramp ended before the server named its holder");
    const PyTangoClient::Answer refused = other.write(QStringLiteral("Current"), 1.0);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.reason, QStringLiteral("ZR_Held"));
    QVERIFY2(refused.desc.contains(rampBy(QCoreApplication::applicationPid())), qPrintable(refused.desc));
    QVERIFY(ended.wait(procedureWaitMs));
    QCOMPARE(card->lastRampResult(), BiasRamp::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(RampPlan::agrees(card->currentUa(), 12.0), readingWaitMs);

    // The other process's slow ramp holds it against the card.
    const PyTangoClient::Answer taken = other.write(QStringLiteral("Current"), 0.0);
    QVERIFY2(taken.ok, qPrintable(taken.reason + QLatin1Char(' ') + taken.desc));
    QTRY_COMPARE_WITH_TIMEOUT(card->heldBy(), rampBy(other.pid), readingWaitMs);
    QVERIFY2(labelText(card, "lbRamp").contains(rampBy(other.pid)), qPrintable(labelText(card, "lbRamp")));
    QVERIFY(!card->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled());
    QSignalSpy messages(card, &SspdCard::statusMessage);
    card->rampTo(5.0);
    QVERIFY(!card->isRamping());
    QVERIFY(!messages.isEmpty());
    QVERIFY2(messages.last().at(0).toString().contains(rampBy(other.pid)), qPrintable(messages.last().at(0).toString()));
    // The server refuses it too, to a ramp that did not ask the card first.
    std::unique_ptr<LabRamp> ramp(window->source().newRamp(sspdAddress, nullptr));
    QSignalSpy rampDone(ramp.get(), &LabRamp::finished);
    BiasRamp::Settings s;
    s.targetUa = 5.0;
    ramp->start(s);
    QVERIFY(rampDone.wait(procedureWaitMs));
    QCOMPARE(ramp->result(), BiasRamp::Result::Refused);
    QVERIFY2(ramp->errorText().contains(rampBy(other.pid)), qPrintable(ramp->errorText()));

    // The other's ramp goes on to its end, and the card is free again.
    QTRY_VERIFY_WITH_TIMEOUT(card->heldBy().isEmpty(), procedureWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(card->currentUa()) < 0.01, readingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QPushButton *>(QStringLiteral("pbApply"))->isEnabled(), readingWaitMs);
    QVERIFY(!labelText(card, "lbRamp").startsWith(QLatin1String("held by")));
}

void TestLabTangoWindow::sweepGivesTheDirectLinksPoints()
{
    std::unique_ptr<LabWindow> window = openWindow();
    // Started as soon as the card is ready: the sweep itself tells the last
    // sweep's points, which the first events bring, from its own.
    QVERIFY(readyCard(*window));
    SweepWindow *tangoSweep = window->openSweep(sspdAddress);
    QVERIFY(tangoSweep);
    tangoSweep->setSettings(shortSweep(tangoSweep->settings()));
    QCOMPARE(labtest::sweepAndWait(tangoSweep), BiasSweep::Result::Done);
    QTRY_VERIFY_WITH_TIMEOUT(watcher->deviceState(sspdAddress) == TangoSource::DeviceState::On, procedureWaitMs);
    QCOMPARE(double(static_cast<SimSspdModule *>(server.simulator->module(sspdAddress))->current()), 0.0);

    // The same on the direct link, on a simulator of the same seed.
    labtest::LabUnit direct;
    START_LAB(direct.start());
    SspdCard *directCard = labtest::readyCard(direct);
    QVERIFY(directCard);
    labtest::fastRamps(directCard);
    SweepWindow *directSweep = direct.window->openSweep(sspdAddress);
    QVERIFY(directSweep);
    directSweep->setSettings(shortSweep(directSweep->settings()));
    QCOMPARE(labtest::sweepAndWait(directSweep), BiasSweep::Result::Done);
    QCOMPARE(double(direct.sim()->current()), 0.0);

    const QVector<BiasSweep::Point> viaTango = tangoSweep->points();
    const QVector<BiasSweep::Point> viaLink = directSweep->points();
    QCOMPARE(viaTango.size(), comparePoints);
    QCOMPARE(viaLink.size(), comparePoints);
    for (int i = 0; i < comparePoints; ++i) {
        const BiasSweep::Point &t = viaTango.at(i);
        const BiasSweep::Point &d = viaLink.at(i);
        const QByteArray where = QByteArray::number(d.setUa) + " uA";
        QCOMPARE(t.setUa, i * compareStepUa);
        QCOMPARE(t.setUa, d.setUa);
        QCOMPARE(t.state, DetectorState::State::Superconducting);
        QCOMPARE(t.state, d.state);
        QCOMPARE(t.readings, d.readings);
        // A point's mean lies within the noise's bound of the model, so two
        // sweeps' points within twice that of each other.
        const double mean = SimSspdModule::countMean(d.setUa / microamperesPerAmpere);
        const double countSlack = noiseBoundSigmas * std::sqrt(mean) + countRounding;
        QVERIFY2(std::abs(t.counts - d.counts) <= 2.0 * countSlack,
                 (where + ": " + QByteArray::number(t.counts) + " against " + QByteArray::number(d.counts)).constData());
        QVERIFY2(std::abs(t.counts - mean) <= countSlack,
                 (where + ": " + QByteArray::number(t.counts) + " for a mean of " + QByteArray::number(mean)).constData());
        const double voltageSlackV = noiseBoundSigmas * superconductingNoiseV * (1.0 + 1e-6);
        QVERIFY2(std::abs(t.voltageV - d.voltageV) <= 2.0 * voltageSlackV,
                 (where + ": " + QByteArray::number(t.voltageV) + " V against " + QByteArray::number(d.voltageV)).constData());
        QVERIFY2(std::abs(t.voltageV) <= voltageSlackV, (where + ": " + QByteArray::number(t.voltageV) + " V").constData());
    }
}

void TestLabTangoWindow::killedClientLeavesTheSweepRunning()
{
    QVERIFY(rampWatcher(childStartUa));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {sweepChildArgument, server.url()});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, procedureWaitMs);
    QVERIFY2(child.readLine().startsWith(childPointLine), "the child's sweep measured no point");
    QTRY_COMPARE_WITH_TIMEOUT(watcher->holderOf(sspdAddress), sweepBy(child.processId()), readingWaitMs);
    QCOMPARE(watcher->deviceState(sspdAddress), TangoSource::DeviceState::Moving);

    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The server's sweep runs on to its end and goes back to where it began.
    QTRY_VERIFY_WITH_TIMEOUT(watcher->deviceState(sspdAddress) != TangoSource::DeviceState::Moving, procedureWaitMs);
    QCOMPARE(watcher->deviceState(sspdAddress), TangoSource::DeviceState::On);
    QCOMPARE(other.read(QStringLiteral("SweepResult")).value.toString(), QStringLiteral("done"));
    QCOMPARE(other.read(QStringLiteral("SweepProgress")).value.toDouble(), 1.0);
    const QJsonArray setPoints = other.read(QStringLiteral("SweepCurrent")).value.toArray();
    QCOMPARE(setPoints.size(), childPoints);
    for (int i = 0; i < childPoints; ++i)
        QCOMPARE(setPoints.at(i).toDouble(), childFromUa + i);
    // Current is the module's last reading: it may show the last step back for a poll interval.
    QTRY_VERIFY_WITH_TIMEOUT(RampPlan::agrees(other.read(QStringLiteral("Current")).value.toDouble(), childStartUa),
                             readingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(RampPlan::agrees(watcherUa(), childStartUa), readingWaitMs);
    QCOMPARE(other.read(QStringLiteral("Holder")).value.toString(), QString());
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == sweepChildArgument) {
        QCoreApplication app(argc, argv);
        return sweepChild(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestLabTangoWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_labtangowindow.moc"
