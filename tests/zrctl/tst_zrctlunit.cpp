/*
 * Runs zrctl commands against a simulated or scripted unit on the loopback address and compares
 * exit code, output, error text and the frames that arrived at the unit. A test makes its own
 * unit, starts it, optionally changes the module list, and only then runs a command, so switch
 * states and frame records do not carry over from one test or data row to the next. Where the unit
 * or port cannot be had, the ZR_LISTEN_OR_SKIP line ends the test before any command runs.
 * Failures to reach the unit or a module share one exit code, so those tests also compare the
 * message, which alone tells the cases apart.
 */
#include "ZrctlTestSupport.h"

#include "LoopbackPort.h"

#include "zrctl/ZrctlExitCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zrctltest;

namespace {

// Listed with a type zrctl knows, but nothing answers at address 9, so a request goes out and
// stays unanswered.
const QString silentEntry = QStringLiteral("SLOT7:ADDR=9:TYPE=ZR7SDM0V1");
// This type matches no kind zrctl can read: list shows it as "unknown", and read refuses it
// without sending a frame.
const QString unknownEntry = QStringLiteral("SLOT8:ADDR=20:TYPE=XY9");
// The simulated modules at bus addresses 3 and 12, listed above 255.
const QString aboveByteList = QStringLiteral("SLOT0:ADDR=259:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=268:TYPE=ZR7TDM0V1");

// Text that does not parse gives a warning and an empty object, not a failure here. A key missing
// from the object then reads as 0, false or an empty string, so a test expecting such a value
// needs another check, such as isDouble(), to prove the key is there.
QJsonObject jsonOf(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", qPrintable(text));
    return document.object();
}

} // namespace

// What the unit carries and what its modules say: list, info and read.
class tst_ZrctlUnit : public QObject
{
    Q_OBJECT

private slots:
    void list()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(unknownEntry), "127.0.0.1");
        const Result r = unit.run({"list"});
        // The enumerator is cast because QCOMPARE wants the same type on both sides.
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(r.out, QStringLiteral("3\tZR7SDM0V1\tSSPD driver\n12\tZR7TDM0V1\ttemperature\n20\tXY9\tunknown\n"));
        QVERIFY(r.err.isEmpty());
        // One text query supplies the whole list, and no frame goes to a module. That is why the
        // entry at 20, with no known kind behind it, can still be shown.
        QCOMPARE(unit.textQueries, 1);
        QVERIFY(unit.frames.empty());

        const QJsonArray modules = jsonOf(unit.run({"list", "--json"}).out).value("modules").toArray();
        QCOMPARE(modules.size(), 3);
        QCOMPARE(modules.at(1).toObject().value("address").toInt(), 12);
        QCOMPARE(modules.at(1).toObject().value("kind").toString(), QStringLiteral("temperature"));
    }

    // A type text is the unit's to choose; it must not reach the terminal raw.
    void listEscapesControlCharacters()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // Replaces the whole list, so one row is expected. Printed raw, the tab would add a
        // column, the newline would break the row and the escape sequence would clear the screen.
        // The type still begins with ZR7SD, and its kind is still recognised.
        unit.simulator.setModuleListText(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SD\x1b[2J\tX\n"));
        const Result r = unit.run({"list"});
        QCOMPARE(r.exitCode, int(exitDone));
        QCOMPARE(r.out, QStringLiteral("3\tZR7SD\\x1b[2J\\x09X\\x0a\tSSPD driver\n"));
    }

    void unitUnreachable()
    {
        const RefusingPort refusing;
        const quint16 port = refusing.port;
        // Port 0 means no refusing port could be had, so the test is skipped.
        ZR_LISTEN_OR_SKIP(port != 0, "127.0.0.1");
        const Result r = runIn({"list", "--port", QString::number(port)});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(QStringLiteral("cannot connect to the unit at 127.0.0.1:%1").arg(port)),
                 qPrintable(r.err));
    }

    // Through the driver path and through the measurement layer alike.
    void unitSilent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("read") << QStringList{"read", "3"};
        QTest::newRow("log") << QStringList{"log", "3", "--count", "1"};
    }

    // Here the connection succeeds and only the answer is missing. The exit code is the same as
    // for a refused connection, so the message has to name the query that went unanswered.
    void unitSilent()
    {
        QFETCH(QStringList, arguments);
        // No module list set: the query is never answered.
        zrtest::ScriptedPeer mute;
        ZR_LISTEN_OR_SKIP(mute.listen(), "127.0.0.1");
        const Result r = runIn(arguments + QStringList{"--port", QString::number(mute.port())});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("did not answer the module list query (SYST:DEVL ?)"), qPrintable(r.err));
    }

    void info()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"info", "3"});
        QCOMPARE(r.exitCode, int(exitDone));
        // toHex() writes lower-case digits without separators, and info has to print the
        // identifier in exactly that form.
        const QString udid = QString::fromLatin1(unit.simulator.module(sspdAddress)->udid().toHex());
        QVERIFY2(r.out.startsWith(QStringLiteral("module 3, SSPD driver (ZR7SDM0V1)\ntype: ZR7SD\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\nidentifier: ") + udid + QLatin1Char('\n')), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("\ndescription: SSPD driver module (simulated)\n")));

        const QJsonObject object = jsonOf(unit.run({"info", "12", "--json"}).out);
        QCOMPARE(object.value("type").toString(), QStringLiteral("ZR7TD"));
        QCOMPARE(object.value("identifier").toString(),
                 QString::fromLatin1(unit.simulator.module(tempAddress)->udid().toHex()));
        QCOMPARE(object.value("kind").toString(), QStringLiteral("temperature"));
    }

    void readSspd()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"read", "3"});
        QCOMPARE(r.exitCode, int(exitDone));
        // The comparison stops after "voltage: " because the measured value is not fixed by the
        // test.
        QVERIFY2(r.out.startsWith("module 3, SSPD driver (ZR7SDM0V1)\ncurrent: 0 uA\nvoltage: "), qPrintable(r.out));
        // Power-up: amplifier and counter on.
        QVERIFY(r.out.contains("\nshort: off\namplifier: on\ncomparator: off\nstatus: 0x00000104\n"));
        // One read sends one data request. The count is taken before the JSON run below, which
        // reads the module again.
        QCOMPARE(unit.framesWith(16).size(), size_t(1));

        const QJsonObject object = jsonOf(unit.run({"read", "3", "--json"}).out);
        QCOMPARE(object.value("current_uA").toDouble(), 0.0);
        QVERIFY(object.value("voltage_mV").isDouble());
        QCOMPARE(object.value("amplifier").toBool(), true);
        QCOMPARE(object.value("short").toBool(), false);
        // JSON carries the status as a plain number, 260, where the text output shows it as
        // 0x00000104.
        QCOMPARE(object.value("status").toInt(), 0x104);
    }

    // With its commutator off (its power-up state) the module measures
    // nothing: no temperature or pressure, and the reading says why.
    void readTemperature_data()
    {
        QTest::addColumn<bool>("commutatorOn");
        QTest::newRow("commutator off") << false;
        QTest::newRow("commutator on") << true;
    }

    void readTemperature()
    {
        QFETCH(bool, commutatorOn);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // A separate zrctl run switches the commutator. The state is kept in the simulated module,
        // so the read that follows finds it on.
        if (commutatorOn)
            QCOMPARE(unit.run({"switch", "12", "commutator", "on"}).exitCode, int(exitDone));
        const Result r = unit.run({"read", "12", "--json"});
        QCOMPARE(r.exitCode, int(exitDone));
        const QJsonObject object = jsonOf(r.out);
        QCOMPARE(object.value("commutator").toBool(), commutatorOn);
        for (const char *key : {"tempSensorVoltage_V", "pressSensorDifference_mV"})
            QVERIFY2(object.value(QLatin1String(key)).isDouble(), key);
        for (const char *key : {"temperature_K", "pressure_mbar"}) {
            // With the commutator off the key must be present and hold null: a missing key is
            // undefined, for which isNull() is false, and a 0 would pass for a measurement.
            QVERIFY2(commutatorOn ? object.value(QLatin1String(key)).isDouble() : object.value(QLatin1String(key)).isNull(), key);
        }
        if (commutatorOn)
            QVERIFY(object.value("temperature_K").toDouble() > 0.0);

        const Result text = unit.run({"read", "12"});
        QCOMPARE(text.exitCode, int(exitDone));
        QCOMPARE(text.out.contains(QStringLiteral("temperature: none (commutator off)\n")), !commutatorOn);
        QVERIFY2(!text.out.contains(QStringLiteral("temperature: 0 K")), qPrintable(text.out));
    }

    void readRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // How many frames may reach the unit before the refusal. Modules 7 and 20 are refused from
        // the list alone, hence 0; module 9 is listed with a known type, so one request is sent,
        // and it is not repeated.
        QTest::addColumn<int>("framesSent");

        QTest::newRow("not listed") << QStringList{"read", "7"} << "module 7 is not in the unit's list" << 0;
        QTest::newRow("unknown kind") << QStringList{"read", "20"} << "a kind zrctl cannot read" << 0;
        QTest::newRow("no answer") << QStringList{"read", "9"}
                                   << "module 9 did not answer the data request (code 16)" << 1;
        QTest::newRow("info without answer") << QStringList{"info", "9"}
                                             << "module 9 did not answer the device type request (code 6)" << 1;
    }

    void readRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFETCH(int, framesSent);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(silentEntry + QStringLiteral("<br>") + unknownEntry), "127.0.0.1");
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(int(unit.frames.size()), framesSent);
    }

    // A module listed above 255 is named by its number and reached at the
    // number's low 8 bits, as the panel reaches it.
    void listedAboveByte_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");

        // 259 is 256 + 3 and 268 is 256 + 12, so the low 8 bits give the simulated modules at 3
        // and 12. The rows take different commands because the number has to be reduced for the
        // bus in all of them, while the output keeps the listed number, as in the log column
        // m259_current_uA.
        QTest::newRow("read") << QStringList{"read", "259"} << "module 259 (bus address 3), SSPD driver (ZR7SDM0V1)\n";
        QTest::newRow("info") << QStringList{"info", "268"} << "module 268 (bus address 12), temperature (ZR7TDM0V1)\n";
        QTest::newRow("set-current") << QStringList{"set-current", "259", "1"} << "module 259: 1 uA set;";
        QTest::newRow("switch") << QStringList{"switch", "268", "commutator", "on"} << "module 268: commutator on\n";
        QTest::newRow("log") << QStringList{"log", "259", "268", "--count", "1"} << "timestamp_utc,m259_current_uA,";
        QTest::newRow("table-get") << QStringList{"table-get", "268", "-"} << "value0,value1\n";
        QTest::newRow("eeprom-get") << QStringList{"eeprom-get", "259"}
                                    << "# EEPROM constants of module 259 (bus address 3), SSPD driver";
    }

    void listedAboveByte()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        // Only the list text changes; the modules stay at 3 and 12 and answer there.
        unit.simulator.setModuleListText(aboveByteList);
        const Result r = unit.run(arguments);
        QCOMPARE(r.exitCode, int(exitDone));
        QVERIFY2(r.out.contains(output), qPrintable(r.out));
        // Without this check the loop below would pass even if no frame had been sent.
        QVERIFY(!unit.frames.empty());
        for (const Frame &f : unit.frames)
            QVERIFY(f.address == sspdAddress || f.address == tempAddress);
    }

    // The list shows the number; the bus address is no second name for it.
    void listedAboveByteByBusAddress()
    {
        SimUnit unit;
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        unit.simulator.setModuleListText(aboveByteList);
        QCOMPARE(unit.run({"list"}).out,
                 QStringLiteral("259\tZR7SDM0V1\tSSPD driver\n268\tZR7TDM0V1\ttemperature\n"));
        const QJsonArray modules = jsonOf(unit.run({"list", "--json"}).out).value("modules").toArray();
        QCOMPARE(modules.at(1).toObject().value("address").toInt(), 268);
        QCOMPARE(modules.at(1).toObject().value("busAddress").toInt(), 12);

        // A module does answer at 12, yet the name must be refused, and the message points to 268
        // instead. No frame may be sent, neither by this run nor by the two list runs before it.
        const Result r = unit.run({"read", "12"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("module 12 is not in the unit's list; module 268 is at bus address 12, name it 268"),
                 qPrintable(r.err));
        QVERIFY(unit.frames.empty());
    }

    // Any frame from the module ends the driver's wait; one of the wrong
    // size must not pass for a reading of zeros.
    void readShortRecord()
    {
        // The data request, code 16, is answered with 12 zero bytes where 16 are due. Decoded
        // regardless, they would look like a module at zero current, so the run must fail and
        // leave standard output empty.
        ScriptedUnit unit(QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1"),
                          [](quint8, quint8 command, const QByteArray &) -> std::optional<QByteArray> {
                              if (command == 16)
                                  return QByteArray(12, '\0');
                              return std::nullopt;
                          });
        ZR_LISTEN_OR_SKIP(unit.start(), "127.0.0.1");
        const Result r = unit.run({"read", "3"});
        QCOMPARE(r.exitCode, int(exitNoAnswer));
        QVERIFY2(r.err.contains("module 3 answered the data request (code 16) with 12 data bytes instead of 16"),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }
};

// Runs the tests under a QCoreApplication: there is an event loop, and no display is needed.
QTEST_GUILESS_MAIN(tst_ZrctlUnit)
#include "tst_zrctlunit.moc"
