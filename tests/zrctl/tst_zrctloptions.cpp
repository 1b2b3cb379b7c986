/*
 * Checks how zrctl reads its command line, how it reads a module address, and how a current ramp
 * is cut into set points and waiting times. The table-driven tests come in pairs: a slot ending in
 * _data fills the rows, and Qt Test runs the slot of the same name once per row. Refused command
 * lines are tried twice, first on the parser alone and then through runZrctl, so that the exit
 * code and the printed text are held to the same mistake.
 */
#include "measure/RampPlan.h"
#include "zrctl/Zrctl.h"
#include "zrctl/ZrctlExitCode.h"
#include "zrctl/ZrctlOptions.h"

#include <QtTest>

// The command line and the ramp plan: pure, nothing reaches a network.
class tst_ZrctlOptions : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        // Column names and types must match the QFETCH lines in accepted(); a mismatch shows up
        // only when the test runs, not when it is compiled.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("commandArguments");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        // The host expected when no --host is given; 9876 plays the same part for the port.
        const QString local = QStringLiteral("127.0.0.1");
        QTest::newRow("defaults") << QStringList{"list"} << "list" << QStringList{} << local << 9876;
        // Leading zeros must not switch a group to octal, where 010 would be 8 instead of 10.
        QTest::newRow("dotted groups are decimal")
            << QStringList{"read", "3", "--host", "192.168.010.001", "--port", "5000"} << "read" << QStringList{"3"}
            << "192.168.10.1" << 5000;
        QTest::newRow("all zeros") << QStringList{"list", "--host", "000.000.000.000"} << "list" << QStringList{}
                                   << "0.0.0.0" << 9876;
        QTest::newRow("highest groups") << QStringList{"list", "--host", "255.255.255.255"} << "list"
                                        << QStringList{} << "255.255.255.255" << 9876;
        QTest::newRow("options before the command, inline values")
            << QStringList{"--port=77", "--host=010.000.000.002", "info", "4"} << "info" << QStringList{"4"}
            << "10.0.0.2" << 77;
        // The value starts with a dash, yet it must land among the arguments and not be looked up
        // as an option.
        QTest::newRow("a negative current is an argument")
            << QStringList{"set-current", "3", "-5.5"} << "set-current" << QStringList{"3", "-5.5"} << local << 9876;
        // The bare -- is dropped: only 12 and --odd-name.csv are left as arguments.
        QTest::newRow("after -- everything is an argument")
            << QStringList{"table-put", "12", "--", "--odd-name.csv"} << "table-put"
            << QStringList{"12", "--odd-name.csv"} << local << 9876;
        // The 2 belongs to --count, so the list of modules ends at 7.
        QTest::newRow("log takes many modules")
            << QStringList{"log", "3", "12", "7", "--count", "2"} << "log" << QStringList{"3", "12", "7"} << local
            << 9876;
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, command);
        QFETCH(QStringList, commandArguments);
        QFETCH(QString, host);
        QFETCH(int, port);
        ZrctlOptions options;
        QString error;
        QVERIFY2(ZrctlOptions::parse(arguments, options, error), qPrintable(error));
        QCOMPARE(options.command, command);
        QCOMPARE(options.arguments, commandArguments);
        // Compared as text, so the padded groups in the rows must come back in their short form.
        QCOMPARE(options.host.toString(), host);
        QCOMPARE(int(options.port), port);
    }

    // A step alone takes the default rate. The second call puts --rate before --step, so the two
    // may come in either order, and it reuses the same options object, so a successful parse has
    // to replace the earlier rate.
    void rampOptions()
    {
        ZrctlOptions options;
        QString error;
        QVERIFY(ZrctlOptions::parse({"set-current", "3", "5", "--step", "0.5"}, options, error));
        QVERIFY(options.hasStep);
        QCOMPARE(options.stepUa, 0.5);
        QCOMPARE(options.rateUaPerS, RampPlan::defaultRateUaPerS);
        QVERIFY(ZrctlOptions::parse({"set-current", "3", "5", "--rate", "20", "--step", "1"}, options, error));
        QCOMPARE(options.rateUaPerS, 20.0);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Only a fragment of the error, matched with contains(), so the rest of the wording can
        // change without touching the rows.
        QTest::addColumn<QString>("message");

        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command \"frob\"";
        QTest::newRow("unknown option") << QStringList{"list", "--bogus"} << "unknown option \"--bogus\"";
        QTest::newRow("missing address") << QStringList{"read"} << "read takes ADDR";
        QTest::newRow("extra argument") << QStringList{"read", "3", "4"} << "read takes ADDR";
        QTest::newRow("option of another command") << QStringList{"read", "3", "--step", "1"}
                                                   << "--step is not an option of read";
        QTest::newRow("three groups") << QStringList{"list", "--host", "1.2.3"} << "--host wants";
        QTest::newRow("five groups") << QStringList{"list", "--host", "1.2.3.4.5"} << "--host wants";
        QTest::newRow("group above 255") << QStringList{"list", "--host", "256.1.1.1"} << "--host wants";
        // 0127 would be 127 and in range, so it is the count of digits that refuses it, not the
        // value.
        QTest::newRow("four digits in a group") << QStringList{"list", "--host", "0127.0.0.1"} << "--host wants";
        QTest::newRow("four digits in the last group") << QStringList{"list", "--host", "127.0.0.0001"}
                                                       << "--host wants";
        QTest::newRow("empty group") << QStringList{"list", "--host", "127..0.1"} << "--host wants";
        QTest::newRow("trailing dot") << QStringList{"list", "--host", "127.0.0.1."} << "--host wants";
        // Common number conversions take a plus sign or a leading blank, so a group has to be
        // checked for plain digits.
        QTest::newRow("signed group") << QStringList{"list", "--host", "127.0.0.+1"} << "--host wants";
        QTest::newRow("blank in a group") << QStringList{"list", "--host", "127.0.0. 1"} << "--host wants";
        QTest::newRow("hexadecimal group") << QStringList{"list", "--host", "0x7f.0.0.1"} << "--host wants";
        QTest::newRow("host name") << QStringList{"list", "--host", "localhost"} << "--host wants";
        // An empty value after = counts as given but wrong; it gets a different message from the
        // option with nothing after it, tested below with --port.
        QTest::newRow("empty host") << QStringList{"list", "--host="} << "--host wants";
        QTest::newRow("port 0") << QStringList{"list", "--port", "0"} << "--port wants";
        // One above the largest port; cut down to 16 bits before the range check it would turn
        // into 0.
        QTest::newRow("port above 65535") << QStringList{"list", "--port", "65536"} << "--port wants";
        QTest::newRow("value missing") << QStringList{"list", "--port"} << "--port needs a value";
        QTest::newRow("flag with a value") << QStringList{"read", "3", "--json=yes"} << "--json takes no value";
        QTest::newRow("interval too short") << QStringList{"log", "3", "--interval", "10"} << "--interval wants";
        QTest::newRow("no rows") << QStringList{"log", "3", "--count", "0"} << "--count wants";
        QTest::newRow("rate without step") << QStringList{"set-current", "3", "1", "--rate", "2"} << "give --step";
        QTest::newRow("step too fine") << QStringList{"set-current", "3", "1", "--step", "0.001"} << "--step wants";
        // The step is valid here, so the refusal can only come from the rate.
        QTest::newRow("rate not positive") << QStringList{"set-current", "3", "1", "--step", "1", "--rate", "0"}
                                           << "--rate wants";
        QTest::newRow("help of nothing known") << QStringList{"help", "frob"} << "help wants";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        ZrctlOptions options;
        QString error;
        QVERIFY(!ZrctlOptions::parse(arguments, options, error));
        QVERIFY2(error.contains(message), qPrintable(error));

        // The same mistake through the program: exit 2, the message and a pointer to the help.
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        QCOMPARE(runZrctl(arguments, outStream, errStream), int(exitUsage));
        errStream.flush();
        QVERIFY2(err.startsWith(QStringLiteral("zrctl: ")) && err.contains(message) && err.contains("--help'"),
                 qPrintable(err));
        outStream.flush();
        // Results and errors stay apart: a usage error puts nothing on standard output, where a
        // script would take it for data.
        QVERIFY(out.isEmpty());
    }

    void address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // In the refused rows the 0 is a filler that address() does not compare.
        QTest::addColumn<int>("address");
        QTest::newRow("0") << "0" << true << 0;
        QTest::newRow("255") << "255" << true << 255;
        // A unit may list numbers above 255; they name the module as listed.
        QTest::newRow("268") << "268" << true << 268;
        // The largest value an int holds; the next row is one more and must be refused, not
        // wrapped to a negative address.
        QTest::newRow("largest listed number") << "2147483647" << true << 2147483647;
        QTest::newRow("beyond any listed number") << "2147483648" << false << 0;
        QTest::newRow("negative") << "-1" << false << 0;
        QTest::newRow("plus") << "+3" << false << 0;
        QTest::newRow("trailing text") << "3x" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void address()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, address);
        int parsed = 0;
        QString error;
        QCOMPARE(ZrctlOptions::parseAddress(text, parsed, error), valid);
        if (valid)
            QCOMPARE(parsed, address);
        else
            QVERIFY2(error.contains(QStringLiteral("as zrctl list shows it")), qPrintable(error));
    }

    // The points leave out the start and end with the target.
    void rampSetPoints_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("step");
        QTest::addColumn<QVector<double>>("points");

        QTest::newRow("up in quarters") << 0.0 << 1.0 << 0.25 << QVector<double>{0.25, 0.5, 0.75, 1.0};
        // 1.0 / 0.3 is about 3.3, so four steps are needed, and they become 0.25 each instead of
        // three of 0.3 and one of 0.1.
        QTest::newRow("down, last step shorter is spread evenly") << 1.0 << 0.0 << 0.3
                                                                  << QVector<double>{0.75, 0.5, 0.25, 0.0};
        // In doubles 0.3 / 0.1 comes out just below 3, and the plan must still have three steps.
        QTest::newRow("a whole number of steps stays whole") << 0.0 << 0.3 << 0.1 << QVector<double>{0.1, 0.2, 0.3};
        QTest::newRow("within one step") << 0.0 << -1.0 << 2.0 << QVector<double>{-1.0};
        // Even with no distance to cover there is one point, so a caller can count on a last one.
        QTest::newRow("already there") << 5.0 << 5.0 << 1.0 << QVector<double>{5.0};
        QTest::newRow("through zero") << -1.0 << 1.0 << 1.0 << QVector<double>{0.0, 1.0};
    }

    void rampSetPoints()
    {
        QFETCH(double, start);
        QFETCH(double, target);
        QFETCH(double, step);
        QFETCH(QVector<double>, points);
        const QVector<double> got = RampPlan::setPoints(start, target, step);
        // Must come before the loop, which uses the index of one list on the other.
        QCOMPARE(got.size(), points.size());
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(qAbs(got.at(i) - points.at(i)) < 1e-12, qPrintable(QString::number(got.at(i))));
        // QCOMPARE on doubles allows a relative error only, so a target of 0 has to be met
        // exactly.
        QCOMPARE(got.constLast(), target);
        // Beginning with the start checks the first jump too, which the list of points alone would
        // not show.
        double previous = start;
        for (const double point : got) {
            QVERIFY(qAbs(point - previous) <= step + 1e-12);
            previous = point;
        }
    }

    void rampDwell()
    {
        // Step over rate, in milliseconds: 0.5 / 1.0 is 0.5 s, and 0.25 / 10 is 25 ms. A downward
        // step waits as long as an upward one, so the sign is dropped.
        QCOMPARE(RampPlan::dwellMs(0.5, 1.0), 500);
        QCOMPARE(RampPlan::dwellMs(-0.25, 10.0), 25);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow the class,
// because a Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
QTEST_GUILESS_MAIN(tst_ZrctlOptions)
#include "tst_zrctloptions.moc"
