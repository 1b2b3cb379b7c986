/*
 * Feeds argument lists, property texts and peer names to ZrTangoOptions and compares what comes
 * out: device names, Tango's arguments, limits, addresses and error texts. Most checks come in
 * pairs: a slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
 * row. Each run builds its own options, so no row depends on another. Where arguments matter,
 * parse comes first, and the device properties are then laid over its result.
 */
#include "zrtango/ZrTangoOptions.h"

#include <QtTest>

// The server's command line and the names it gives the unit's devices.
class tst_ZrTangoOptions : public QObject
{
    Q_OBJECT

private slots:
    // The column names and types here must match the QFETCH lines of accepted(), and each row
    // streams its values in column order.
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("unitDevice");
        QTest::addColumn<QString>("sspd3");
        QTest::addColumn<QStringList>("tangoArguments");

        QTest::newRow("defaults") << QStringList{} << "zr/127-0-0-1_9876/unit" << "zr/127-0-0-1_9876/sspd3"
                                  << QStringList{"zrtango", "127-0-0-1_9876", "-nodb", "-dlist",
                                                 "zr/127-0-0-1_9876/unit", "-ORBendPoint", "giop:tcp::10000"};
        // "010" becomes 10 and "001" becomes 1, hence 192-168-10-1_5000; read as octal, the third
        // group would be 8. The row also mixes both spellings of a value, "--port=5000" and
        // "--tango-port 20000".
        QTest::newRow("the unit names the devices; its groups are decimal")
            << QStringList{"--host", "192.168.010.001", "--port=5000", "--tango-port", "20000", "--tango-listen",
                           "127.0.0.1"}
            << "zr/192-168-10-1_5000/unit" << "zr/192-168-10-1_5000/sspd3"
            << QStringList{"zrtango", "192-168-10-1_5000", "-nodb", "-dlist", "zr/192-168-10-1_5000/unit",
                           "-ORBendPoint", "giop:tcp:127.0.0.1:20000"};
        QTest::newRow("a family of one's own, in lower case")
            << QStringList{"--family", "Cryo_1"} << "zr/cryo_1/unit" << "zr/cryo_1/sspd3"
            << QStringList{"zrtango", "cryo_1", "-nodb", "-dlist", "zr/cryo_1/unit", "-ORBendPoint",
                           "giop:tcp::10000"};
        // Port 10000 is the database's own: the ORB picks one unless told.
        QTest::newRow("central database, any port")
            << QStringList{"--tango-db", "--family", "cryo1"} << "zr/cryo1/unit" << "zr/cryo1/sspd3"
            << QStringList{"zrtango", "cryo1"};
        // With the central database -nodb and -dlist are gone, and the end point appears because a
        // port was given.
        QTest::newRow("central database, a port of one's own")
            << QStringList{"--tango-db", "--family", "cryo1", "--tango-port", "20000"} << "zr/cryo1/unit"
            << "zr/cryo1/sspd3" << QStringList{"zrtango", "cryo1", "-ORBendPoint", "giop:tcp::20000"};
        // Tango's trace level and omniORB's options go to Tango as they are.
        QTest::newRow("Tango's and omniORB's own options")
            << QStringList{"-v4", "--poll", "250", "-ORBtraceLevel", "10", "-v"} << "zr/127-0-0-1_9876/unit"
            << "zr/127-0-0-1_9876/sspd3"
            << QStringList{"zrtango", "127-0-0-1_9876", "-v4", "-ORBtraceLevel", "10", "-v", "-nodb", "-dlist",
                           "zr/127-0-0-1_9876/unit", "-ORBendPoint", "giop:tcp::10000"};
        // Neither a port nor a listening address is given, so no -ORBendPoint follows -v2.
        QTest::newRow("Tango's options with the central database")
            << QStringList{"--tango-db", "--family", "cryo1", "-v2"} << "zr/cryo1/unit" << "zr/cryo1/sspd3"
            << QStringList{"zrtango", "cryo1", "-v2"};
        // The port's place after the last colon stays empty, which fixes the address and leaves
        // the port to the ORB.
        QTest::newRow("central database, one address, any port")
            << QStringList{"--tango-db", "--tango-listen", "127.0.0.1"} << "zr/127-0-0-1_9876/unit"
            << "zr/127-0-0-1_9876/sspd3"
            << QStringList{"zrtango", "127-0-0-1_9876", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, unitDevice);
        QFETCH(QString, sspd3);
        QFETCH(QStringList, tangoArguments);

        ZrTangoOptions options;
        QString error;
        QVERIFY2(ZrTangoOptions::parse(arguments, options, error), qPrintable(error));
        QCOMPARE(options.unitDevice(), unitDevice);
        QCOMPARE(options.sspdDevice(3), sspd3);
        QCOMPARE(options.tangoArguments(QStringLiteral("zrtango")), tangoArguments);
    }

    // Stands apart from the table because parse wants a file that exists; a missing one is a case
    // in refused_data().
    void fileDatabase()
    {
        QTemporaryFile file;
        // A temporary file has no name until it is opened. It is deleted when file goes out of
        // scope, so it must outlive the parse below.
        QVERIFY(file.open());
        ZrTangoOptions options;
        QString error;
        QVERIFY(ZrTangoOptions::parse({"--tango-file", file.fileName()}, options, error));
        // The -file argument takes the place of -nodb and -dlist, while the end point keeps port
        // 10000 as it does without a database.
        QCOMPARE(options.tangoArguments(QStringLiteral("zrtango")),
                 (QStringList{"zrtango", "127-0-0-1_9876", "-file=" + QFileInfo(file.fileName()).absoluteFilePath(),
                              "-ORBendPoint", "giop:tcp::10000"}));
    }

    // With the central database the unit device's Host and Port properties
    // name the unit where the command line does not; the names stay.
    void unitProperties_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hostProperty");
        QTest::addColumn<QString>("portProperty");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("unitDevice");

        QTest::newRow("properties name the unit")
            << QStringList{"--tango-db", "--family", "cryo1"} << "192.168.10.1" << "5000" << "192.168.10.1:5000"
            << "zr/cryo1/unit";
        // An empty property counts as not set, so it is accepted and changes nothing.
        QTest::newRow("none set: the command line's defaults")
            << QStringList{"--tango-db", "--family", "cryo1"} << "" << "" << "127.0.0.1:9876" << "zr/cryo1/unit";
        QTest::newRow("the command line wins")
            << QStringList{"--tango-db", "--family", "cryo1", "--host", "10.0.0.2", "--port", "7000"}
            << "192.168.10.1" << "5000" << "10.0.0.2:7000" << "zr/cryo1/unit";
        QTest::newRow("a derived family keeps its registered name")
            << QStringList{"--tango-db"} << "192.168.10.1" << " 5000 " << "192.168.10.1:5000"
            << "zr/127-0-0-1_9876/unit";
    }

    void unitProperties()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hostProperty);
        QFETCH(QString, portProperty);
        QFETCH(QString, unit);
        QFETCH(QString, unitDevice);

        ZrTangoOptions options;
        QString error;
        QVERIFY(ZrTangoOptions::parse(arguments, options, error));
        // Must follow parse: whether a property applies depends on what the command line has
        // already set.
        QVERIFY2(options.takeUnitProperties(hostProperty, portProperty, error), qPrintable(error));
        QCOMPARE(options.host.toString() + ':' + QString::number(options.port), unit);
        QCOMPARE(options.unitDevice(), unitDevice);
    }

    void unitPropertiesRefused_data()
    {
        QTest::addColumn<QString>("hostProperty");
        QTest::addColumn<QString>("portProperty");
        QTest::addColumn<QString>("message");

        // Each row spoils one property and leaves the other empty, so the message has to name the
        // right one. A host name is refused here: the unit is given by its IPv4 address.
        QTest::newRow("host name") << "lab-pc" << "" << "the Host property of zr/cryo1/unit wants an IPv4";
        QTest::newRow("port 0") << "" << "0" << "the Port property of zr/cryo1/unit wants a TCP port";
        QTest::newRow("port not a number") << "" << "x" << "the Port property";
    }

    void unitPropertiesRefused()
    {
        QFETCH(QString, hostProperty);
        QFETCH(QString, portProperty);
        QFETCH(QString, message);

        ZrTangoOptions options;
        QString error;
        QVERIFY(ZrTangoOptions::parse({"--tango-db", "--family", "cryo1"}, options, error));
        QVERIFY(!options.takeUnitProperties(hostProperty, portProperty, error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // A refused property must leave the defaults in place, not a half-changed unit.
        QCOMPARE(options.host.toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(options.port, quint16(9876));
    }

    // The unit device's ReconnectMaxPause property caps the pauses unless the command line does.
    void reconnectPause_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("pauseMs");

        QTest::newRow("default") << QStringList{} << "" << 2000;
        QTest::newRow("the command line") << QStringList{"--reconnect-max-pause", "500"} << "" << 500;
        // Surrounding spaces are ignored, and 8000 is the largest pause allowed; the 500 in the
        // row above is the smallest.
        QTest::newRow("the property") << QStringList{} << " 8000 " << 8000;
        QTest::newRow("the command line wins") << QStringList{"--reconnect-max-pause=1000"} << "4000" << 1000;
    }

    void reconnectPause()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, property);
        QFETCH(int, pauseMs);

        ZrTangoOptions options;
        QString error;
        QVERIFY2(ZrTangoOptions::parse(arguments, options, error), qPrintable(error));
        QVERIFY2(options.takeReconnectProperty(property, error), qPrintable(error));
        QCOMPARE(options.reconnectMaxPauseMs, pauseMs);
    }

    void reconnectPropertyRefused_data()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("below the link's first pause") << "100";
        // One past the upper limit, to pin the boundary itself.
        QTest::newRow("above the link's own cap") << "8001";
        QTest::newRow("not a number") << "2 s";
    }

    void reconnectPropertyRefused()
    {
        QFETCH(QString, property);
        ZrTangoOptions options;
        QString error;
        // No parse is needed: freshly built options already name the default unit's device, which
        // the message quotes.
        QVERIFY(!options.takeReconnectProperty(property, error));
        QVERIFY2(error.contains("the ReconnectMaxPause property of zr/127-0-0-1_9876/unit wants milliseconds from 500 to 8000"),
                 qPrintable(error));
        QCOMPARE(options.reconnectMaxPauseMs, ZrTangoOptions::defaultReconnectMaxPauseMs);
    }

    // What Tango tells of a client's connection, as an address.
    void clientAddress_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("address");

        // The address stands between "giop:tcp:" and the last colon; the port 40312 is dropped.
        QTest::newRow("IPv4") << "giop:tcp:127.0.0.1:40312" << "127.0.0.1";
        // The brackets keep the address's own colons apart from the one before the port. The
        // mapped form comes out as plain IPv4, so a client looks the same over either protocol.
        QTest::newRow("IPv4 mapped into IPv6") << "giop:tcp:[::ffff:192.0.2.2]:40312" << "192.0.2.2";
        QTest::newRow("IPv6") << "giop:tcp:[::1]:40312" << "::1";
        QTest::newRow("a Unix socket names no address") << "giop:unix:/tmp/omni-x/000" << "";
        QTest::newRow("no port") << "giop:tcp:127.0.0.1" << "";
        QTest::newRow("not an address") << "giop:tcp:lab-pc:40312" << "";
        QTest::newRow("empty") << "" << "";
    }

    void clientAddress()
    {
        QFETCH(QString, peer);
        QFETCH(QString, address);
        const QHostAddress got = ZrTangoOptions::clientAddress(peer);
        // A null address is written as an empty text in the table; QCOMPARE treats a null QString
        // and "" as equal.
        QCOMPARE(got.isNull() ? QString() : got.toString(), address);
    }

    void writers_data()
    {
        QTest::addColumn<QString>("writers");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("mayWrite");

        QTest::newRow("no list: everyone") << "" << "192.0.2.9" << true;
        QTest::newRow("listed") << "127.0.0.2,192.0.2.2" << "192.0.2.2" << true;
        QTest::newRow("not listed") << "127.0.0.2" << "127.0.0.1" << false;
        QTest::newRow("listed, mapped into IPv6") << "127.0.0.2" << "::ffff:127.0.0.2" << true;
        // Once there is a list, a client without a known address is refused.
        QTest::newRow("an address Tango could not tell") << "127.0.0.2" << "" << false;
    }

    // The parsed writers are texts, while mayWrite compares addresses, so writerAddresses has to
    // be filled before it is asked. An empty list in the table means that --writers is left out
    // altogether.
    void writers()
    {
        QFETCH(QString, writers);
        QFETCH(QString, client);
        QFETCH(bool, mayWrite);

        ZrTangoOptions options;
        QString error;
        QVERIFY(ZrTangoOptions::parse(writers.isEmpty() ? QStringList{} : QStringList{"--writers", writers}, options,
                                      error));
        // What main resolves them to.
        for (const QString &writer : qAsConst(options.writers))
            options.writerAddresses << QHostAddress(writer);
        QCOMPARE(options.mayWrite(QHostAddress(client)), mayWrite);
    }

    void rampSettings()
    {
        ZrTangoOptions options;
        QString error;
        // "-5" is taken as the value of --low although it starts with a dash like an option.
        QVERIFY(ZrTangoOptions::parse({"--low", "-5", "--high=12.5", "--step", "0.1", "--rate", "3", "--poll", "250"},
                                      options, error));
        QCOMPARE(options.softLimits.lowUa, -5.0);
        QCOMPARE(options.softLimits.highUa, 12.5);
        QCOMPARE(options.stepUa, 0.1);
        QCOMPARE(options.rateUaPerS, 3.0);
        QCOMPARE(options.pollMs, 250);
    }

    // Each message is a fragment that the error must contain, so rows can leave out the rest of
    // the wording.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("unknown option") << QStringList{"--nodb"} << "unknown option \"--nodb\"";
        QTest::newRow("missing value") << QStringList{"--port"} << "--port wants a value";
        QTest::newRow("not an address") << QStringList{"--host", "lab-pc"} << "--host wants an IPv4 address";
        QTest::newRow("group above 255") << QStringList{"--host", "10.0.0.256"} << "--host wants an IPv4 address";
        QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port wants a TCP port from 1 to 65535";
        // One above the largest 16-bit number: cut down to quint16 it would turn into 0.
        QTest::newRow("Tango port too high") << QStringList{"--tango-port", "65536"}
                                             << "--tango-port wants a TCP port";
        // A device name takes neither '/' nor '.' in its middle part.
        QTest::newRow("family with a slash") << QStringList{"--family", "a/b"} << "--family wants letters";
        QTest::newRow("family with a dot") << QStringList{"--family", "a.b"} << "--family wants letters";
        QTest::newRow("poll too fast") << QStringList{"--poll", "10"} << "--poll wants milliseconds from 50";
        // Low 5 lies above high -5. The next row gives the same message for a limit that is out of
        // range by itself.
        QTest::newRow("limits crossed") << QStringList{"--low", "5", "--high", "-5"} << "--low and --high";
        QTest::newRow("limit past the module's range") << QStringList{"--high", "150"} << "--low and --high";
        QTest::newRow("limit not a number") << QStringList{"--low", "nan"} << "--low wants a number";
        QTest::newRow("step too fine") << QStringList{"--step", "0.001"} << "--step must be at least";
        QTest::newRow("rate too slow") << QStringList{"--rate", "0"} << "--rate must be at least";
        QTest::newRow("no such file database") << QStringList{"--tango-file", "/nonexistent/zr.db"}
                                               << "--tango-file: no file";
        // The server builds this argument itself, so it is refused although other omniORB options
        // pass through.
        QTest::newRow("the endpoint is the server's own") << QStringList{"-ORBendPoint", "giop:tcp::1"}
                                                      << "the server's endpoint is --tango-port and --tango-listen";
        // An omniORB option takes the next argument as its value, and here the list ends first.
        QTest::newRow("omniORB option without its value") << QStringList{"-ORBtraceLevel"} << "-ORBtraceLevel wants a value";
        QTest::newRow("no such trace level") << QStringList{"-v9"} << "unknown option \"-v9\"";
        QTest::newRow("reconnect pause too short") << QStringList{"--reconnect-max-pause", "100"}
                                                   << "--reconnect-max-pause wants milliseconds from 500 to 8000";
        // Splitting at the commas leaves an empty middle entry, which is what gets refused; lab-pc
        // is a host name, and --writers takes those.
        QTest::newRow("an empty writer") << QStringList{"--writers", "127.0.0.2,,lab-pc"} << "--writers wants host names";
        // The test program's own path is a file sure to exist, so the refusal comes from naming
        // two databases and not from a missing file.
        QTest::newRow("two databases") << QStringList{"--tango-db", "--tango-file", QCoreApplication::applicationFilePath()}
                                       << "--tango-db and --tango-file";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        ZrTangoOptions options;
        QString error;
        QVERIFY(!ZrTangoOptions::parse(arguments, options, error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }
};

// Creates a QCoreApplication, so no display is needed; applicationFilePath() in refused_data()
// relies on that object.
QTEST_GUILESS_MAIN(tst_ZrTangoOptions)
#include "tst_zrtangooptions.moc"
