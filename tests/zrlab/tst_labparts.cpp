/*
 * Checks the parts of zrlab that need no window or unit: command-line parsing, the text shown for
 * a measured value, the errors of the sweep file reader, and the bias limits loaded from settings.
 * Each test is a pair of slots: the one ending in _data fills a table, and QtTest then runs its
 * partner once per row, which fetches the row's cells by column name. The first three pass plain
 * values in and look at what comes back. The last one goes through QSettings, so it must switch to
 * private settings before it writes.
 */
#include "PrivateSettings.h"
#include "zrlab/BiasSettingsStore.h"
#include "zrlab/LabOptions.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/SweepFileReader.h"

#include <QSettings>
#include <QtTest>

// QtTest finds the tests through the meta-object, so they have to be private slots, and a table
// slot must carry its test's exact name plus _data.
class LabPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void shownValues_data();
    void shownValues();
    void sweepFileErrors_data();
    void sweepFileErrors();
    void handEditedLimitsGetTheDefaults_data();
    void handEditedLimitsGetTheDefaults();
};

void LabPartsTest::options_data()
{
    // Cells are streamed in column order, and their types must match the columns. An empty error
    // cell marks a command line that has to parse.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("tangoHost"); // TANGO_HOST
    const QString tangoHost = QStringLiteral("127.0.0.1:10000");

    QTest::newRow("nothing: the dialog asks") << QStringList{} << QString() << 9876 << QString() << tangoHost;
    // The leading zeros must survive: host is compared as the text that was typed, not as a
    // normalised address.
    QTest::newRow("host") << QStringList{"--host", "192.168.010.001"} << "192.168.010.001" << 9876 << QString() << tangoHost;
    QTest::newRow("host and port") << QStringList{"--host=10.0.0.2", "--port=1234"} << "10.0.0.2" << 1234 << QString() << tangoHost;
    QTest::newRow("not an address") << QStringList{"--host", "10.0.0.256"} << "10.0.0.256" << 9876 << "not an IPv4 address" << tangoHost;
    QTest::newRow("port 0") << QStringList{"--host", "10.0.0.2", "--port", "0"} << "10.0.0.2" << 9876 << "not a port" << tangoHost;
    QTest::newRow("port without host") << QStringList{"--port", "1234"} << QString() << 1234 << "--port needs --host" << tangoHost;
    QTest::newRow("missing value") << QStringList{"--host"} << QString() << 0 << "needs a value" << tangoHost;
    QTest::newRow("unknown") << QStringList{"--hots", "1.2.3.4"} << QString() << 0 << "unknown argument" << tangoHost;
    // Through zrtango: the address is the server's, never the unit's too.
    QTest::newRow("tango url") << QStringList{"--tango-url", "tango://127.0.0.1:10000/zr/lab1#dbase=no"} << QString() << 0
                               << QString() << tangoHost;
    QTest::newRow("tango family") << QStringList{"--tango=lab1"} << QString() << 0 << QString() << tangoHost;
    // A bare family name with no TANGO_HOST has no server to go to, so the same arguments that
    // pass in the row above fail here.
    QTest::newRow("tango family without TANGO_HOST") << QStringList{"--tango", "lab1"} << QString() << 0 << "TANGO_HOST" << QString();
    QTest::newRow("tango and host") << QStringList{"--tango", "lab1", "--host", "10.0.0.2"} << QString() << 0
                                    << "give only --tango or --tango-url" << tangoHost;
    QTest::newRow("tango twice") << QStringList{"--tango", "lab1", "--tango-url", "tango://h:1/zr/x"} << QString() << 0
                                 << "give one" << tangoHost;
    QTest::newRow("empty family") << QStringList{"--tango="} << QString() << 0 << "needs a family" << tangoHost;
    QTest::newRow("bad family") << QStringList{"--tango", "lab 1"} << QString() << 0 << "lab 1" << tangoHost;
    QTest::newRow("not a tango url") << QStringList{"--tango-url", "http://h:1/zr/x"} << QString() << 0 << "tango://" << tangoHost;
}

void LabPartsTest::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    QFETCH(QString, tangoHost);
    // The list starts with the program name, as a real command line does. TANGO_HOST is handed in
    // by the row.
    const LabOptions options = LabOptions::parse(QStringList{QStringLiteral("zrlab")} + arguments, tangoHost);
    if (error.isEmpty()) {
        QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
        QCOMPARE(options.host, host);
        // Via Tango the port is not compared, so the 0 in those rows is only a filler. The host
        // still is, and must be empty.
        if (!options.viaTango())
            QCOMPARE(int(options.port), port);
    } else {
        // Only a fragment of the message is matched. Host and port are not looked at after an
        // error, so those cells have no effect in the failing rows.
        QVERIFY2(options.error.contains(error), qPrintable(options.error));
    }
}

void LabPartsTest::shownValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("current") << "current_uA" << 12.345 << "12.35 µA";
    // A small negative value keeps its sign after rounding: -0.0004 at three decimals is -0.000.
    QTest::newRow("voltage") << "voltage_mV" << -0.0004 << "-0.000 mV";
    QTest::newRow("counts") << "counts" << 1234.4 << "1234";
    QTest::newRow("temperature") << "temperature_K" << 4.2 << "4.200 K";
    QTest::newRow("high vacuum") << "pressure_mbar" << 2.5e-6 << "2.50e-06 mbar";
    // NaN gives a dash with no unit.
    QTest::newRow("not a number") << "voltage_mV" << qQNaN() << "—";
}

void LabPartsTest::shownValues()
{
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(LabQuantities::shown(key, value), text);
}

void LabPartsTest::sweepFileErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    const QString header = QStringLiteral(
        "timestamp_utc,point,direction,set_current_uA,current_uA,voltage_mV,voltage_sd_mV,counts,counts_sd,readings,state,reset\n");
    QTest::newRow("empty") << QString() << "no header line";
    QTest::newRow("only comments") << "# on_latch: stop\n" << "no header line";
    QTest::newRow("a column missing") << "timestamp_utc,point\n" << "no column";
    QTest::newRow("a short row") << header + "2026-01-02T03:04:05.000Z,0,up\n" << "line 2: 3 cells";
    // This row has all twelve cells, so it passes the cell count and fails on the x under
    // set_current_uA.
    QTest::newRow("a word for a number") << header + "2026-01-02T03:04:05.000Z,0,up,x,0,0,0,0,0,5,normal,no\n"
                                         << "line 2 is not a point";
    QTest::newRow("an unknown state") << header + "2026-01-02T03:04:05.000Z,0,up,0,0,0,0,0,0,5,boiling,no\n"
                                      << "line 2 is not a point";
}

void LabPartsTest::sweepFileErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    SweepFileReader::Contents contents;
    QString message;
    QVERIFY(!SweepFileReader::parse(text, contents, message));
    QVERIFY2(message.contains(error), qPrintable(message));
}

void LabPartsTest::handEditedLimitsGetTheDefaults_data()
{
    // The limits are text, not doubles, so that a row can store something like abc.
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<bool>("kept");

    QTest::newRow("in range") << QStringLiteral("-2") << QStringLiteral("18") << true;
    // One bad limit discards the pair: highUa is 10 here, yet it too is expected to be the
    // default.
    QTest::newRow("low below the module's range") << QStringLiteral("-150") << QStringLiteral("10") << false;
    QTest::newRow("high above the module's range") << QStringLiteral("0") << QStringLiteral("120") << false;
    QTest::newRow("low above high") << QStringLiteral("12") << QStringLiteral("3") << false;
    QTest::newRow("not a number") << QStringLiteral("abc") << QStringLiteral("10") << false;
}

void LabPartsTest::handEditedLimitsGetTheDefaults()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(bool, kept);

    // Must come before any QSettings is made, or the test would write to the user's own settings.
    QVERIFY(zrtest::usePrivateSettings(QStringLiteral("zrlab-tests")));
    const QString udid = QStringLiteral("00112233445566778899aabbccddeeff");
    {
        // As a text editor leaves the file.
        QSettings settings;
        // The keys must match the ones load() reads for this udid. Otherwise the rows expecting
        // defaults would pass without testing anything, and only the in-range row would fail.
        settings.setValue(QStringLiteral("modules/%1/lowUa").arg(udid), low);
        settings.setValue(QStringLiteral("modules/%1/highUa").arg(udid), high);
    }
    const BiasSettingsStore::Settings loaded = BiasSettingsStore::load(udid);
    // The defaults come from the store itself, so this test need not change when their numbers do.
    const BiasSettingsStore::Settings defaults = BiasSettingsStore::load(QString());
    if (kept) {
        QCOMPARE(loaded.limits.lowUa, low.toDouble());
        QCOMPARE(loaded.limits.highUa, high.toDouble());
    } else {
        QCOMPARE(loaded.limits.lowUa, defaults.limits.lowUa);
        QCOMPARE(loaded.limits.highUa, defaults.limits.highUa);
    }
}

// The class is declared in a .cpp file, so its moc output has to be included after it for the
// meta-object to be defined.
QTEST_MAIN(LabPartsTest)
#include "tst_labparts.moc"
