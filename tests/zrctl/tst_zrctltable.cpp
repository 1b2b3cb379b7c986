/*
 * Runs the zrctl commands table-get and table-put against a simulated unit and checks the exit
 * code, the messages, the file left on disk and the table the module ends up with. A table travels
 * as ten chunks of ten entries, read with code 40 and written with code 41, and table-put reads
 * everything back after its writes. The tests start a unit, add faults or scripted answers where
 * needed, call run() and then look at the recorded frames. Hooks on frameReceived have to be
 * connected before run(), since they change the module or its faults while the command is under
 * way. Tables are compared as raw bytes, so that every bit counts.
 */
#include "ZrctlTestSupport.h"

#include "SimFaultOption.h"
#include "SimTempModule.h"
#include "zrctl/TempTableFile.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace zrctltest;

namespace {

// 100 entries of two 4-byte floats: 800 bytes, or 80 for each chunk of ten entries.
constexpr int tableBytes = TempTableFile::rows * int(sizeof(ZR7TDM0V1_TempTableEntry_t));

// Takes the table straight from the simulated module, without a frame, so looking at it changes no
// frame count. The cast is unchecked: the module at tempAddress must be a SimTempModule.
QByteArray tableOf(SimUnit &unit)
{
    return static_cast<SimTempModule *>(unit.simulator.module(tempAddress))->table();
}

// A table no module holds at power-up, with values a careless text form loses.
QByteArray awkwardTable()
{
    QByteArray bytes(tableBytes, '\0');
    // Bit patterns of floats: negative zero, the smallest subnormal, a NaN with a payload, minus
    // infinity, 0.1f and the largest finite float.
    const quint32 awkward[] = {0x80000000, 0x00000001, 0x7fc00001, 0xff800000, 0x3dcccccd, 0x7f7fffff};
    for (int i = 0; i < TempTableFile::rows * 2; ++i) {
        // Every third value is an awkward one, the others are multiples of 0.37. Entry 0 is thus
        // -0 and 0.37, and the NaN (i = 6) is the first value of entry 3. The list starts over at
        // i = 18.
        const quint32 bits = i % 3 == 0 ? awkward[(i / 3) % 6] : bitsOf(float(i) * 0.37f);
        // The bits are copied as an integer, so no float conversion can alter the NaN or the sign
        // of zero. The last value, i = 199, goes to offset 796 and fills the 800 bytes exactly.
        std::memcpy(bytes.data() + 4 * i, &bits, 4);
    }
    return bytes;
}

// A table file as table-get writes it, of a table's bytes.
bool writeTableFile(const QString &path, const QByteArray &table)
{
    // Only a pointer is passed on, no length: the table must hold all TempTableFile::rows entries,
    // that is tableBytes bytes.
    return writeFile(path, TempTableFile::write(reinterpret_cast<const ZR7TDM0V1_TempTableEntry_t *>(table.constData())));
}

// Puts the faults of a schedule in force as the table requests (reads and
// writes) come in: entry k (zrsim fault options, blank-separated) for the
// (k+1)-th request, the last entry for every request after it. The faults
// apply to the answer of the request that brings them.
bool startWithSchedule(SimUnit &unit, const QStringList &schedule, int &requests)
{
    // The lambda keeps references to unit and requests, so both must live as long as the simulator
    // can receive frames; the schedule is copied. Connecting before start() makes sure the first
    // request is counted.
    QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator,
                     [&unit, schedule, &requests](quint8, quint8 command, const QByteArray &) {
                         // Other commands neither advance the schedule nor change the faults in
                         // force.
                         if (command != 40 && command != 41)
                             return;
                         // With {"", "", "delay=1100@12"} requests 0 and 1 get the empty entries,
                         // and request 2 and all later ones the delay. A repeated request counts
                         // like a new one, so retries move through the schedule too. The schedule
                         // must not be empty, or the index would be -1.
                         const QString options = schedule.at(std::min(requests++, int(schedule.size()) - 1));
                         // A new set for each request: options of an earlier entry do not add up
                         // with those of the current one.
                         SimFaultSet faults;
                         QString error;
                         // A misspelt option ends the test program at once, since a test running
                         // without its faults would prove nothing.
                         if (!SimFaultOption::parse(options.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                                    {sspdAddress, tempAddress}, faults, error))
                             qFatal("bad fault option in the schedule: %s", qPrintable(error));
                         unit.simulator.setFaultSet(faults);
                     });
    return unit.start();
}

} // namespace

// The temperature table through files: saved, written, read back, refused.
class tst_ZrctlTable : public QObject
{
    Q_OBJECT

private slots:
    void get()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("table.csv");
        const Result r = unit.run({"table-get", "12", path});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.contains("table of 100 entries saved to"), qPrintable(r.err));
        // 100 entries in chunks of ten: ten reads and no retry.
        QCOMPARE(unit.framesWith(40).size(), size_t(10));

        ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
        QString error;
        QVERIFY2(TempTableFile::read(fileBytes(path), table, error), qPrintable(error));
        // Compared as bytes, because as floats -0 equals 0 and a NaN does not even equal itself.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(table), tableBytes), tableOf(unit));
    }

    // What table-get saves, table-put takes, and the module ends up with the same bits.
    void roundTrip()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray table = awkwardTable();
        const QString source = dir.filePath("new.csv");
        QVERIFY(writeTableFile(source, table));

        Result r = unit.run({"table-put", "12", source});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.contains("written from"), qPrintable(r.err));
        QCOMPARE(tableOf(unit), table);
        QCOMPARE(unit.framesWith(41).size(), size_t(10));
        // These reads are table-put's own read-back, which is why they are counted before
        // table-get runs below.
        QCOMPARE(unit.framesWith(40).size(), size_t(10));

        r = unit.run({"table-get", "12", "-"});
        QCOMPARE(r.exitCode, int(exitDone));
        // With "-" the table goes to standard output, and its text must be the same, byte for
        // byte, as the file that was put.
        QCOMPARE(r.out.toLatin1(), fileBytes(source));
    }

    void badFileSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        QByteArray rows = "value0,value1\n";
        for (int i = 0; i < 100; ++i)
            rows += QByteArray::number(i) + ",1\n";
        QTest::newRow("a row short") << rows.left(rows.lastIndexOf("99,1")) << "line 101: the file ends after 99 rows";
        QTest::newRow("a bad number") << QByteArray(rows).replace("\n3,1\n", "\n3,1.0.0\n") << "line 5: \"1.0.0\"";
        QTest::newRow("semicolons") << QByteArray(rows).replace("\n0,1\n", "\n0;1\n") << "line 2: expected two";
    }

    void badFileSendsNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("bad.csv");
        QVERIFY(writeFile(path, text));
        const QByteArray before = tableOf(unit);
        const Result r = unit.run({"table-put", "12", path});
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(path + QStringLiteral(": ") + message) && r.err.contains("nothing was sent"),
                 qPrintable(r.err));
        // Not even a text query is allowed: the file has to be read and checked in full before the
        // unit is asked anything.
        QCOMPARE(unit.textQueries, 0);
        QVERIFY(unit.frames.empty());
        QCOMPARE(tableOf(unit), before);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        // The address is valid but belongs to the other kind of module, hence exitNoAnswer here
        // and exitUsage for the two file mistakes.
        QTest::newRow("an SSPD module has no table") << QStringList{"table-get", "3", "t.csv"} << int(exitNoAnswer)
                                                     << "not as a temperature module";
        QTest::newRow("no such file") << QStringList{"table-put", "12", "missing.csv"} << int(exitUsage)
                                      << "cannot read missing.csv";
        QTest::newRow("file in the way") << QStringList{"table-get", "12", "taken.csv"} << int(exitUsage)
                                         << "taken.csv exists already";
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
        QVERIFY(writeFile(dir.filePath("taken.csv"), "keep me\n"));
        // The file names are relative: they are the user's own words.
        const QString previousDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const Result r = unit.run(arguments);
        // The current directory belongs to the whole process. It is restored before the first
        // check, because a failing QCOMPARE returns at once and would leave the later tests in a
        // directory that is about to be removed.
        QDir::setCurrent(previousDirectory);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Only the SSPD row names t.csv: a refused read must not leave an empty file behind.
        QVERIFY(!QFile::exists(dir.filePath("t.csv")));
        QCOMPARE(fileBytes(dir.filePath("taken.csv")), QByteArray("keep me\n"));
        QVERIFY(unit.frames.empty());
    }

    void progressOnTerminal()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // The last argument makes run() treat the error output as a terminal. The table itself
        // goes to standard output, so the bar does not mix with it.
        const Result r = unit.run({"table-get", "12", "-"}, nullptr, true);
        QCOMPARE(r.exitCode, int(exitDone));
        // Each redraw starts with a carriage return and overwrites the bar before. Twenty cells
        // for ten chunks make two more "#" per chunk, so the second drawing has to start with
        // "##".
        QVERIFY2(r.err.startsWith("\rreading table [--------------------]  0/10\rreading table [##"), qPrintable(r.err));
        QVERIFY(r.err.endsWith("\rreading table [####################] 10/10\n"));
        // Not a terminal: no bar at all.
        QVERIFY(unit.run({"table-get", "12", "-"}).err.isEmpty());
    }

    // A short chunk ends the driver's wait like a good one; the table it
    // leaves behind must not be saved.
    void shortChunkSavesNothing()
    {
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=12:TYPE=ZR7TDM0V1"),
                          [](quint8, quint8 command, const QByteArray &data) -> std::optional<QByteArray> {
                              // A table read carries two bytes: the first entry and the number of
                              // entries.
                              if (command != 40 || data.size() != 2)
                                  return std::nullopt;
                              // The chunk from entry 30 gets 9 entries, 72 bytes instead of 80;
                              // the others get the number asked for. The answer depends on the
                              // request alone, so each retry comes back short too, until the
                              // transfer gives up.
                              const int entries = data.at(0) == 30 ? 9 : data.at(1);
                              return QByteArray(entries * 8, '\x11');
                          });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("table.csv");
        const Result r = unit.run({"table-get", "12", path});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("module 12 answered the table read (code 40) of chunk 4 of 10 (entries 30-39) with "
                                "72 data bytes instead of 80; the transfer gave up after 6 failed attempts; "
                                "nothing was saved"),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(path));
    }

    // Late, lost and wrong-sized chunk answers: the table is saved exactly
    // as the module holds it, or not at all, and then the message names the
    // chunk the transfer gave up at and why; an old file keeps its content.
    void getUnderFaults_data()
    {
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<QString>("failure"); // empty: saved; "*": saved or failed

        QTest::newRow("every answer 1100 ms late")
            << QStringList{"delay=1100@12"} << "did not answer the table read (code 40) of chunk 1 of 10 (entries 0-9)";
        // An answer is either lost or too late, so none counts and the outcome is certain despite
        // the random drops.
        QTest::newRow("late and lost answers")
            << QStringList{"delay=1100@12 drop=0.3@12"} << "did not answer the table read (code 40) of chunk 1 of 10";
        QTest::newRow("late from the third chunk")
            << QStringList{"", "", "delay=1100@12"}
            << "did not answer the table read (code 40) of chunk 3 of 10 (entries 20-29)";
        QTest::newRow("one byte long")
            << QStringList{"long@12"}
            << "answered the table read (code 40) of chunk 1 of 10 (entries 0-9) with 81 data bytes instead of 80";
        QTest::newRow("one byte short from the third chunk")
            << QStringList{"", "", "short@12"}
            << "answered the table read (code 40) of chunk 3 of 10 (entries 20-29) with 79 data bytes instead of 80";
        // The first chunk arrives on time, then three answers in a row are late. They may come in
        // while a later request is waiting, and must not be taken for its answer: the saved table
        // is compared with the module's.
        QTest::newRow("1100 and 2300 ms late, then on time")
            << QStringList{"", "delay=1100@12", "delay=2300@12", "delay=1100@12", ""} << "";
        // Which answers are lost is left to chance, so both outcomes are accepted, each with its
        // own full checks.
        QTest::newRow("some answers lost") << QStringList{"drop=0.3@12"} << "*";
    }

    void getUnderFaults()
    {
        QFETCH(QStringList, schedule);
        QFETCH(QString, failure);
        SimUnit unit;
        int requests = 0;
        ZR_LISTEN_OR_SKIP(startWithSchedule(unit, schedule, requests), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("table.csv");
        QVERIFY(writeFile(path, "yesterday's table\n"));
        const Result r = unit.run({"table-get", "12", path, "--force"});
        // Holds for success and failure alike: no temporary file may stay behind, hidden ones
        // included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"table.csv"});
        const bool either = failure == QLatin1String("*");
        if (r.exitCode == exitDone) {
            QVERIFY2(failure.isEmpty() || either, qPrintable(QStringLiteral("saved, where it should fail: ") + failure));
            ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
            QString error;
            QVERIFY2(TempTableFile::read(fileBytes(path), table, error), qPrintable(error));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(table), tableBytes), tableOf(unit));
            return;
        }
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        // A row with an empty failure has to end in a saved table, so reaching this point is an
        // error for it.
        QVERIFY2(!failure.isEmpty(), qPrintable(r.err));
        // Any chunk and either reason will do here, which is all that can be asked of the "*" row;
        // the exact text is checked below for the others.
        const QRegularExpression chunk(
            QStringLiteral("table read \\(code 40\\) of chunk \\d+ of 10 \\(entries \\d+-\\d+\\).*gave up after 6 "
                           "failed attempts; nothing was saved"));
        QVERIFY2(r.err.contains(chunk), qPrintable(r.err));
        if (!either)
            QVERIFY2(r.err.contains(failure), qPrintable(r.err));
        QCOMPARE(fileBytes(path), QByteArray("yesterday's table\n"));
    }

    // Writes go through whole and are read back, or the message names the
    // chunk the transfer gave up at.
    void putUnderFaults_data()
    {
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<QString>("failure"); // empty: written and read back

        // The ten chunk writes, then the read-back.
        QStringList longWrites;
        QStringList writesOnTime;
        // Ten entries cover the ten chunk writes, requests 0 to 9. The entry appended in each row
        // is request 10, the first read-back, and stays in force for the rest.
        for (int chunk = 0; chunk < 10; ++chunk) {
            longWrites << QStringLiteral("long@12");
            writesOnTime << QString();
        }
        // The extra byte in the write answers does no harm: what counts is the read-back, which
        // runs without faults here.
        QTest::newRow("write answers of any length") << (longWrites << QString()) << "";
        QTest::newRow("write answers late from the third chunk")
            << QStringList{"", "", "delay=1100@12"}
            << "did not answer the table write (code 41) of chunk 3 of 10 (entries 20-29); the transfer gave up "
               "after 6 failed attempts; the module may hold part of the new table";
        // All writes are answered on time, yet the command fails, as a table that could not be
        // read back is not confirmed.
        QTest::newRow("read-back answers short") << (writesOnTime << QStringLiteral("short@12"))
                                                 << "answered the table read (code 40) of chunk 1 of 10 (entries 0-9) "
                                                    "with 79 data bytes instead of 80; the transfer gave up after 6 "
                                                    "failed attempts; the write is not confirmed";
    }

    void putUnderFaults()
    {
        QFETCH(QStringList, schedule);
        QFETCH(QString, failure);
        SimUnit unit;
        int requests = 0;
        ZR_LISTEN_OR_SKIP(startWithSchedule(unit, schedule, requests), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("new.csv");
        const QByteArray table = awkwardTable();
        QVERIFY(writeTableFile(path, table));
        const Result r = unit.run({"table-put", "12", path});
        if (failure.isEmpty()) {
            QCOMPARE(r.exitCode, int(exitDone));
            QCOMPARE(tableOf(unit), table);
            return;
        }
        // The module's table is not checked after a failure, since part of the new one may already
        // be stored.
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(failure), qPrintable(r.err));
    }

    // A module that takes the chunks but keeps its old table is caught by the read-back.
    void readBackMismatch()
    {
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=12:TYPE=ZR7TDM0V1"),
                          [](quint8, quint8 command, const QByteArray &data) -> std::optional<QByteArray> {
                              // The write is acknowledged and its data dropped.
                              if (command == 41)
                                  return QByteArray();
                              // Zeros of the right length, so that the content gives the module
                              // away and not the size.
                              if (command == 40 && data.size() == 2)
                                  return QByteArray(data.at(1) * 8, '\0');
                              return std::nullopt;
                          });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("new.csv");
        const QByteArray table = awkwardTable();
        QVERIFY(writeTableFile(path, table));
        const Result r = unit.run({"table-put", "12", path});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        // Entry 0 of the awkward table is -0 and 0.37, so the very first entry read back as 0, 0
        // already differs.
        QVERIFY2(r.err.contains("holds another table after the write: entry 0 reads 0, 0 where"), qPrintable(r.err));
    }

    // The read-back compares every entry, up to the last: a module that
    // stores all but the last one right is caught too.
    void readBackMismatchAtLastEntry()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        constexpr quint8 lastEntry = TempTableFile::rows - 1;
        // Once the writes are in, before the read-back: the last entry changes.
        bool changed = false;
        QObject::connect(&unit.simulator, &zrSimulator::frameReceived, &unit.simulator,
                         [&unit, &changed](quint8, quint8 command, const QByteArray &) {
                             // The first read request shows that all ten writes are in, because
                             // table-put reads back only after them. Changing the entry earlier
                             // would let the last write put it right again.
                             if (command != 40 || changed)
                                 return;
                             changed = true;
                             QByteArray chunk;
                             // A chunk write is the first entry, the number of entries and then 8
                             // bytes per entry: here 99, 1 and the floats 7 and 8.
                             chunk.append(char(lastEntry)).append(char(1));
                             chunk += zrtest::floatBytes(7.0f) + zrtest::floatBytes(8.0f);
                             // Handed to the module directly, not sent as a frame, so table-put
                             // sees nothing of it.
                             unit.simulator.module(tempAddress)->answer(41, chunk);
                         });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("new.csv");
        QVERIFY(writeTableFile(path, awkwardTable()));
        const Result r = unit.run({"table-put", "12", path});
        // Without a read-back the change would never have been made, and the checks below would
        // fail for a less obvious reason.
        QVERIFY(changed);
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        // Entries 0 to 98 must pass as equal, including the NaN in entry 3, where a comparison of
        // float values would already stop.
        QVERIFY2(r.err.contains("holds another table after the write: entry 99 reads 7, 8 where"), qPrintable(r.err));
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ZrctlTable)
#include "tst_zrctltable.moc"
