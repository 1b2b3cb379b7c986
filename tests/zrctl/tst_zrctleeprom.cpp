/*
 * Runs the eeprom-get and eeprom-put commands against a unit played inside the test and checks
 * three things after each run: exit code, printed text and the frames that reached the unit. The
 * simulator's own module serves as the reference, read directly through eepromOf, so a fault in
 * the command's request or text form can't hide itself. Constants are compared as raw bytes
 * throughout. Refusals must come before anything is sent, so those tests also require an empty
 * frame list.
 */
#include "ZrctlTestSupport.h"

#include "SimFaultOption.h"
#include "zrctl/EepromFile.h"
#include "zrctl/ZrctlExitCode.h"

#include <QFile>
#include <QTemporaryDir>

using namespace zrctltest;

namespace {

// Asks the module object itself instead of going over the connection, so the call adds nothing to
// unit.frames and may stand between a command and its frame count. No answer becomes an empty
// array.
QByteArray eepromOf(SimUnit &unit, quint8 address, quint8 readCode)
{
    return unit.simulator.module(address)->answer(readCode, QByteArray()).value_or(QByteArray());
}

// Takes the raw bytes because a float comparison would mislead here: a NaN differs from itself,
// and -0 equals 0. The constructor makes a deep copy, so the result may outlive the pairs.
QByteArray bytesOf(const QVector<CoeffPair_t> &pairs)
{
    return QByteArray(reinterpret_cast<const char *>(pairs.constData()), pairs.size() * int(sizeof(CoeffPair_t)));
}

} // namespace

// The EEPROM constants through text: printed, written, read back, refused.
class tst_ZrctlEeprom : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("readCode");
        QTest::addColumn<int>("writeCode");
        // The codes belong to the kind: an SSPD driver is read with 41 and written with 42, a
        // temperature module with 26 and 27.
        QTest::newRow("SSPD driver") << int(sspdAddress) << int(ModuleKind::Sspd) << 41 << 42;
        QTest::newRow("temperature") << int(tempAddress) << int(ModuleKind::Temperature) << 26 << 27;
    }

    void roundTrip()
    {
        QFETCH(int, address);
        QFETCH(int, kind);
        QFETCH(int, readCode);
        QFETCH(int, writeCode);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const QStringList names = EepromFile::pairNames(ModuleKind(kind));
        const QString moduleArg = QString::number(address);

        // What eeprom-get prints are the module's constants, bit for bit.
        Result r = unit.run({"eeprom-get", moduleArg});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.out.startsWith(QStringLiteral("# EEPROM constants of module %1").arg(address)), qPrintable(r.out));
        QVector<CoeffPair_t> printed;
        QString error;
        // The printed text goes to the parser whole, so its leading # line has to be skipped as a
        // comment.
        QVERIFY2(EepromFile::read(r.out.toUtf8(), names, printed, error), qPrintable(error));
        QCOMPARE(bytesOf(printed), eepromOf(unit, quint8(address), quint8(readCode)));

        // New constants, some that a careless text form would lose.
        QVector<CoeffPair_t> fresh(names.size());
        // Pair 0 starts with a NaN that carries a payload and pair 1 ends with negative zero. The
        // rest are plain but awkward in decimal: pair 2 gets -2/3 and 2e-30.
        for (int i = 0; i < fresh.size(); ++i) {
            fresh[i].value[0] = i == 0 ? floatFromBits(0x7fc00123) : -float(i) / 3.0f;
            fresh[i].value[1] = i == 1 ? floatFromBits(0x80000000) : float(i) * 1e-30f;
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("constants.txt");
        QVERIFY(writeFile(path, EepromFile::write(names, fresh, {})));
        // The first eeprom-get has left its frames here; without clearing them the count of two
        // below would include them.
        unit.frames.clear();
        r = unit.run({"eeprom-put", moduleArg, path});
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.err.contains("written from"), qPrintable(r.err));
        QCOMPARE(eepromOf(unit, quint8(address), quint8(readCode)), bytesOf(fresh));
        // Written once, then read back once.
        QCOMPARE(unit.frames.size(), size_t(2));
        QCOMPARE(int(unit.frames.at(0).command), writeCode);
        QCOMPARE(int(unit.frames.at(1).command), readCode);

        // Closes the circle: the NaN payload and the sign of zero must also survive being printed
        // again, not just being stored.
        r = unit.run({"eeprom-get", moduleArg});
        QVERIFY(EepromFile::read(r.out.toUtf8(), names, printed, error));
        QCOMPARE(bytesOf(printed), bytesOf(fresh));
    }

    void badFileSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        // Each row below spoils one place in this text. A missing pair shows only once the whole
        // file is read, so its message has no line number. The value 0x12 fails because a bit
        // pattern needs all eight hex digits.
        const QByteArray good = "currentAdcCoeff = 1 2\nvoltageAdcCoeff = 3 4\ncurrentDacCoeff = 5 6\n"
                                "cmpReferenceCoeff = 7 8\n";
        QTest::newRow("a temperature module's name")
            << QByteArray(good).replace("voltageAdcCoeff", "pressSensorCoeff") << "line 2: unknown name";
        QTest::newRow("a pair missing") << QByteArray(good).replace("cmpReferenceCoeff = 7 8\n", "")
                                        << "no value for cmpReferenceCoeff";
        QTest::newRow("a bad number") << QByteArray(good).replace("5 6", "5 0x12") << "line 3: \"0x12\"";
    }

    void badFileSendsNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("constants.txt");
        QVERIFY(writeFile(path, text));
        const QByteArray before = eepromOf(unit, sspdAddress, 41);
        // The literal 3 has to be the module that sspdAddress names, or the comparison of
        // constants below would watch the wrong one.
        const Result r = unit.run({"eeprom-put", "3", path});
        QCOMPARE(r.exitCode, int(exitUsage));
        QVERIFY2(r.err.contains(path + QStringLiteral(": ") + message) && r.err.contains("nothing was sent"),
                 qPrintable(r.err));
        QVERIFY(unit.frames.empty());
        QCOMPARE(eepromOf(unit, sspdAddress, 41), before);
    }

    // Constants come only from an answer of their own size to their own request.
    void getUnderFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");

        // The 1100 ms delay outlasts the one second time-out. The right size is 32 bytes, four
        // pairs of two 4-byte floats, so the other two rows miss it by one byte each way.
        QTest::newRow("late") << "delay=1100@3" << "module 3 did not answer the EEPROM constants request (code 41)";
        QTest::newRow("one byte long") << "long@3" << "(code 41) with 33 data bytes instead of 32";
        QTest::newRow("one byte short") << "short@3" << "(code 41) with 31 data bytes instead of 32";
    }

    void getUnderFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        SimFaultSet faults;
        QString error;
        QVERIFY2(SimFaultOption::parse({fault}, {sspdAddress, tempAddress}, faults, error), qPrintable(error));
        unit.simulator.setFaultSet(faults);
        const Result r = unit.run({"eeprom-get", "3"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // With nothing on standard output, a redirected eeprom-get can't leave a file of doubtful
        // constants behind.
        QVERIFY(r.out.isEmpty());
    }

    // A module that answers the write but keeps its old constants.
    void readBackMismatch()
    {
        // All zero bytes read as 0 0 for each of the four pairs. The file below asks for 1 2 in
        // the first pair and 0 0 in the others, so currentAdcCoeff is the only pair that differs
        // and the one the message must name.
        const QByteArray stored(32, '\0');
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [stored](quint8, quint8 command, const QByteArray &) -> std::optional<QByteArray> {
                              // An empty array is an answer without data, which accepts the write;
                              // std::nullopt further down means no answer at all.
                              if (command == 42)
                                  return QByteArray();
                              if (command == 41)
                                  return stored;
                              return std::nullopt;
                          });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("constants.txt");
        QVERIFY(writeFile(path, "currentAdcCoeff = 1 2\nvoltageAdcCoeff = 0 0\ncurrentDacCoeff = 0 0\n"
                                "cmpReferenceCoeff = 0 0\n"));
        const Result r = unit.run({"eeprom-put", "3", path});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("holds other constants after the write: currentAdcCoeff reads 0 0 where"),
                 qPrintable(r.err));
    }

    // The read code and the pair names both depend on the module's kind, so for type XY9 there is
    // nothing to ask and the command must give up before sending a frame.
    void unknownKind()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(QStringLiteral("SLOT8:ADDR=20:TYPE=XY9")), "127.0.0.1");
        const Result r = unit.run({"eeprom-get", "20"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("a kind whose constants zrctl does not know"), qPrintable(r.err));
        QVERIFY(unit.frames.empty());
    }
};

// A QCoreApplication is enough for the sockets, so no display is needed. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ZrctlEeprom)
#include "tst_zrctleeprom.moc"
