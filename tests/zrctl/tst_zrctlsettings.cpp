#include "TestClock.h"
#include "ZrctlTestSupport.h"

#include "SimSspdModule.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "SimTempModule.h"
#include "zrctl/StopSignals.h"
#include "zrctl/ZrctlExitCode.h"

#include <csignal>
#include <limits>

using namespace zrctltest;

namespace {

// An SSPD entry at address 9 whose module is expected to stay silent. The listed type satisfies
// zrctl's type check, so the command gets as far as its write before it fails.
const QString silentEntry = QStringLiteral("SLOT7:ADDR=9:TYPE=ZR7SDM0V1");

// The cast is unchecked: it holds only while the module at sspdAddress is a SimSspdModule.
SimSspdModule *sspdOf(SimUnit &unit)
{
    return static_cast<SimSspdModule *>(unit.simulator.module(sspdAddress));
}

// The currents of the module's current writes (code 18), in uA.
QVector<double> writtenCurrents(const SimUnit &unit)
{
    QVector<double> currents;
    // The value is widened before it is scaled, so the result carries the rounding of the float on
    // the wire and no second float rounding from the factor.
    for (const Frame &f : unit.framesWith(18))
        currents << double(floatOf(f.data)) * 1e6;
    return currents;
}

// The tolerance is absolute, in uA. It suits currents of a few uA: neighbouring floats near 1 uA
// lie about 1.1e-7 uA apart, but near 100 uA about 7e-6 uA, more than the tolerance. A NaN is near
// nothing, since the comparison is then false.
bool near(double a, double b)
{
    return qAbs(a - b) < 1e-6;
}

// Puts the simulated module's bias current where a test wants it, without zrctl.
void setModuleCurrent(SimUnit &unit, float amperes)
{
    // The write goes straight to the module object and not over the connection, so it leaves no
    // entry in unit.frames, and writtenCurrents() still counts zrctl's writes alone.
    unit.simulator.module(sspdAddress)->answer(18, zrtest::floatBytes(amperes));
}

// An SSPD module at 3 that reports this bias current and answers every write.
struct ReportingModule
{
    float amperes;
    // Counted here so that a test can prove that no write arrived.
    int currentWrites = 0;

    // An empty array is an answer without data; nullopt means no answer at all. A write is
    // acknowledged but leaves amperes as it is, so the module goes on reporting the same current.
    std::optional<QByteArray> answer(quint8 command)
    {
        if (command == 18) {
            ++currentWrites;
            return QByteArray();
        }
        if (command != 16)
            return std::nullopt;
        // The braces zero the whole record, so the fields other than the current have defined
        // values when its bytes are sent.
        ZR7SDM0V1_Data_t record{};
        record.current = amperes;
        return zrtest::bytesOf(record);
    }
};

// The wall clock, with every pause passed at once but counted: a deadline
// made of pauses goes by quickly, the exchanges' time-outs still count.
class SkippingClock : public MeasureClock
{
public:
    // The skipped time is added to the real time and never taken off, so a deadline can be reached
    // by either of them.
    qint64 elapsedMs() const override { return MeasureClock::elapsedMs() + skippedMs; }
    void after(int ms, QObject *context, std::function<void()> then) override
    {
        // The pause counts from the moment it is asked for, before the callback runs. A negative
        // pause counts as zero, as the clock would otherwise run backwards.
        skippedMs += std::max(0, ms);
        // The callback goes through the event loop even with no delay: it does not nest inside its
        // caller, pending socket events get their turn, and it is dropped if context is destroyed
        // first.
        QTimer::singleShot(0, context, std::move(then));
    }

private:
    qint64 skippedMs = 0;
};

// Calls stop when the module receives the ramp's second current write.
void stopAtSecondWrite(SimUnit &unit, const std::function<void()> &stop)
{
    // The handler keeps a reference to unit and a copy of stop; whatever stop itself refers to
    // must still exist while frames arrive.
    QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator,
                     [&unit, stop](quint8, quint8 command, const QByteArray &) {
                         // The count has to include the frame being reported, so unit must have
                         // stored it before this handler runs. That is why the tests start the
                         // unit first and connect afterwards; counted too early, the stop would
                         // fall on the third write. The equality makes it fire once per ramp.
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
    void setCurrent_data()
    {
        QTest::addColumn<QString>("ua");
        QTest::addColumn<float>("amperes");

        QTest::newRow("within the range") << "12.5" << 12.5e-6f;
        // Both limits belong to the range: a current of exactly 99.99 uA is accepted with either
        // sign.
        QTest::newRow("upper bound") << "99.99" << 99.99e-6f;
        QTest::newRow("lower bound") << "-99.99" << -99.99e-6f;
    }

    void setCurrent()
    {
        QFETCH(QString, ua);
        QFETCH(float, amperes);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"set-current", "3", ua});
        QCOMPARE(r.exitCode, int(exitDone));
        // QCOMPARE compares floats with a small relative tolerance, so this does not demand equal
        // bits.
        QCOMPARE(sspdOf(unit)->current(), amperes);
        // The reading has to print as the same text the user typed. The comparison ends at the
        // comma because the line goes on after it.
        QVERIFY2(r.out.startsWith(QStringLiteral("module 3: %1 uA set; reads %1 uA, ").arg(ua)), qPrintable(r.out));
        // The reading after the write, not before.
        QCOMPARE(unit.frames.size(), size_t(2));
        QCOMPARE(int(unit.frames.at(0).command), 18);
        QCOMPARE(int(unit.frames.at(1).command), 16);
    }

    // Despite the name, the rows also cover set-cmp, switch and the module address: they share the
    // rule that a bad argument is refused before anything is sent.
    void currentRefusedBeforeSending_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("above the range") << QStringList{"set-current", "3", "100"} << "from -99.99 to 99.99 uA";
        QTest::newRow("just below the range") << QStringList{"set-current", "3", "-99.995"} << "from -99.99";
        // 99.991 rounds to 99.99 at two decimals, so a check made on the rounded value would let
        // it through.
        QTest::newRow("just above the range") << QStringList{"set-current", "3", "99.991"} << "from -99.99";
        // The target is checked before the ramp begins, so not even the read of the present
        // current goes out.
        QTest::newRow("ramp target out of range") << QStringList{"set-current", "3", "150", "--step", "1"}
                                                  << "from -99.99";
        // Qt's conversion to double accepts "nan", and a NaN compares false with both limits, so a
        // plain range check would not catch it.
        QTest::newRow("not a number") << QStringList{"set-current", "3", "nan"} << "a number of microamperes";
        QTest::newRow("words") << QStringList{"set-current", "3", "ten"} << "a number of microamperes";
        QTest::newRow("comparator above 2.5") << QStringList{"set-cmp", "3", "2.6"} << "from 0 to 2.5";
        QTest::newRow("comparator below 0") << QStringList{"set-cmp", "3", "-0.1"} << "from 0 to 2.5";
        QTest::newRow("unknown switch") << QStringList{"switch", "3", "laser", "on"} << "unknown switch \"laser\"";
        QTest::newRow("switch state") << QStringList{"switch", "3", "short", "yes"} << "on or off";
        // Digits followed by other text are not an address; the whole argument has to be a number.
        QTest::newRow("bad address") << QStringList{"set-cmp", "3x", "1"} << "as zrctl list shows it";
    }

    void currentRefusedBeforeSending()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The module list was not even asked for, so the refusal rests on the arguments alone.
        QCOMPARE(unit.textQueries, 0);
        QVERIFY(unit.frames.empty());
        // Against zero the relative tolerance of QCOMPARE vanishes, so the current must be exactly
        // 0.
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
        // The entry at 9 is listed with the right type, so this row passes the type check and
        // fails at the exchange. It ends with the same exit code as the two mismatches above.
        QTest::newRow("current write without answer")
            << QStringList{"set-current", "9", "1"} << "module 9 did not answer the current write (code 18)";
    }

    void wrongModule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(silentEntry), "127.0.0.1");
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void ramp()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // From 0 to 1 uA in steps of 0.25 uA makes four writes; at 100 uA/s the pauses between
        // them are just 2.5 ms.
        const Result r = unit.run({"set-current", "3", "1", "--step", "0.25", "--rate", "100"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QVector<double> currents = writtenCurrents(unit);
        QCOMPARE(currents.size(), 4);
        for (int i = 0; i < currents.size(); ++i)
            QVERIFY2(near(currents.at(i), 0.25 * (i + 1)), qPrintable(QString::number(currents.at(i))));
        // The start is read first; every step is read back before the next.
        QCOMPARE(int(unit.frames.front().command), 16);
        // One read of the start and four pairs of write and read make nine frames, so i takes 1,
        // 3, 5 and 7. The loop needs an odd total: with an even one, i + 1 would run past the end
        // on the last pass.
        for (size_t i = 1; i < unit.frames.size(); i += 2) {
            QCOMPARE(int(unit.frames.at(i).command), 18);
            QCOMPARE(int(unit.frames.at(i + 1).command), 16);
        }
        // The leading newline ties the match to the start of a line, so the word "step" in the
        // ramp's heading does not count.
        QCOMPARE(r.out.count(QStringLiteral("\nstep ")), 4);
        QVERIFY2(r.out.contains("\nstep 4/4: 1 uA set; reads 1 uA"), qPrintable(r.out));
        QCOMPARE(sspdOf(unit)->current(), 1e-6f);
    }

    void rampFromPresentCurrent()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QCOMPARE(unit.run({"set-current", "3", "-2"}).exitCode, int(exitDone));
        // Drops the frames of the preparing command; its write of -2 uA would otherwise count as a
        // third set point.
        unit.frames.clear();
        const Result r = unit.run({"set-current", "3", "0", "--step", "1", "--rate", "1000"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QVector<double> currents = writtenCurrents(unit);
        QCOMPARE(currents.size(), 2);
        QVERIFY(near(currents.at(0), -1.0));
        QVERIFY(near(currents.at(1), 0.0));
        QVERIFY2(r.out.startsWith("module 3: ramp from -2 uA to 0 uA in 2 step(s)"), qPrintable(r.out));
    }

    // The pauses between writes are the step at the rate, whatever the
    // start; the first write goes out at once.
    void rampPace_data()
    {
        QTest::addColumn<float>("startAmperes");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVector<double>>("setPoints");
        QTest::addColumn<QVector<int>>("pauses");

        // The pause is the step over the rate: 0.25 uA at 0.5 uA/s is 500 ms. Four set points have
        // three pauses, as the first write does not wait and nothing follows the last.
        QTest::newRow("up from zero") << 0.0f << QStringList{"1", "--step", "0.25", "--rate", "0.5"}
                                      << QVector<double>{0.25, 0.5, 0.75, 1.0} << QVector<int>{500, 500, 500};
        QTest::newRow("down from a non-zero start") << 4e-6f << QStringList{"2", "--step", "0.5", "--rate", "2"}
                                                    << QVector<double>{3.5, 3.0, 2.5, 2.0}
                                                    << QVector<int>{250, 250, 250};
        // The step given is an upper limit: 1 uA over 0.3 is 3.33, rounded up to four steps of
        // 0.25 uA. The pause follows from the step really taken, so it is 250 ms and not 300 at
        // the default rate, which works out at 1 uA/s.
        QTest::newRow("uneven span in equal steps") << 1e-6f << QStringList{"0", "--step", "0.3"}
                                                    << QVector<double>{0.75, 0.5, 0.25, 0.0}
                                                    << QVector<int>{250, 250, 250};
        QTest::newRow("from below zero across it") << -2e-6f << QStringList{"2", "--step", "1", "--rate", "4"}
                                                   << QVector<double>{-1.0, 0.0, 1.0, 2.0}
                                                   << QVector<int>{250, 250, 250};
        // The span of 0.5 uA is shorter than the step, so the ramp is a single write of the target
        // with no pause.
        QTest::newRow("within one step") << 5e-6f << QStringList{"5.5", "--step", "1"} << QVector<double>{5.5}
                                         << QVector<int>{};
    }

    void rampPace()
    {
        QFETCH(float, startAmperes);
        QFETCH(QStringList, arguments);
        QFETCH(QVector<double>, setPoints);
        QFETCH(QVector<int>, pauses);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        setModuleCurrent(unit, startAmperes);
        zrtest::TestClock clock;
        const Result r = unit.run(QStringList{"set-current", "3"} + arguments, nullptr, false, &clock);
        QCOMPARE(r.exitCode, int(exitDone));
        const QVector<double> currents = writtenCurrents(unit);
        QCOMPARE(currents.size(), setPoints.size());
        // The start reaches zrctl as a float, and its rounding carries over into the set points
        // computed from it; 1e-4 uA leaves room for that.
        for (int i = 0; i < currents.size(); ++i)
            QVERIFY2(qAbs(currents.at(i) - setPoints.at(i)) < 1e-4, qPrintable(QString::number(currents.at(i))));
        // The whole list is compared, so an extra pause before the first write or after the last
        // one would fail here too.
        QCOMPARE(clock.waits, std::vector<int>(pauses.cbegin(), pauses.cend()));
    }

    // Every set point lies within the range set-current takes, also from a
    // current set to the very limit (which reads back as the float nearest it).
    void rampStaysInRange_data()
    {
        QTest::addColumn<float>("startAmperes");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("step");

        // As set-current writes the limits.
        const float upper = float(99.99e-6);
        // The float nearest to 99.99 uA lies about 3e-7 uA above it, so a start read back from the
        // limit exceeds the limit as a double. It must still be accepted, and no set point may go
        // beyond it.
        QTest::newRow("down from the upper limit") << upper << "98" << "0.5";
        QTest::newRow("up from the lower limit") << -upper << "-98" << "0.5";
        // A span of 199.98 uA in steps of at most 45 uA makes five steps of 39.996 uA.
        QTest::newRow("across the whole range") << -upper << "99.99" << "45";
    }

    void rampStaysInRange()
    {
        QFETCH(float, startAmperes);
        QFETCH(QString, target);
        QFETCH(QString, step);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        setModuleCurrent(unit, startAmperes);
        zrtest::TestClock clock;
        const Result r = unit.run({"set-current", "3", target, "--step", step}, nullptr, false, &clock);
        QCOMPARE(r.exitCode, int(exitDone));
        // The limit is rounded to float just as the written values are, so a write of exactly
        // 99.99 uA passes.
        const float limit = float(99.99e-6);
        const std::vector<Frame> writes = unit.framesWith(18);
        // Without any write, the loop below would check nothing and still succeed.
        QVERIFY(!writes.empty());
        for (const Frame &f : writes)
            QVERIFY2(qAbs(floatOf(f.data)) <= limit, qPrintable(QString::number(double(floatOf(f.data)), 'g', 9)));
        // The ramp ends on the target as typed, not on a sum of steps that might miss it.
        QCOMPARE(floatOf(writes.back().data), float(target.toDouble() * 1e-6));
    }

    // A module that reports a current set-current would refuse is not ramped
    // from: a ramp from there would write set points outside the range.
    void rampFromOutOfRange_data()
    {
        QTest::addColumn<float>("amperes");
        QTest::addColumn<QString>("reported");

        QTest::newRow("500 uA") << 500e-6f << "500 uA";
        QTest::newRow("-150 uA") << -150e-6f << "-150 uA";
        // This is 0.005 uA over the limit, far more than the rounding of a float, so the allowance
        // for a start at the very limit must not reach this far.
        QTest::newRow("just above the range") << 99.995e-6f << "99.995 uA";
        // A NaN is neither below the lower limit nor above the upper one, so it has to be
        // recognised separately.
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << "nan uA";
    }

    void rampFromOutOfRange()
    {
        QFETCH(float, amperes);
        QFETCH(QString, reported);
        // Declared before unit, whose callback refers to it, so it is destroyed after unit.
        ReportingModule module{amperes};
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [&module](quint8, quint8 command, const QByteArray &) { return module.answer(command); });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"set-current", "3", "0", "--step", "1", "--rate", "1000"});
        // The module did answer; a current that cannot be ramped from shares the exit code of a
        // failed exchange.
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(QStringLiteral("module 3 reports a bias current of %1, outside the range -99.99 "
                                               "to 99.99 uA; not ramping from it, nothing was written")
                                    .arg(reported)),
                 qPrintable(r.err));
        QCOMPARE(module.currentWrites, 0);
        // The refusal comes before the ramp's heading, so standard output stays empty.
        QVERIFY(r.out.isEmpty());
    }

    // The same with the simulated module, whose source goes up to 100 uA.
    void rampFromSimulatedLimit()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // 100 uA is a current the module can hold but set-current refuses, as its range ends at
        // 99.99 uA.
        setModuleCurrent(unit, 100e-6f);
        const Result r = unit.run({"set-current", "3", "0", "--step", "1", "--rate", "1000"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("reports a bias current of 100 uA, outside the range"), qPrintable(r.err));
        QVERIFY(unit.framesWith(18).empty());
        QCOMPARE(sspdOf(unit)->current(), 100e-6f);
    }

    // A ramp that ends on a failed exchange says which one failed and where
    // the current was left.
    void rampEndsOnFailedExchange_data()
    {
        QTest::addColumn<bool>("writesAnswered");
        QTest::addColumn<int>("readBackSize"); // of the reads after the start's
        QTest::addColumn<QString>("message");

        // Data requests still get their 16 bytes here, so the final position is a fresh reading
        // and the message ends right after it.
        QTest::newRow("write unanswered")
            << false << 16 << "module 3 did not answer the current write (code 18); the ramp stopped, the bias is at 0 uA\n";
        // The one good reading is that of the start, so the message gives this older value and
        // says that the module did not answer now.
        QTest::newRow("read back wrongly sized")
            << true << 12
            << "module 3 answered the data request (code 16) with 12 data bytes instead of 16; the ramp stopped, the "
               "bias is at 0 uA (as the module read back last; it did not answer now)";
    }

    void rampEndsOnFailedExchange()
    {
        QFETCH(bool, writesAnswered);
        QFETCH(int, readBackSize);
        QFETCH(QString, message);
        int reads = 0;
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [&](quint8, quint8 command, const QByteArray &) -> std::optional<QByteArray> {
                              if (command == 18 && writesAnswered)
                                  return QByteArray();
                              if (command != 16)
                                  return std::nullopt;
                              // The first read is the ramp's start: sixteen zero bytes are a full
                              // record with a current of 0 uA. Later reads have the size given by
                              // the row.
                              return QByteArray(++reads == 1 ? 16 : readBackSize, '\0');
                          });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // The ramp rides the fault out until its deadline; the retries' pauses pass at once.
        SkippingClock clock;
        // The plan is two steps, to 1 and to 2 uA, 1 ms apart. The fault comes in the first, so no
        // step line may be printed.
        const Result r = unit.run({"set-current", "3", "2", "--step", "1", "--rate", "1000"}, nullptr, false,
                                  writesAnswered ? &clock : nullptr);
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("\nstep ")));
    }

    // Ctrl-C leaves the current at the last step and says where that is.
    void rampStopped()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        StopRequest stop;
        // The request arrives while the second write is being received, at 0.2 uA, and thus before
        // that step has been read back.
        stopAtSecondWrite(unit, [&stop] { stop.request(); });
        // 0.1 uA steps at 1 uA/s: one step every 100 ms, 50 in all.
        const Result r = unit.run({"set-current", "3", "5", "--step", "0.1"}, &stop);
        QCOMPARE(r.exitCode, int(exitInterrupted));
        // A third write would mean that the ramp had gone on after the request.
        QCOMPARE(writtenCurrents(unit).size(), 2);
        QCOMPARE(sspdOf(unit)->current(), 0.2e-6f);
        QVERIFY2(r.err.contains(QStringLiteral("ramp stopped at 0.2 uA (target 5 uA)")), qPrintable(r.err));
        // The interrupted step is still read back and reported before the ramp ends, so there are
        // two step lines and not one.
        QCOMPARE(r.out.count(QStringLiteral("\nstep ")), 2);
    }

    // The same through the real signal: the handler only wakes the event loop.
    void rampStoppedBySigint()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        StopSignals stop;
        // raise() returns after the handler has run in this thread, so the signal is already
        // recorded when the slot ends.
        stopAtSecondWrite(unit, [&stop] {
            // Unarmed, the signal would end the test program.
            if (stop.isArmed())
                std::raise(SIGINT);
        });
        const Result r = unit.run({"set-current", "3", "5", "--step", "0.1"}, &stop);
        QCOMPARE(r.exitCode, int(exitInterrupted));
        QVERIFY2(r.err.contains("ramp stopped at 0.2 uA"), qPrintable(r.err));
        QVERIFY(stop.requested());
    }

    void setCmp()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"set-cmp", "3", "1.234"});
        QCOMPARE(r.exitCode, int(exitDone));
        // A single frame: unlike set-current, set-cmp does not read the module back.
        QCOMPARE(unit.frames.size(), size_t(1));
        QCOMPARE(int(unit.frames.at(0).command), 32);
        QCOMPARE(floatOf(unit.frames.at(0).data), 1.234f);
        // Code 31 reads the level back from the module itself. The optional is dereferenced
        // without a check, so the module has to answer this code.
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
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"switch", "3", name, on ? "on" : "off"});
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(r.out, QStringLiteral("module 3: %1 %2\n").arg(name, on ? "on" : "off"));
        QCOMPARE(unit.frames.size(), size_t(1));
        QCOMPARE(int(unit.frames.at(0).command), code);
        // The data is exactly one byte; for off that is a zero byte, not an empty array.
        QCOMPARE(unit.frames.at(0).data, QByteArray(1, on ? '\1' : '\0'));
        // The masked status is turned into a bool first, since the bit's own value can be
        // something other than 1.
        QCOMPARE((sspdOf(unit)->status() & bit) != 0, on);
    }

    // As the panel's comparator box: the group of three bits, the rest as read.
    void comparatorSwitch()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QCOMPARE(unit.run({"switch", "3", "comparator", "on"}).exitCode, int(exitDone));
        // Compares the whole status, so a write that disturbed a bit outside the group would show.
        QCOMPARE(sspdOf(unit)->status(), SimSspdModule::powerUpStatus | SimSspdModule::comparatorBits);
        // The state may also be given as 0. This run starts from the status the first one left, as
        // both use the same unit.
        QCOMPARE(unit.run({"switch", "3", "comparator", "0"}).exitCode, int(exitDone));
        // This can hold only because the three bits are clear at power-up.
        QCOMPARE(sspdOf(unit)->status(), SimSspdModule::powerUpStatus);
        // Each run takes one frame of each of the two codes, where the switches with a code of
        // their own take a single frame in all.
        QCOMPARE(unit.framesWith(21).size(), size_t(2));
        QCOMPARE(unit.framesWith(22).size(), size_t(2));
    }

    void commutatorSwitch()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"switch", "12", "commutator", "on"});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY(static_cast<SimTempModule *>(unit.simulator.module(tempAddress))->commutatorOn());
        // Codes belong to a module type: 25 is the commutator here, but the RF key on an SSPD
        // module.
        QCOMPARE(unit.framesWith(25).size(), size_t(1));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(tst_ZrctlSettings)
#include "tst_zrctlsettings.moc"
