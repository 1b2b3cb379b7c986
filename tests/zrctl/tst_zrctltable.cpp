#include "ZrctlTestSupport.h"

#include "SimTempModule.h"
#include "zrctl/TempTableFile.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zrctltest;

namespace {

constexpr int tableBytes = TempTableFile::rows * int(sizeof(ZR7TDM0V1_TempTableEntry_t));

QByteArray tableOf(SimUnit &unit)
{
    return static_cast<SimTempModule *>(unit.simulator.module(tempAddress))->table();
}

// A table no module holds at power-up, with values a careless text form loses.
QByteArray awkwardTable()
{
    QByteArray bytes(tableBytes, '\0');
    const quint32 awkward[] = {0x80000000, 0x00000001, 0x7fc00001, 0xff800000, 0x3dcccccd, 0x7f7fffff};
    for (int i = 0; i < TempTableFile::rows * 2; ++i) {
        const quint32 bits = i % 3 == 0 ? awkward[(i / 3) % 6] : bitsOf(float(i) * 0.37f);
        std::memcpy(bytes.data() + 4 * i, &bits, 4);
    }
    return bytes;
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
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("table.csv");
        const Result r = unit.run({"table-get", "12", path});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.contains("table of 100 entries saved to"), qPrintable(r.err));
        QCOMPARE(unit.framesWith(40).size(), size_t(10));

        ZR7TDM0V1_TempTableEntry_t table[TempTableFile::rows];
        QString error;
        QVERIFY2(TempTableFile::read(fileBytes(path), table, error), qPrintable(error));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(table), tableBytes), tableOf(unit));
    }

    // What table-get saves, table-put takes, and the module ends up with the same bits.
    void roundTrip()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray table = awkwardTable();
        const QString source = dir.filePath("new.csv");
        QVERIFY(writeFile(source,
                          TempTableFile::write(reinterpret_cast<const ZR7TDM0V1_TempTableEntry_t *>(table.constData()))));

        Result r = unit.run({"table-put", "12", source});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.contains("written from"), qPrintable(r.err));
        QCOMPARE(tableOf(unit), table);
        QCOMPARE(unit.framesWith(41).size(), size_t(10));
        QCOMPARE(unit.framesWith(40).size(), size_t(10));

        r = unit.run({"table-get", "12", "-"});
        QCOMPARE(r.exitCode, int(exitDone));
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
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("bad.csv");
        QVERIFY(writeFile(path, text));
        const QByteArray before = tableOf(unit);
        const Result r = unit.run({"table-put", "12", path});
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(path + QStringLiteral(": ") + message) && r.err.contains("nothing was sent"),
                 qPrintable(r.err));
        QCOMPARE(unit.textQueries, 0);
        QVERIFY(unit.frames.empty());
        QCOMPARE(tableOf(unit), before);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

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
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath("taken.csv"), "keep me\n"));
        // The file names are relative: they are the user's own words.
        const QString previousDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const Result r = unit.run(arguments);
        QDir::setCurrent(previousDirectory);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(dir.filePath("t.csv")));
        QCOMPARE(fileBytes(dir.filePath("taken.csv")), QByteArray("keep me\n"));
        QVERIFY(unit.frames.empty());
    }

    void progressOnTerminal()
    {
        SimUnit unit;
        START_UNIT(unit.start());
        const Result r = unit.run({"table-get", "12", "-"}, nullptr, true);
        QCOMPARE(r.exitCode, int(exitDone));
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
                              if (command != 40 || data.size() != 2)
                                  return std::nullopt;
                              const int entries = data.at(0) == 30 ? 9 : data.at(1);
                              return QByteArray(entries * 8, '\x11');
                          });
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("table.csv");
        const Result r = unit.run({"table-get", "12", path});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("table read (code 40)"), qPrintable(r.err));
        QVERIFY(!QFile::exists(path));
    }

    // A module that takes the chunks but keeps its old table is caught by the read-back.
    void readBackMismatch()
    {
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=12:TYPE=ZR7TDM0V1"),
                          [](quint8, quint8 command, const QByteArray &data) -> std::optional<QByteArray> {
                              if (command == 41)
                                  return QByteArray();
                              if (command == 40 && data.size() == 2)
                                  return QByteArray(data.at(1) * 8, '\0');
                              return std::nullopt;
                          });
        START_UNIT(unit.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("new.csv");
        const QByteArray table = awkwardTable();
        QVERIFY(writeFile(path,
                          TempTableFile::write(reinterpret_cast<const ZR7TDM0V1_TempTableEntry_t *>(table.constData()))));
        const Result r = unit.run({"table-put", "12", path});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("holds another table after the write: entry 0 reads 0, 0 where"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(tst_ZrctlTable)
#include "tst_zrctltable.moc"
