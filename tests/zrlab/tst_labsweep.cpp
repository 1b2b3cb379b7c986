#include "LabTestSupport.h"

#include "SimSspdModule.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepFileReader.h"
#include "zrlab/SweepWindow.h"

#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace labtest;

class LabSweepTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { isolateSettings(); }

    void sweepEndToEnd();
    void sweepFileOpensAgain();
    void sweepOutsideTheLimitsIsRefused();
};

namespace {

BiasSweep::Settings quickSweep(const SweepWindow *window)
{
    BiasSweep::Settings s = window->settings();
    s.fromUa = 0.0;
    s.toUa = 24.0;
    s.stepUa = 1.0;
    s.settleMs = 0;
    s.samples = 2;
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    return s;
}

SweepWindow *openedSweep(LabUnit &lab)
{
    if (!QTest::qWaitFor([&lab] { return lab.window->sspdCard(sspdAddress) != nullptr; }, readingWaitMs))
        return nullptr;
    if (!QTest::qWaitFor([&lab] { return !lab.window->sspdCard(sspdAddress)->udidHex().isEmpty(); }, readingWaitMs))
        return nullptr;
    return lab.window->openSweep(sspdAddress);
}

} // namespace

void LabSweepTest::sweepEndToEnd()
{
    LabUnit lab;
    START_LAB(lab.start());
    SweepWindow *window = openedSweep(lab);
    QVERIFY(window);
    window->setSettings(quickSweep(window));
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Done);

    const QVector<BiasSweep::Point> points = window->points();
    QCOMPARE(points.size(), 25);
    // Below the critical current (20 uA) the detector is superconducting,
    // above it latched normal.
    for (const BiasSweep::Point &p : points) {
        QCOMPARE(p.readings, 2);
        const auto expected = p.setUa < 20.0 ? DetectorState::State::Superconducting : DetectorState::State::Normal;
        QVERIFY2(p.state == expected || qFuzzyCompare(p.setUa, 20.0), qPrintable(QString::number(p.setUa)));
    }
    QVERIFY(points.last().voltageV > 1e-3);
    QCOMPARE(window->findChild<QProgressBar *>()->value(), window->findChild<QProgressBar *>()->maximum());
    // The bias goes back to where it was.
    QCOMPARE(double(lab.sim()->current()), 0.0);
    QVERIFY2(window->statusText().startsWith(QStringLiteral("done: 25 points")), qPrintable(window->statusText()));

    QTemporaryDir dir;
    QString error;
    const QString csv = dir.filePath(QStringLiteral("sweep.csv"));
    QVERIFY2(window->saveCsv(csv, error), qPrintable(error));
    SweepFileReader::Contents contents;
    QVERIFY2(SweepFileReader::read(csv, contents, error), qPrintable(error));
    QCOMPARE(contents.points.size(), points.size());
    QVERIFY(contents.parameterLines.contains(QStringLiteral("on_latch: continue")));
    for (int i = 0; i < points.size(); ++i) {
        QCOMPARE(contents.points.at(i).setUa, points.at(i).setUa);
        QCOMPARE(contents.points.at(i).state, points.at(i).state);
    }
    const QString png = dir.filePath(QStringLiteral("sweep.png"));
    QVERIFY2(window->saveImage(png, error), qPrintable(error));
    QVERIFY(QImage(png).width() > 100);
}

void LabSweepTest::sweepFileOpensAgain()
{
    // A file as zrctl sweep writes it: parameters, header, points.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zrctl.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write("# bias sweep of module 3 on the unit at 127.0.0.1:9876\n"
               "# on_latch: stop\n"
               "timestamp_utc,point,direction,set_current_uA,current_uA,voltage_mV,voltage_sd_mV,counts,counts_sd,readings,state,reset\n"
               "2026-01-02T03:04:05.000Z,0,up,0,0,0.001,0.0005,3,1,5,superconducting,no\n"
               "2026-01-02T03:04:06.000Z,1,up,21,21,42,0.1,0,0,5,normal,no\n");
    file.close();

    SweepWindow window(nullptr, 0, {});
    QString error;
    QVERIFY2(window.open(path, error), qPrintable(error));
    QCOMPARE(window.points().size(), 2);
    QCOMPARE(window.points().at(1).state, DetectorState::State::Normal);
    QCOMPARE(window.points().at(1).voltageV, 0.042);

    const QString broken = dir.filePath(QStringLiteral("broken.csv"));
    QFile out(broken);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Text));
    out.write("timestamp_utc,point\n1,2\n");
    out.close();
    QVERIFY(!window.open(broken, error));
    QVERIFY2(error.contains(QStringLiteral("no column")), qPrintable(error));
    QCOMPARE(window.points().size(), 2); // what was shown stays
}

void LabSweepTest::sweepOutsideTheLimitsIsRefused()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(QTest::qWaitFor([&lab] { return lab.window->sspdCard(sspdAddress) != nullptr; }, readingWaitMs));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    auto *high = card->findChild<QDoubleSpinBox *>(QStringLiteral("sbHigh"));
    high->setValue(15.0);
    emit high->editingFinished();
    SweepWindow *window = lab.window->openSweep(sspdAddress);
    QVERIFY(window);
    window->setSettings(quickSweep(window));
    QVector<QByteArray> frames;
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this,
            [&frames](quint8 address, quint8 command, const QByteArray &) {
                if (address == sspdAddress && command == setCurrentCode)
                    frames << QByteArray();
            });
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Refused);
    QVERIFY(frames.isEmpty());
    QVERIFY2(window->statusText().startsWith(QStringLiteral("refused: ")), qPrintable(window->statusText()));
}

QTEST_MAIN(LabSweepTest)
#include "tst_labsweep.moc"
