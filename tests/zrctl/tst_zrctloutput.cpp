#include "FailingDevice.h"
#include "TestClock.h"
#include "ZrctlTestSupport.h"

#include "zrctl/ZrctlExitCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zrctltest;

namespace {

// A child zrctl ends well within this, also when it waits for the unit.
constexpr int childTimeoutMs = 20000;
constexpr quint8 setCurrentCode = 18;

// A temperature module at 12 that answers the table reads of the first
// chunks whole and the others one entry short.
ScriptedUnit::Script tableUpTo(int lastEntry)
{
    return [lastEntry](quint8, quint8 command, const QByteArray &data) -> std::optional<QByteArray> {
        if (command != 40 || data.size() != 2)
            return std::nullopt;
        const int entries = static_cast<quint8>(data.at(1));
        return QByteArray((static_cast<quint8>(data.at(0)) > lastEntry ? entries - 1 : entries) * 8, '\x11');
    };
}

} // namespace

// Where results go: standard output that does not take them, destinations
// that cannot be written, and files that survive a command that fails.
class tst_ZrctlOutput : public QObject
{
    Q_OBJECT

private slots:
    // The real program with its standard output on a full disk: a result
    // that went nowhere is no success.
    void standardOutputFull_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("list") << QStringList{"list"};
        QTest::newRow("list as JSON") << QStringList{"list", "--json"};
        QTest::newRow("info") << QStringList{"info", "3"};
        QTest::newRow("read") << QStringList{"read", "3"};
        QTest::newRow("read as JSON") << QStringList{"read", "12", "--json"};
        QTest::newRow("set-current") << QStringList{"set-current", "3", "1"};
        QTest::newRow("current ramp") << QStringList{"set-current", "3", "1", "--step", "0.5", "--rate", "100"};
        QTest::newRow("set-cmp") << QStringList{"set-cmp", "3", "1"};
        QTest::newRow("switch") << QStringList{"switch", "3", "short", "on"};
        // Without --count only the failure can end it.
        QTest::newRow("log until stopped") << QStringList{"log", "3", "--interval", "50"};
        QTest::newRow("log to -") << QStringList{"log", "3", "12", "--count", "2", "--interval", "50", "--out", "-"};
        QTest::newRow("watch until stopped") << QStringList{"watch", "3", "12", "--interval", "50"};
        QTest::newRow("sweep") << QStringList{"sweep", "3", "0", "1", "--step", "0.5", "--settle", "0", "--samples", "1"};
        QTest::newRow("sweep as JSON") << QStringList{"sweep", "3",        "0",         "1", "--step", "0.5",
                                                      "--settle", "0", "--samples", "1", "--json"};
        QTest::newRow("table-get to -") << QStringList{"table-get", "12", "-"};
        QTest::newRow("eeprom-get") << QStringList{"eeprom-get", "3"};
        QTest::newRow("eeprom-get of a temperature module") << QStringList{"eeprom-get", "12"};
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("help of a command") << QStringList{"log", "--help"};
    }

    void standardOutputFull()
    {
        QFETCH(QStringList, arguments);
        QVERIFY2(QFileInfo(QStringLiteral("/dev/full")).exists(), "this test needs /dev/full");
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QProcess zrctl;
        zrctl.setStandardOutputFile(QStringLiteral("/dev/full"));
        zrctl.start(QStringLiteral(ZRCTL_PATH), arguments + unit.portArgs());
        QVERIFY2(zrctl.waitForStarted(), qPrintable(zrctl.errorString()));
        // The unit answers from this thread's event loop.
        const bool ended = QTest::qWaitFor([&zrctl] { return zrctl.state() == QProcess::NotRunning; },
                                           childTimeoutMs);
        if (!ended) {
            zrctl.kill();
            zrctl.waitForFinished();
            QFAIL("zrctl went on after its output failed");
        }
        const QString err = QString::fromLocal8Bit(zrctl.readAllStandardError());
        QCOMPARE(zrctl.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zrctl.exitCode(), int(exitOutput));
        QVERIFY2(err.contains("zrctl: cannot write to standard output: No space left on device"), qPrintable(err));
    }

    void unwritableDestination_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("destination");

        for (const QString &command : {QStringLiteral("table-get"), QStringLiteral("log")}) {
            QTest::addRow("%s into a missing folder", qPrintable(command)) << command << "missing/out.csv";
            QTest::addRow("%s onto a folder", qPrintable(command)) << command << "folder";
            // A folder where nobody may create a file, the superuser
            // included (a permission bit would not stop the superuser).
            QTest::addRow("%s into a folder that takes no files", qPrintable(command))
                << command << "/proc/out.csv";
        }
    }

    // Checked before anything goes to the unit: nothing is read that
    // could not be kept.
    void unwritableDestination()
    {
        QFETCH(QString, command);
        QFETCH(QString, destination);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QString path = QDir(dir.path()).filePath(destination);
        const QStringList arguments = command == QLatin1String("log")
                                          ? QStringList{"log", "12", "--count", "1", "--out", path, "--force"}
                                          : QStringList{"table-get", "12", path, "--force"};
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(QStringLiteral("cannot write ") + path), qPrintable(r.err));
        QCOMPARE(unit.textQueries, 0);
        QVERIFY(unit.frames.empty());
    }

    // An old file given up with --force is replaced only by a whole new
    // one; a command that fails on the way leaves it as it was, and no
    // temporary file behind.
    void oldFileKeptOnFailure_data()
    {
        QTest::addColumn<QString>("moduleList");
        QTest::addColumn<int>("lastEntryAnswered");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        const QString temperature = QStringLiteral("SLOT0:ADDR=12:TYPE=ZR7TDM0V1");
        QTest::newRow("table read goes wrong")
            << temperature << 20 << QStringList{"table-get", "12"}
            << "of chunk 4 of 10 (entries 30-39) with 72 data bytes instead of 80; the transfer gave up";
        QTest::newRow("table of a module not listed") << temperature << 99 << QStringList{"table-get", "7"}
                                                      << "module 7 is not in the unit's list";
        QTest::newRow("table of an SSPD module") << QStringLiteral("SLOT0:ADDR=12:TYPE=ZR7SDM0V1") << 99
                                                 << QStringList{"table-get", "12"} << "not as a temperature module";
        QTest::newRow("log of a module not listed") << temperature << 99 << QStringList{"log", "12", "7", "--out"}
                                                    << "module 7 is not in the unit's list";
        QTest::newRow("sweep of a module not listed")
            << temperature << 99 << QStringList{"sweep", "7", "0", "1", "--step", "1", "--out"}
            << "module 7 is not in the unit's list";
    }

    void oldFileKeptOnFailure()
    {
        QFETCH(QString, moduleList);
        QFETCH(int, lastEntryAnswered);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        ScriptedUnit unit(moduleList, tableUpTo(lastEntryAnswered));
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("old.csv");
        QVERIFY(writeFile(path, "yesterday's table\n"));
        const Result r = unit.run(arguments + QStringList{path, "--force"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(fileBytes(path), QByteArray("yesterday's table\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.csv"});
    }

    // A sweep whose results stop getting through measures no point after
    // the first write that fails: it stops there, ramps back to where the
    // bias was (0 uA) and exits 3, whether the results go to standard
    // output or to a named pipe whose reader goes away.
    void sweepStopsAtTheFirstFailedWrite_data()
    {
        QTest::addColumn<bool>("toPipe");
        QTest::addColumn<double>("failFromUa"); // negative: from the first line on
        QTest::addColumn<QString>("message");

        QTest::newRow("standard output full from the start") << false << -1.0 << "cannot write to standard output";
        QTest::newRow("standard output full from 3 uA") << false << 3.0 << "cannot write to standard output";
        QTest::newRow("pipe reader gone at 3 uA") << true << 3.0 << "cannot write the sweep";
    }

    void sweepStopsAtTheFirstFailedWrite()
    {
        QFETCH(bool, toPipe);
        QFETCH(double, failFromUa);
        QFETCH(QString, message);
        // As zrctl's main does: a reader gone is a failed write, not the end of the process.
        const auto oldPipeHandler = std::signal(SIGPIPE, SIG_IGN);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pipePath = dir.filePath("pipe");
        int reader = -1;
        if (toPipe) {
            QVERIFY(::mkfifo(QFile::encodeName(pipePath).constData(), 0600) == 0);
            reader = ::open(QFile::encodeName(pipePath).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
        zrtest::FailingDevice out;
        const auto failNow = [&] {
            if (toPipe && reader >= 0)
                ::close(std::exchange(reader, -1));
            else
                out.failFromNow();
        };
        if (failFromUa < 0)
            failNow();
        // The point's row is written after its set point reached the module.
        connect(&unit.simulator, &zrSimulator::frameReceived, this,
                [&](quint8, quint8 command, const QByteArray &data) {
                    if (command == setCurrentCode && failFromUa >= 0
                        && std::fabs(floatOf(data) * 1e6 - failFromUa) < 1e-3)
                        failNow();
                });
        QStringList arguments{"sweep", "3", "0", "6", "--step", "1", "--settle", "0", "--samples", "1", "--rate", "1000"};
        if (toPipe)
            arguments << "--out" << pipePath << "--force";
        zrtest::TestClock clock;
        const Result r = runInto(out, arguments + unit.portArgs(), &clock);
        if (reader >= 0)
            ::close(reader);
        std::signal(SIGPIPE, oldPipeHandler);

        QCOMPARE(r.exitCode, int(exitOutput));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        const std::vector<Frame> writes = unit.framesWith(setCurrentCode);
        double highestUa = 0.0;
        for (const Frame &f : writes)
            highestUa = std::max(highestUa, double(floatOf(f.data)) * 1e6);
        QVERIFY2(highestUa < std::max(0.0, failFromUa) + 1e-3,
                 qPrintable(QStringLiteral("a set point of %1 uA went out after the output failed").arg(highestUa)));
        if (!writes.empty())
            QCOMPARE(floatOf(writes.back().data), 0.0f);
    }

    // A named pipe (or a device) is written in place: replacing it through a
    // temporary file would leave a plain file where the pipe was.
    void namedPipeWrittenInPlace_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("firstLine");

        QTest::newRow("table-get") << QStringList{"table-get", "12"} << QByteArray("value0,value1\n");
        QTest::newRow("log") << QStringList{"log", "3", "--count", "2", "--interval", "50", "--out"}
                             << QByteArray("timestamp_utc,m3_current_uA,");
        QTest::newRow("sweep") << QStringList{"sweep", "3", "0", "1", "--step", "1", "--settle", "0", "--samples", "1",
                                              "--rate", "1000", "--out"}
                               << QByteArray("# bias sweep of module 3");
    }

    void namedPipeWrittenInPlace()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, firstLine);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("pipe");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // A reader first, so that zrctl's open does not wait for one.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const Result r = unit.run(arguments + QStringList{path, "--force"});
        QByteArray got(64 * 1024, '\0');
        const ssize_t n = ::read(reader, got.data(), got.size());
        ::close(reader);
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY(n > 0);
        got.truncate(int(n));
        QVERIFY2(got.startsWith(firstLine), got.constData());
        QVERIFY(!QFileInfo(path).isFile());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{"pipe"});
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlOutput)
#include "tst_zrctloutput.moc"
