#include "ZrctlTestSupport.h"

#include "SimSspdModule.h"
#include "measure/RampPlan.h"
#include "zrctl/ReturnGuard.h"
#include "zrctl/ZrctlExitCode.h"

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zrctltest;

namespace {

constexpr quint8 setCurrentCode = 18;
// A child zrctl ends well within this, ramp back included.
constexpr int childTimeoutMs = 30000;
// Writes of a ramp that ends at once on a signal, after the signal came.
constexpr int writesInFlight = 2;

SimSspdModule *sspdOf(SimUnit &unit)
{
    return static_cast<SimSspdModule *>(unit.simulator.module(sspdAddress));
}

// The microamperes of the current writes the module received.
QVector<double> writtenUa(const SimUnit &unit)
{
    QVector<double> ua;
    for (const Frame &f : unit.framesWith(setCurrentCode))
        ua << double(floatOf(f.data)) * 1e6;
    return ua;
}

// The real zrctl as a child, against the simulated unit in this process
// (which answers from this thread's event loop while the test waits).
class Child
{
public:
    explicit Child(const SimUnit &unit) : unit(unit) {}
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool start(const QStringList &arguments)
    {
        return startProgram(QStringLiteral(ZRCTL_PATH), arguments + unit.portArgs());
    }
    // zrctl's arguments through a shell whose pipe takes only the first
    // bytes of its standard output, then goes: a reader that went away,
    // as `| head` does. The exit code goes to statusFile.
    bool startIntoShortPipe(const QStringList &arguments, const QString &statusFile)
    {
        return startProgram(QStringLiteral("/bin/sh"),
                            QStringList{"-c", "{ \"$0\" \"$@\"; echo $? > " + statusFile + "; } | head -c 300 > /dev/null",
                                        QStringLiteral(ZRCTL_PATH)}
                                + arguments + unit.portArgs());
    }
    // Both output streams into a named pipe that this test reads (and
    // can close, as a terminal that was closed).
    bool startIntoFifo(const QStringList &arguments, const QString &fifo)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(fifo);
        return start(arguments);
    }

    // A child started from a shell has SIGPIPE at its default, which ends
    // a program at its first write to a pipe nobody reads; this test
    // program's network code ignores it, and a child would inherit that.
    bool startProgram(const QString &program, const QStringList &arguments)
    {
        struct sigaction inherited = {};
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &byDefault, &inherited);
        process.start(program, arguments);
        const bool started = process.waitForStarted();
        ::sigaction(SIGPIPE, &inherited, nullptr);
        return started;
    }

    bool signal(int number) const { return ::kill(pid_t(process.processId()), number) == 0; }
    bool waitFor(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(
            [&] {
                if (process.processChannelMode() != QProcess::MergedChannels)
                    errText += QString::fromLocal8Bit(process.readAllStandardError());
                return condition();
            },
            childTimeoutMs);
    }
    bool waitForStderr(const QString &text)
    {
        return waitFor([&] { return errText.contains(text); });
    }
    bool waitForEnd()
    {
        return waitFor([this] { return process.state() == QProcess::NotRunning; });
    }
    // The exit code, or -1 when the child did not end by itself.
    int exitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    QString err() const { return errText; }
    bool waitForOutput()
    {
        return waitFor([this] { return process.bytesAvailable() > 0; });
    }

private:
    const SimUnit &unit;
    QProcess process;
    QString errText;
};

// zrctl sweep 3 0 18 --step 0.5, with a settle time long enough to be
// stopped in the middle; a ramp back of quick steps.
const QStringList midSweep{"sweep", "3", "0", "18", "--step", "0.5", "--settle", "200", "--samples", "1",
                           "--rate", "1000", "--ramp-step", "1"};

} // namespace

// Every way out of a ramp or sweep that zrctl can see brings the bias back
// first; what reaches the shell says how it ended.
class tst_ZrctlSignals : public QObject
{
    Q_OBJECT

private slots:
    // SIGINT, SIGTERM and SIGHUP in the middle of a sweep: the points so far
    // are kept, the sweep ramps back to where it started (0 uA), and the
    // exit code is 128 + the signal. With its output gone as well (a closed
    // terminal), the ramp back still runs, and the code says the output failed.
    void signalMidSweep_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("outputGone");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("SIGINT") << int(SIGINT) << false << exitStoppedBy(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << exitStoppedBy(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP) << false << exitStoppedBy(SIGHUP);
        QTest::newRow("SIGHUP with the output gone") << int(SIGHUP) << true << int(exitOutput);
    }

    void signalMidSweep()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, outputGone);
        QFETCH(int, exitCode);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString sweepFile = dir.filePath("s.csv");
        const QString fifo = dir.filePath("terminal");
        int reader = -1;
        Child zrctl(unit);
        if (outputGone) {
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            // A reader first, so that the child's open does not wait for one;
            // the child must not hold it too, or the pipe would never lose its reader.
            reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            QVERIFY(zrctl.startIntoFifo(midSweep, fifo));
        } else {
            QVERIFY(zrctl.start(midSweep + QStringList{"--out", sweepFile}));
        }
        QVERIFY(zrctl.waitFor([&unit] { return unit.framesWith(setCurrentCode).size() >= 6; }));
        const double atSignalUa = writtenUa(unit).last();
        // The terminal goes, then its hang-up comes.
        if (reader >= 0)
            ::close(reader);
        QVERIFY(zrctl.signal(signalNumber));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));

        QCOMPARE(zrctl.exitCode(), exitCode);
        // Back where it started, and nothing above where it was.
        QCOMPARE(sspdOf(unit)->current(), 0.0f);
        const QVector<double> written = writtenUa(unit);
        QCOMPARE(written.last(), 0.0);
        QVERIFY(*std::max_element(written.cbegin(), written.cend()) <= atSignalUa + 0.5 * writesInFlight);
        if (!outputGone) {
            QVERIFY2(zrctl.err().contains("ramp back from"), qPrintable(zrctl.err()));
            const QByteArray csv = fileBytes(sweepFile);
            QVERIFY2(csv.contains("\n0.5,") || csv.contains(",0.5,"), csv.constData());
            QVERIFY2(csv.contains("# result: stopped"), csv.constData());
        }
    }

    // The same for a current ramp: it stops at its next step, where the
    // module reads it, and says so.
    void signalMidRamp_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalMidRamp()
    {
        QFETCH(int, signalNumber);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        Child zrctl(unit);
        QVERIFY(zrctl.start({"set-current", "3", "10", "--step", "0.5", "--rate", "5"}));
        QVERIFY(zrctl.waitFor([&unit] { return unit.framesWith(setCurrentCode).size() >= 3; }));
        QVERIFY(zrctl.signal(signalNumber));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));
        QCOMPARE(zrctl.exitCode(), exitStoppedBy(signalNumber));
        const double leftUa = writtenUa(unit).last();
        QVERIFY(leftUa < 10.0);
        QCOMPARE(double(sspdOf(unit)->current()) * 1e6, leftUa);
        QVERIFY2(zrctl.err().contains(QStringLiteral("ramp stopped at %1 uA (target 10 uA)").arg(leftUa)),
                 qPrintable(zrctl.err()));
    }

    // A log and a watch end cleanly on SIGTERM and SIGHUP, as on Ctrl-C.
    void signalEndsLogAndWatch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("log, SIGTERM") << QStringList{"log", "3", "--interval", "50"} << int(SIGTERM);
        QTest::newRow("log, SIGHUP") << QStringList{"log", "3", "--interval", "50"} << int(SIGHUP);
        QTest::newRow("watch, SIGTERM") << QStringList{"watch", "3", "--interval", "50"} << int(SIGTERM);
    }

    void signalEndsLogAndWatch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        Child zrctl(unit);
        QVERIFY(zrctl.start(arguments));
        QVERIFY(zrctl.waitForOutput());
        QVERIFY(zrctl.signal(signalNumber));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));
        QCOMPARE(zrctl.exitCode(), int(exitDone));
    }

    // On the way back a second Ctrl-C only warns; a third within the
    // window leaves the bias, and zrctl says where the module reads it. A
    // third after the window warns again, and the ramp back goes on.
    void repeatedCtrlCOnTheWayBack_data()
    {
        QTest::addColumn<int>("pauseMs"); // between the second and the third
        QTest::addColumn<bool>("leaves");
        QTest::newRow("within the window") << 0 << true;
        QTest::newRow("after the window") << ReturnGuard::leaveWindowMs + 500 << false;
    }

    void repeatedCtrlCOnTheWayBack()
    {
        QFETCH(int, pauseMs);
        QFETCH(bool, leaves);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        Child zrctl(unit);
        // Up to 8 uA quickly, back in 0.25 uA steps at 1 uA/s: 8 s.
        QVERIFY(zrctl.start({"sweep", "3", "0", "8", "--step", "4", "--settle", "100", "--samples", "1", "--rate",
                             "1", "--ramp-step", "0.25"}));
        QVERIFY(zrctl.waitFor([&unit] { return unit.framesWith(setCurrentCode).size() >= 3; }));
        QVERIFY(zrctl.signal(SIGINT));
        QVERIFY2(zrctl.waitForStderr(" to 0 uA\n"), qPrintable(zrctl.err()));
        QVERIFY2(zrctl.err().contains("ramp back from "), qPrintable(zrctl.err()));
        // Two steps of the way back.
        const size_t before = unit.framesWith(setCurrentCode).size();
        QVERIFY(zrctl.waitFor([&unit, before] { return unit.framesWith(setCurrentCode).size() >= before + 2; }));
        QVERIFY(zrctl.signal(SIGINT));
        QVERIFY2(zrctl.waitForStderr(QStringLiteral("ramping back to 0 uA; press Ctrl-C again within %1 s to leave "
                                                    "the bias at ")
                                         .arg(ReturnGuard::leaveWindowMs / 1000)),
                 qPrintable(zrctl.err()));
        QTest::qWait(pauseMs);
        QVERIFY(zrctl.signal(SIGINT));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));
        const double readUa = double(sspdOf(unit)->current()) * 1e6;
        if (leaves) {
            QCOMPARE(zrctl.exitCode(), exitStoppedBy(SIGINT));
            QVERIFY(readUa > 0.0);
            QVERIFY2(zrctl.err().contains(QStringLiteral("left on the way back to 0 uA; the bias is at %1 uA")
                                              .arg(RampPlan::uaText(readUa).chopped(3))),
                     qPrintable(zrctl.err()));
        } else {
            QCOMPARE(zrctl.exitCode(), exitStoppedBy(SIGINT));
            QCOMPARE(readUa, 0.0);
            QCOMPARE(zrctl.err().count("press Ctrl-C again"), 2);
        }
    }

    // A log or a watch whose reader goes away (`| head`) ends by itself
    // with a message and exit 3, not by SIGPIPE.
    void readerGoneEndsTheOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("log") << QStringList{"log", "3", "--interval", "50"};
        QTest::newRow("watch") << QStringList{"watch", "3", "--interval", "50"};
    }

    void readerGoneEndsTheOutput()
    {
        QFETCH(QStringList, arguments);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString statusFile = dir.filePath("status");
        Child zrctl(unit);
        QVERIFY(zrctl.startIntoShortPipe(arguments, statusFile));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));
        QCOMPARE(fileBytes(statusFile).trimmed().toInt(), int(exitOutput));
        QVERIFY2(zrctl.err().contains("cannot write to standard output: Broken pipe"), qPrintable(zrctl.err()));
    }

    // A sweep whose results cannot be written stops at the first failed
    // write: no point beyond it is set, and it ramps back.
    void outputFailureStopsTheSweep()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString statusFile = dir.filePath("status");
        Child zrctl(unit);
        // The header and the first rows fit into the pipe's 300 bytes.
        QVERIFY(zrctl.startIntoShortPipe(
            {"sweep", "3", "0", "18", "--step", "0.5", "--settle", "20", "--samples", "1", "--rate", "1000"},
            statusFile));
        QVERIFY2(zrctl.waitForEnd(), qPrintable(zrctl.err()));
        QCOMPARE(fileBytes(statusFile).trimmed().toInt(), int(exitOutput));
        QVERIFY2(zrctl.err().contains("cannot write to standard output"), qPrintable(zrctl.err()));
        const QVector<double> written = writtenUa(unit);
        QVERIFY2(*std::max_element(written.cbegin(), written.cend()) < 10.0, qPrintable(zrctl.err()));
        QCOMPARE(written.last(), 0.0);
        QCOMPARE(sspdOf(unit)->current(), 0.0f);
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlSignals)
#include "tst_zrctlsignals.moc"
