#include "ZrctlTestSupport.h"

#include "drivers/ZR7SDM0V1Records.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace zrctltest;

namespace {

const QString silentEntry = QStringLiteral("SLOT7:ADDR=9:TYPE=ZR7SDM0V1");

const QString sspdColumns = QStringLiteral(
    "m3_current_uA,m3_voltage_mV,m3_counts,m3_short,m3_amplifier,m3_comparator,m3_status");
const QString tempColumns = QStringLiteral(
    "m12_temperature_K,m12_pressure_mbar,m12_tempSensorVoltage_V,m12_pressSensorDifference_mV,m12_commutator");

QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QString fileText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// An SSPD module at 3 whose n-th data record carries n as its counts, so
// that a reading tells which request it answers; when each request arrived.
struct NumberingModule
{
    int requests = 0;
    QVector<QDateTime> arrived;

    std::optional<QByteArray> answer(quint8 command)
    {
        if (command != 16)
            return std::nullopt;
        arrived << QDateTime::currentDateTimeUtc();
        ZR7SDM0V1_Data_t record{};
        record.counts = float(++requests);
        return zrtest::bytesOf(record);
    }
};

} // namespace

// The CSV log: its header, its rows, and what happens when a module is
// silent or the user stops it.
class tst_ZrctlLog : public QObject
{
    Q_OBJECT

private slots:
    void rowsIntoFile()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("log.csv");
        const Result r = unit.run({"log", "3", "12", "--count", "3", "--interval", "50", "--out", path});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());

        const QStringList lines = linesOf(fileText(path));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("timestamp_utc,") + sspdColumns + QLatin1Char(',') + tempColumns);
        QDateTime previous;
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList cells = lines.at(i).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 13);
            const QDateTime stamp = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
            QVERIFY2(stamp.isValid() && cells.at(0).endsWith(QLatin1Char('Z')), qPrintable(cells.at(0)));
            QVERIFY(!previous.isValid() || stamp > previous);
            previous = stamp;
            QCOMPARE(cells.at(7), QStringLiteral("0x00000104"));
            QCOMPARE(cells.at(12), QStringLiteral("off"));
        }
        QCOMPARE(unit.framesWith(16).size(), size_t(6));
    }

    // With its commutator off the temperature module measures nothing and
    // reads 0 K and 0 mbar: the log leaves those cells empty, never 0 K.
    void temperatureOnlyWithTheCommutatorOn_data()
    {
        QTest::addColumn<bool>("commutatorOn");
        QTest::newRow("commutator off") << false;
        QTest::newRow("commutator on") << true;
    }

    void temperatureOnlyWithTheCommutatorOn()
    {
        QFETCH(bool, commutatorOn);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        if (commutatorOn)
            QVERIFY(unit.simulator.module(tempAddress)->answer(25, QByteArray(1, '\1')));
        const Result r = unit.run({"log", "12", "--count", "3", "--interval", "50"});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), 4);
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList cells = lines.at(i).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 6);
            QCOMPARE(cells.at(5), QString::fromLatin1(commutatorOn ? "on" : "off"));
            for (const int c : {1, 2}) // temperature, pressure
                QVERIFY2(commutatorOn ? !cells.at(c).isEmpty() && cells.at(c).toDouble() != 0.0 : cells.at(c).isEmpty(),
                         qPrintable(lines.at(i)));
            // The sensors' voltages are read either way.
            QVERIFY2(!cells.at(3).isEmpty() && !cells.at(4).isEmpty(), qPrintable(lines.at(i)));
        }
    }

    // Just after the commutator is switched on the sensor settles: those
    // rows say "on" and leave temperature and pressure empty, and once it
    // has settled every row has them.
    void noReadingWhileTheCommutatorSettles()
    {
        constexpr int intervalMs = 200;
        constexpr int rows = 15;
        constexpr int switchOnAfterMs = 3 * intervalMs;
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTimer::singleShot(switchOnAfterMs, this, [&unit] {
            unit.simulator.module(tempAddress)->answer(25, QByteArray(1, '\1'));
        });
        const Result r = unit.run({"log", "12", "--count", QString::number(rows), "--interval", QString::number(intervalMs)});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), rows + 1);
        int settlingRows = 0;
        bool measured = false;
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList cells = lines.at(i).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 6);
            const bool on = cells.at(5) == QLatin1String("on");
            const bool filled = !cells.at(1).isEmpty() && !cells.at(2).isEmpty();
            QVERIFY2(on || !filled, qPrintable(lines.at(i)));
            // Once measured, it stays measured: the settling comes first.
            QVERIFY2(!measured || filled, qPrintable(r.out));
            if (on && !filled)
                ++settlingRows;
            measured = measured || filled;
        }
        QVERIFY2(settlingRows > 0, qPrintable(r.out));
        QVERIFY2(measured, qPrintable(r.out));
    }

    void rowsToStandardOutput()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"log", "12", "--count", "2", "--interval", "50"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("timestamp_utc,") + tempColumns);
    }

    // A silent module costs its cells, not the log.
    void silentModuleLeavesEmptyCells()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(silentEntry), "127.0.0.1");
        const Result r = unit.run({"log", "9", "3", "--count", "2", "--interval", "50"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), 3);
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList cells = lines.at(i).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 15);
            for (int c = 1; c <= 7; ++c)
                QVERIFY(cells.at(c).isEmpty());
            QCOMPARE(cells.at(14), QStringLiteral("0x00000104"));
        }
        QCOMPARE(r.err.count(QStringLiteral("module 9 did not answer the data request (code 16)")), 2);
    }

    // A silent module costs its own cells only: the others are read at the
    // interval and fill every row, as if it were not there.
    void silentModuleDelaysNobody()
    {
        constexpr int rows = 12;
        constexpr int intervalMs = 500;
        constexpr int cellsPerModule = 7;
        zrSimulator simulator;
        for (const quint8 address : {3, 4, 5})
            QVERIFY(simulator.addModule(address, QStringLiteral("ZR7SDM0V1")));
        SimFaults silent;
        silent.silent = true;
        simulator.setFaults(3, silent);
        ZR_LISTEN_OR_SKIP(simulator.listen(QHostAddress(QHostAddress::LocalHost), 0), "127.0.0.1");

        const Result r = runIn({"log", "3", "4", "5", "--interval", QString::number(intervalMs), "--count",
                                QString::number(rows), "--port", QString::number(simulator.serverPort())});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), rows + 1);
        QDateTime previous;
        for (int row = 1; row <= rows; ++row) {
            const QStringList cells = lines.at(row).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 1 + 3 * cellsPerModule);
            for (int c = 1; c <= cellsPerModule; ++c)
                QVERIFY2(cells.at(c).isEmpty(), qPrintable(lines.at(row)));
            for (int c = 1 + cellsPerModule; c < cells.size(); ++c)
                QVERIFY2(!cells.at(c).isEmpty(), qPrintable(QStringLiteral("row %1: %2").arg(row).arg(lines.at(row))));
            const QDateTime stamp = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
            QVERIFY(stamp.isValid());
            if (previous.isValid()) {
                const qint64 gap = previous.msecsTo(stamp);
                QVERIFY2(qAbs(gap - intervalMs) <= intervalMs / 10,
                         qPrintable(QStringLiteral("rows %1 and %2 are %3 ms apart").arg(row - 1).arg(row).arg(gap)));
            }
            previous = stamp;
        }
        QVERIFY2(r.err.contains("module 3 did not answer the data request (code 16)"), qPrintable(r.err));
        QVERIFY2(!r.err.contains("module 4") && !r.err.contains("module 5"), qPrintable(r.err));
    }

    // The unit goes away for a while: the rows go on with empty cells, the
    // link tries again by itself, and once the unit is back the cells fill.
    void unitAwayAndBack()
    {
        constexpr int rows = 30;
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const quint16 port = unit.simulator.serverPort();
        bool dropped = false;
        bool relistened = false;
        QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator, [&] {
            if (dropped || unit.framesWith(16).size() != 3)
                return;
            dropped = true;
            // Not from inside the connection's own handler.
            QTimer::singleShot(0, &unit.simulator, [&unit] { unit.simulator.close(); });
            QTimer::singleShot(300, &unit.simulator, [&] {
                relistened = unit.simulator.listen(QHostAddress(QHostAddress::LocalHost), port);
            });
        });
        const Result r = runIn({"log", "3", "--interval", "100", "--count", QString::number(rows), "--port",
                                QString::number(port)});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY(dropped);
        QVERIFY(relistened);
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), rows + 1);
        int empty = 0;
        for (int row = 1; row <= rows; ++row)
            empty += lines.at(row).split(QLatin1Char(',')).at(1).isEmpty() ? 1 : 0;
        QVERIFY2(empty > 0, qPrintable(r.out));
        QVERIFY2(!lines.constLast().split(QLatin1Char(',')).at(1).isEmpty(), qPrintable(r.out));
        QVERIFY2(r.err.contains("was lost; trying again"), qPrintable(r.err));
        QVERIFY2(r.err.contains("connected again to the unit at"), qPrintable(r.err));
    }

    // Stopped in its third row, the log finishes that row and ends; the rows
    // before are on disk already while it runs.
    void stoppedByUser()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("log.csv");
        StopRequest stop;
        int linesWhileRunning = -1;
        QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator, [&] {
            if (unit.framesWith(16).size() != 3)
                return;
            linesWhileRunning = linesOf(fileText(path)).size();
            stop.request();
        });
        const Result r = unit.run({"log", "3", "--interval", "50", "--out", path}, &stop);
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(linesWhileRunning, 3);
        QCOMPARE(linesOf(fileText(path)).size(), 4);
        QVERIFY2(r.err.contains("log stopped after 3 row(s)"), qPrintable(r.err));
    }

    // Late answers, some later than the next request would be sent without
    // waiting for them, and lost ones: a row holds only the reading that
    // answers its own request, and its time is the time that request went
    // out (the driver may hold it back until a late answer has come).
    void rowsCarryOwnReadings_data()
    {
        QTest::addColumn<QVector<int>>("delays"); // per request, in turn; -1: lost

        QTest::newRow("every answer 1100 ms late") << QVector<int>{1100};
        QTest::newRow("every other answer 1100 ms late") << QVector<int>{0, 1100};
        QTest::newRow("answers 1100 and 2300 ms late") << QVector<int>{1100, 2300, 0};
        QTest::newRow("lost and late answers") << QVector<int>{-1, 0, 1100};
    }

    void rowsCarryOwnReadings()
    {
        QFETCH(QVector<int>, delays);
        constexpr int rows = 5;
        NumberingModule module;
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [&module, &delays](quint8, quint8 command, const QByteArray &) -> std::optional<QByteArray> {
                              if (delays.at(module.requests % delays.size()) < 0) {
                                  module.arrived << QDateTime::currentDateTimeUtc();
                                  ++module.requests;
                                  return std::nullopt;
                              }
                              return module.answer(command);
                          });
        unit.answerDelayMs = [&delays](int frame) { return delays.at((frame - 1) % delays.size()); };
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"log", "3", "--count", QString::number(rows), "--interval", "50"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), rows + 1);
        QCOMPARE(module.arrived.size(), rows);
        int filled = 0;
        for (int row = 1; row <= rows; ++row) {
            const QStringList cells = lines.at(row).split(QLatin1Char(','));
            const QString counts = cells.at(3);
            QVERIFY2(counts.isEmpty() || counts == QString::number(row),
                     qPrintable(QStringLiteral("row %1 holds the answer to request %2").arg(row).arg(counts)));
            if (!counts.isEmpty())
                ++filled;
            // A time of its own request, not of the round's start: the
            // driver's wait for a late answer lasts a second or more.
            const QDateTime stamp = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
            QVERIFY2(qAbs(stamp.msecsTo(module.arrived.at(row - 1))) < 500,
                     qPrintable(QStringLiteral("row %1 at %2, its request at %3")
                                    .arg(row)
                                    .arg(cells.at(0), module.arrived.at(row - 1).toString(Qt::ISODateWithMs))));
        }
        // Every answer in time is logged.
        int onTime = 0;
        for (int k = 0; k < rows; ++k)
            onTime += delays.at(k % delays.size()) == 0 ? 1 : 0;
        QCOMPARE(filled, onTime);
    }

    // Two modules, one of them late beyond the time-out, so that the link
    // holds its next request while the other's goes at once: a row's time
    // is that of its first request to leave, whichever module's it is, and
    // never a later one.
    void rowTimeIsItsFirstRequest_data()
    {
        QTest::addColumn<quint8>("lateModule");
        QTest::newRow("the first module late") << quint8(3);
        QTest::newRow("the second module late") << quint8(4);
    }

    void rowTimeIsItsFirstRequest()
    {
        QFETCH(quint8, lateModule);
        constexpr int rows = 5;
        constexpr int lateMs = 1300;
        // Well below the interval, well above the jitter of a loopback exchange.
        constexpr qint64 slackMs = 60;
        QVector<QDateTime> arrived;
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=4:TYPE=ZR7SDM0V1"),
                          [&arrived](quint8, quint8 command, const QByteArray &) -> std::optional<QByteArray> {
                              if (command != 16)
                                  return std::nullopt;
                              arrived << QDateTime::currentDateTimeUtc();
                              return zrtest::bytesOf(ZR7SDM0V1_Data_t{});
                          });
        unit.moduleAnswerDelayMs = [lateModule](quint8 address) { return address == lateModule ? lateMs : 0; };
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // The late answer comes after the time-out (1 s) and after the next row's requests.
        const Result r = unit.run({"log", "3", "4", "--count", QString::number(rows), "--interval", "1100"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QStringList lines = linesOf(r.out);
        QCOMPARE(lines.size(), rows + 1);
        // A held request leaves a few hundred ms after the other's; the
        // rows are more than twice that apart.
        constexpr qint64 burstMs = 500;
        for (int row = 1; row <= rows; ++row) {
            const QDateTime stamp = QDateTime::fromString(lines.at(row).section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs);
            QVERIFY(stamp.isValid());
            bool aRequestThen = false;
            for (const QDateTime &a : qAsConst(arrived)) {
                const qint64 beforeStamp = a.msecsTo(stamp);
                aRequestThen = aRequestThen || qAbs(beforeStamp) < slackMs;
                // No request of this row's burst left before its time.
                QVERIFY2(beforeStamp <= slackMs || beforeStamp >= burstMs,
                         qPrintable(QStringLiteral("row %1 at %2, a request at %3")
                                        .arg(row)
                                        .arg(stamp.toString(Qt::ISODateWithMs), a.toString(Qt::ISODateWithMs))));
            }
            QVERIFY2(aRequestThen, qPrintable(QStringLiteral("row %1 at %2: no request then").arg(row).arg(lines.at(row))));
        }
    }

    void existingFileKept()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("old.csv");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("yesterday's data\n");
        }
        Result r = unit.run({"log", "3", "--count", "1", "--out", path});
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains("exists already; give --force"), qPrintable(r.err));
        QCOMPARE(fileText(path), QStringLiteral("yesterday's data\n"));
        QCOMPARE(unit.textQueries, 0);

        r = unit.run({"log", "3", "--count", "1", "--out", path, "--force"});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY(fileText(path).startsWith("timestamp_utc,m3_current_uA,"));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("module named twice") << QStringList{"log", "3", "3"} << int(exitUsage) << "named twice";
        QTest::newRow("module not listed") << QStringList{"log", "3", "5"} << int(exitNoAnswer)
                                           << "module 5 is not in the unit's list";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("log.csv");
        const Result r = unit.run(arguments + QStringList{"--out", path});
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(path));
        QVERIFY(unit.frames.empty());
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlLog)
#include "tst_zrctllog.moc"
