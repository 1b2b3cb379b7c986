#include "ZrctlTestSupport.h"

#include "drivers/ZR7SDM0V1Records.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace zrctltest;

namespace {

constexpr quint8 setCurrentCode = 18;
constexpr quint8 shortCode = 23;

QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An SSPD module at 3 that takes every write and reads back the current
// last written, with this voltage whatever is done to it: a detector that
// no reset brings back (24 mV: latched). Another client may set 12 uA
// right after one of the writes.
struct StubbornModule
{
    float voltage = 0.0f;
    int otherClientAfterWrite = 0; // 0: never
    float amperes = 0.0f;
    int writes = 0;

    std::optional<QByteArray> answer(quint8 command, const QByteArray &data)
    {
        if (command == setCurrentCode) {
            ++writes;
            amperes = writes == otherClientAfterWrite ? 12e-6f : floatOf(data);
            return QByteArray();
        }
        if (command == shortCode)
            return QByteArray();
        if (command != 16)
            return std::nullopt;
        ZR7SDM0V1_Data_t record{};
        record.current = amperes;
        record.voltage = voltage;
        return zrtest::bytesOf(record);
    }
};

} // namespace

class ZrctlSweepTest : public QObject
{
    Q_OBJECT

private slots:
    void sweepRecordsLatchAndReturns();
    void latchPolicy_data();
    void latchPolicy();
    void endState_data();
    void endState();
    void secondWriterStopsTheSweep();
    void mistakesSendNothing_data();
    void mistakesSendNothing();
    void watchPrintsALinePerRefreshAndMarksStale();
    void watchSaysTheCommutatorSettles();
};

void ZrctlSweepTest::sweepRecordsLatchAndReturns()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.csv"));
    const Result r = unit.run({QStringLiteral("sweep"), QStringLiteral("3"), QStringLiteral("18"), QStringLiteral("22"),
                               QStringLiteral("--step"), QStringLiteral("1"), QStringLiteral("--settle"),
                               QStringLiteral("0"), QStringLiteral("--samples"), QStringLiteral("2"),
                               QStringLiteral("--sample-interval"), QStringLiteral("40"), QStringLiteral("--rate"),
                               QStringLiteral("1000"), QStringLiteral("--out"), path});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("went normal at 21 uA")), qPrintable(r.err));

    const QStringList lines = linesOf(path);
    QVERIFY(lines.contains(QStringLiteral("# samples: 2")));
    QVERIFY(lines.contains(QStringLiteral("# sample_interval_ms: 40")));
    const QStringList rows = lines.filter(QRegularExpression(QStringLiteral("^[0-9]")));
    QCOMPARE(rows.size(), 4); // 18, 19, 20, and 21 where it latched
    QVERIFY(rows.last().contains(QStringLiteral(",normal,")));
    QVERIFY(rows.first().contains(QStringLiteral(",superconducting,")));
    // The last set point written is the start: the module's power-up 0 uA.
    const std::vector<Frame> writes = unit.framesWith(setCurrentCode);
    QVERIFY(!writes.empty());
    QCOMPARE(floatOf(writes.back().data), 0.0f);

    // Never replaced without --force.
    const Result again = unit.run({QStringLiteral("sweep"), QStringLiteral("3"), QStringLiteral("0"),
                                   QStringLiteral("1"), QStringLiteral("--step"), QStringLiteral("1"),
                                   QStringLiteral("--out"), path});
    QCOMPARE(again.exitCode, 2);
    QCOMPARE(linesOf(path), lines);
}

// Past the latch: "reset" shorts the detector and releases it after each
// normal point, before the next set point, and marks that point; "continue"
// writes no short and marks nothing. Both measure every point.
void ZrctlSweepTest::latchPolicy_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("resets");
    QTest::newRow("reset") << "reset" << true;
    QTest::newRow("continue") << "continue" << false;
}

void ZrctlSweepTest::latchPolicy()
{
    QFETCH(QString, policy);
    QFETCH(bool, resets);
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.csv"));
    const Result r = unit.run({"sweep", "3", "18", "22", "--step", "1", "--settle", "0", "--samples", "2", "--rate",
                               "1000", "--on-latch", policy, "--out", path});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("went normal at 21 uA")), qPrintable(r.err));

    const QStringList rows = linesOf(path).filter(QRegularExpression(QStringLiteral("^[0-9]")));
    QCOMPARE(rows.size(), 5); // 18 to 22
    int normal = 0;
    for (const QString &row : rows) {
        const QStringList cells = row.split(QLatin1Char(','));
        const bool isNormal = cells.at(10) == QLatin1String("normal");
        normal += isNormal ? 1 : 0;
        QCOMPARE(cells.at(11), QString::fromLatin1(resets && isNormal ? "yes" : "no"));
    }
    QVERIFY(normal > 0);

    // Each reset: short on, then off, before the next current write.
    QVector<int> shortStates;
    bool releasedBeforeNextWrite = true;
    for (const Frame &f : unit.frames) {
        if (f.command == shortCode)
            shortStates << (f.data.isEmpty() ? -1 : int(f.data.at(0)));
        else if (f.command == setCurrentCode && shortStates.size() % 2 != 0)
            releasedBeforeNextWrite = false;
    }
    QVector<int> expected;
    for (int i = 0; resets && i < normal; ++i)
        expected << 1 << 0;
    QCOMPARE(shortStates, expected);
    QVERIFY(releasedBeforeNextWrite);
}

// A latched detector is never the end: after the way back it is reset
// where the bias was left, and one that stays normal is no success.
void ZrctlSweepTest::endState_data()
{
    QTest::addColumn<bool>("resets");  // the simulated detector; else one that stays latched
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("latched at the return point, reset") << true << 0 << "the detector is superconducting at 12 uA after a reset";
    QTest::newRow("still normal after the reset") << false << 1 << "THE DETECTOR IS STILL NORMAL";
}

void ZrctlSweepTest::endState()
{
    QFETCH(bool, resets);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.csv"));
    const QStringList sweep{"sweep", "3", "12", "25", "--step", "0.5", "--settle", "0", "--samples", "1",
                            "--rate", "1000", "--ramp-step", "5", "--out", path};
    Result r;
    std::vector<Frame> frames;
    if (resets) {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // Above the retrapping current: the detector stays latched there.
        unit.simulator.module(sspdAddress)->answer(setCurrentCode, zrtest::floatBytes(12e-6f));
        r = unit.run(sweep);
        frames = unit.frames;
        QCOMPARE(floatOf(*unit.simulator.module(sspdAddress)->answer(16, QByteArray())), 12e-6f);
    } else {
        StubbornModule module{0.024f};
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [&module](quint8, quint8 command, const QByteArray &data) { return module.answer(command, data); });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        r = unit.run(sweep);
    }
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(linesOf(path).contains(QStringLiteral("# end_state: ") + (resets ? message.mid(16) : QString())) || !resets,
             qPrintable(linesOf(path).join('\n')));
    if (resets) {
        // The reset comes after the last current write: short on, then off.
        int lastWrite = -1;
        for (int i = 0; i < int(frames.size()); ++i)
            lastWrite = frames.at(i).command == setCurrentCode ? i : lastWrite;
        QVector<int> shortsAfter;
        for (int i = lastWrite + 1; i < int(frames.size()); ++i) {
            if (frames.at(i).command == shortCode)
                shortsAfter << int(frames.at(i).data.at(0));
        }
        QCOMPARE(shortsAfter, (QVector<int>{1, 0}));
    }
}

// Another hand on the bias (a second client writes 12 uA): the reading no
// longer matches the point, the sweep stops and ramps back, exit 1.
void ZrctlSweepTest::secondWriterStopsTheSweep()
{
    StubbornModule module;
    module.otherClientAfterWrite = 4;
    ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                      [&module](quint8, quint8 command, const QByteArray &data) { return module.answer(command, data); });
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    const Result r = unit.run({"sweep", "3", "0", "10", "--step", "1", "--settle", "0", "--samples", "1", "--rate",
                               "1000"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("ramp back from"), qPrintable(r.err));
    // No point measured with the other current, none after it.
    QVERIFY2(!r.out.contains(",12,"), qPrintable(r.out));
    const QStringList rows = r.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^[0-9]")));
    QVERIFY2(rows.size() <= 3, qPrintable(r.out));
    QCOMPARE(module.amperes, 0.0f);
}

void ZrctlSweepTest::mistakesSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString s = QStringLiteral("sweep");
    QTest::newRow("no step") << QStringList{s, "3", "0", "5"} << 2 << "--step";
    QTest::newRow("beyond the range") << QStringList{s, "3", "0", "120", "--step", "1"} << 2 << "outside the limits";
    QTest::newRow("bad latch policy") << QStringList{s, "3", "0", "5", "--step", "1", "--on-latch", "ignore"} << 2
                                      << "--on-latch";
    QTest::newRow("no samples") << QStringList{s, "3", "0", "5", "--step", "1", "--samples", "0"} << 2 << "--samples";
    QTest::newRow("negative sample interval")
        << QStringList{s, "3", "0", "5", "--step", "1", "--sample-interval", "-1"} << 2 << "--sample-interval wants";
    QTest::newRow("not a number") << QStringList{s, "3", "zero", "5", "--step", "1"} << 2 << "FROM and TO";
    QTest::newRow("temperature module") << QStringList{s, "12", "0", "5", "--step", "1"} << 1 << "not an SSPD";
}

void ZrctlSweepTest::mistakesSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    const Result r = unit.run(arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(unit.frames.empty());
}

void ZrctlSweepTest::watchPrintsALinePerRefreshAndMarksStale()
{
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    SimFaults silent;
    silent.silent = true;
    unit.simulator.setFaults(tempAddress, silent);
    const Result r = unit.run({QStringLiteral("watch"), QStringLiteral("3"), QStringLiteral("12"),
                               QStringLiteral("--interval"), QStringLiteral("600"), QStringLiteral("--count"),
                               QStringLiteral("5")});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QStringLiteral(" | "));
        QCOMPARE(parts.size(), 3);
        QVERIFY(parts.at(0).endsWith(QLatin1Char('Z')));
        QVERIFY(parts.at(1).startsWith(QStringLiteral("m3 current 0 uA")));
        // Fresh although every time-out of the silent one holds the connection for a second.
        QVERIFY2(!parts.at(1).contains(QStringLiteral("stale")), qPrintable(parts.at(1)));
        QVERIFY(parts.at(2).startsWith(QStringLiteral("m12")));
    }
    // The silent module never answered: no reading, and stale once two intervals passed.
    QVERIFY(lines.last().contains(QStringLiteral("m12 (no reading yet)  [stale: no answer]")));
}

// A temperature module switched on while watched: off, then settling, then
// its readings, in that order and each at least once.
void ZrctlSweepTest::watchSaysTheCommutatorSettles()
{
    constexpr int intervalMs = 200;
    constexpr int refreshes = 15;
    SimUnit unit;
    ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
    QTimer::singleShot(3 * intervalMs, this, [&unit] {
        unit.simulator.module(tempAddress)->answer(25, QByteArray(1, '\1'));
    });
    const Result r = unit.run({QStringLiteral("watch"), QStringLiteral("12"), QStringLiteral("--interval"),
                               QString::number(intervalMs), QStringLiteral("--count"), QString::number(refreshes)});
    QCOMPARE(r.exitCode, 0);
    const QStringList phases{QStringLiteral("temperature none (commutator off)"),
                             QStringLiteral("temperature none (commutator settling)"), QStringLiteral(" K,")};
    int phase = 0;
    bool seen[3] = {false, false, false};
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral("no reading yet")))
            continue;
        int now = -1;
        for (int i = 0; i < phases.size(); ++i) {
            if (line.contains(phases.at(i)))
                now = i;
        }
        QVERIFY2(now >= phase, qPrintable(r.out));
        phase = now;
        seen[now] = true;
    }
    QVERIFY2(seen[0] && seen[1] && seen[2], qPrintable(r.out));
}

QTEST_GUILESS_MAIN(ZrctlSweepTest)
#include "tst_zrctlsweep.moc"
