#include "ZrctlTestSupport.h"

#include "SimSspdModule.h"
#include "SimTempModule.h"
#include "zrctl/SigintStop.h"
#include "zrctl/ZrctlExitCode.h"

#include <csignal>

using namespace zrctltest;

namespace {

const QString silentEntry = QStringLiteral("SLOT7:ADDR=9:TYPE=ZR7SDM0V1");

SimSspdModule *sspdOf(SimUnit &unit)
{
    return static_cast<SimSspdModule *>(unit.simulator.module(sspdAddress));
}

// The currents of the module's current writes (code 18), in uA.
QVector<double> writtenCurrents(const SimUnit &unit)
{
    QVector<double> currents;
    for (const Frame &f : unit.framesWith(18))
        currents << double(floatOf(f.data)) * 1e6;
    return currents;
}

bool near(double a, double b)
{
    return qAbs(a - b) < 1e-6;
}

// Calls stop when the module receives the ramp's second current write.
void stopAtSecondWrite(SimUnit &unit, const std::function<void()> &stop)
{
    QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator,
                     [&unit, stop](quint8, quint8 command, const QByteArray &) {
                         if (command == 18 && unit.framesWith(18).size() == 2)
                             stop();
                     });
}

} // namespace

// Settings: the bias current (at once and as a ramp), the comparator level
// and the switches.
class tst_ZrctlSettings : public QObject
{
    Q_OBJECT

private slots:
    void setCurrent()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"set-current", "3", "12.5"});
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(sspdOf(unit)->current(), 12.5e-6f);
        QVERIFY2(r.out.startsWith("module 3: 12.5 uA set; reads 12.5 uA, "), qPrintable(r.out));
        // The reading after the write, not before.
        QCOMPARE(unit.frames.size(), size_t(2));
        QCOMPARE(int(unit.frames.at(0).command), 18);
        QCOMPARE(int(unit.frames.at(1).command), 16);
    }

    void currentRefusedBeforeSending_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("above the range") << QStringList{"set-current", "3", "100"} << "from -99.99 to 99.99 uA";
        QTest::newRow("just below the range") << QStringList{"set-current", "3", "-99.995"} << "from -99.99";
        QTest::newRow("ramp target out of range") << QStringList{"set-current", "3", "150", "--step", "1"}
                                                  << "from -99.99";
        QTest::newRow("not a number") << QStringList{"set-current", "3", "nan"} << "a number of microamperes";
        QTest::newRow("words") << QStringList{"set-current", "3", "ten"} << "a number of microamperes";
        QTest::newRow("comparator above 2.5") << QStringList{"set-cmp", "3", "2.6"} << "from 0 to 2.5";
        QTest::newRow("comparator below 0") << QStringList{"set-cmp", "3", "-0.1"} << "from 0 to 2.5";
        QTest::newRow("unknown switch") << QStringList{"switch", "3", "laser", "on"} << "unknown switch \"laser\"";
        QTest::newRow("switch state") << QStringList{"switch", "3", "short", "yes"} << "on or off";
        QTest::newRow("bad address") << QStringList{"set-cmp", "300", "1"} << "0 to 255";
    }

    void currentRefusedBeforeSending()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(unit.textQueries, 0);
        QVERIFY(unit.frames.empty());
        QCOMPARE(sspdOf(unit)->current(), 0.0f);
    }

    void wrongModule_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("current of a temperature module")
            << QStringList{"set-current", "12", "1"} << "module 12 is listed as a temperature module";
        QTest::newRow("commutator of an SSPD module")
            << QStringList{"switch", "3", "commutator", "on"} << "not as a temperature module";
        QTest::newRow("current write without answer")
            << QStringList{"set-current", "9", "1"} << "module 9 did not answer the current write (code 18)";
    }

    void wrongModule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SimUnit unit;
        START_UNIT(unit.start(silentEntry));
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void ramp()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"set-current", "3", "1", "--step", "0.25", "--rate", "100"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QVector<double> currents = writtenCurrents(unit);
        QCOMPARE(currents.size(), 4);
        for (int i = 0; i < currents.size(); ++i)
            QVERIFY2(near(currents.at(i), 0.25 * (i + 1)), qPrintable(QString::number(currents.at(i))));
        // The start is read first; every step is read back before the next.
        QCOMPARE(int(unit.frames.front().command), 16);
        for (size_t i = 1; i < unit.frames.size(); i += 2) {
            QCOMPARE(int(unit.frames.at(i).command), 18);
            QCOMPARE(int(unit.frames.at(i + 1).command), 16);
        }
        QCOMPARE(r.out.count(QStringLiteral("\nstep ")), 4);
        QVERIFY2(r.out.contains("\nstep 4/4: 1 uA set; reads 1 uA"), qPrintable(r.out));
        QCOMPARE(sspdOf(unit)->current(), 1e-6f);
    }

    void rampFromPresentCurrent()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        QCOMPARE(unit.run({"set-current", "3", "-2"}).exitCode, int(exitDone));
        unit.frames.clear();
        const Result r = unit.run({"set-current", "3", "0", "--step", "1", "--rate", "1000"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QVector<double> currents = writtenCurrents(unit);
        QCOMPARE(currents.size(), 2);
        QVERIFY(near(currents.at(0), -1.0));
        QVERIFY(near(currents.at(1), 0.0));
        QVERIFY2(r.out.startsWith("module 3: ramp from -2 uA to 0 uA in 2 step(s)"), qPrintable(r.out));
    }

    // Ctrl-C leaves the current at the last step and says where that is.
    void rampStopped()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        StopRequest stop;
        stopAtSecondWrite(unit, [&stop] { stop.request(); });
        // 0.1 uA steps at 1 uA/s: one step every 100 ms, 50 in all.
        const Result r = unit.run({"set-current", "3", "5", "--step", "0.1"}, &stop);
        QCOMPARE(r.exitCode, int(exitInterrupted));
        QCOMPARE(writtenCurrents(unit).size(), 2);
        QCOMPARE(sspdOf(unit)->current(), 0.2e-6f);
        QVERIFY2(r.err.contains(QStringLiteral("ramp stopped at 0.2 uA (target 5 uA)")), qPrintable(r.err));
        QCOMPARE(r.out.count(QStringLiteral("\nstep ")), 2);
    }

    // The same through the real signal: the handler only wakes the event loop.
    void rampStoppedBySigint()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        SigintStop stop;
        stopAtSecondWrite(unit, [&stop] {
            // Unarmed, the signal would end the test program.
            if (stop.isArmed())
                std::raise(SIGINT);
        });
        const Result r = unit.run({"set-current", "3", "5", "--step", "0.1"}, &stop);
        QCOMPARE(r.exitCode, int(exitInterrupted));
        QVERIFY2(r.err.contains("ramp stopped at 0.2 uA"), qPrintable(r.err));
        QVERIFY(stop.requested());
        // A second Ctrl-C would end the program at once.
        QVERIFY(!stop.isArmed());
    }

    void setCmp()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"set-cmp", "3", "1.234"});
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(unit.frames.size(), size_t(1));
        QCOMPARE(int(unit.frames.at(0).command), 32);
        QCOMPARE(floatOf(unit.frames.at(0).data), 1.234f);
        QCOMPARE(floatOf(*unit.simulator.module(sspdAddress)->answer(31, QByteArray())), 1.234f);
    }

    void switches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("code");
        QTest::addColumn<quint32>("bit");

        QTest::newRow("short on") << "short" << true << 23 << quint32(SimSspdModule::shortBit);
        QTest::newRow("amplifier off") << "amp" << false << 24 << quint32(SimSspdModule::amplifierBit);
        QTest::newRow("RF key on") << "rf" << true << 25 << quint32(SimSspdModule::rfKeyBit);
        QTest::newRow("latch on") << "latch" << true << 26 << quint32(SimSspdModule::cmpLatchBit);
        QTest::newRow("counter off") << "counter" << false << 27 << quint32(SimSspdModule::counterBit);
        QTest::newRow("auto reset on") << "autoreset" << true << 28 << quint32(SimSspdModule::autoResetBit);
    }

    void switches()
    {
        QFETCH(QString, name);
        QFETCH(bool, on);
        QFETCH(int, code);
        QFETCH(quint32, bit);
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"switch", "3", name, on ? "on" : "off"});
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(r.out, QStringLiteral("module 3: %1 %2\n").arg(name, on ? "on" : "off"));
        QCOMPARE(unit.frames.size(), size_t(1));
        QCOMPARE(int(unit.frames.at(0).command), code);
        QCOMPARE(unit.frames.at(0).data, QByteArray(1, on ? '\1' : '\0'));
        QCOMPARE((sspdOf(unit)->status() & bit) != 0, on);
    }

    // As the panel's comparator box: the group of three bits, the rest as read.
    void comparatorSwitch()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        QCOMPARE(unit.run({"switch", "3", "comparator", "on"}).exitCode, int(exitDone));
        QCOMPARE(sspdOf(unit)->status(), SimSspdModule::powerUpStatus | SimSspdModule::comparatorBits);
        QCOMPARE(unit.run({"switch", "3", "comparator", "0"}).exitCode, int(exitDone));
        QCOMPARE(sspdOf(unit)->status(), SimSspdModule::powerUpStatus);
        QCOMPARE(unit.framesWith(21).size(), size_t(2));
        QCOMPARE(unit.framesWith(22).size(), size_t(2));
    }

    void commutatorSwitch()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"switch", "12", "commutator", "on"});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY(static_cast<SimTempModule *>(unit.simulator.module(tempAddress))->commutatorOn());
        QCOMPARE(unit.framesWith(25).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlSettings)
#include "tst_zrctlsettings.moc"
