/*
 * Tests the faults a simulated unit can be told to commit, in three layers. Command line options
 * are parsed into a SimFaultSet and compared with one built by hand. Most answer faults are then
 * checked by passing bytes straight to handleIncoming, with no network. Delays, splits, closed
 * connections and unasked writes need a listening simulator and a Client that records what arrives
 * and when. The unit nearly always holds the same two modules, at addresses 3 and 12, and each
 * test makes its own simulator, so no fault carries over.
 */
#include "SimAnswerShaper.h"
#include "SimOptions.h"
#include "SimSspdModule.h"
#include "SimTestSupport.h"
#include "SimTempModule.h"
#include "zrSimulator.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <functional>

namespace {

using simtest::frame;
using simtest::frameHeaderSize;
using simtest::le32;

// These two addresses also appear as plain numbers in the expected list texts and in the option
// tables, so they must be changed together.
constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
constexpr quint8 statusCode = 21;
constexpr quint8 shortCode = 23;
constexpr quint8 tempDataCode = 16;
constexpr quint8 temperatureCode = 17;
constexpr int tempAnswerSize = frameHeaderSize + SimTempModule::dataRecordSize;
// Long enough for loopback traffic to settle; short enough to keep the suite quick.
constexpr int settleMs = 100;
// An upper limit for waits that normally end much sooner; it costs time only when a test fails.
constexpr int answerWithinMs = 2000;

// The complete reply to a status request while the module still has its power-up status.
const QByteArray statusAnswer = frame(sspdAddress, statusCode, le32(SimSspdModule::powerUpStatus));
// The list query is a line of plain text and not a frame, and its direct answer is plain text too.
const QByteArray listQuery("SYST:DEVL ?\r\n");

// Lets a table row describe a fault set in one expression: it starts from the defaults and the
// function changes only what the row is about.
SimFaultSet faultSetWith(const std::function<void(SimFaultSet &)> &set)
{
    SimFaultSet f;
    set(f);
    return f;
}

// The order of the calls decides the slots in the module list: address 3 becomes SLOT0 and address
// 12 SLOT1.
void addUnit(zrSimulator &sim)
{
    sim.addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"));
    sim.addModule(tempAddress, QStringLiteral("ZR7TDM0V1"));
}

// A client of a listening simulator that keeps every piece it reads, with
// the time it came.
struct Client
{
    // One piece is whatever a single readyRead delivered. TCP keeps no write boundaries, so pieces
    // match the simulator's writes only when a pause separates them.
    struct Piece
    {
        QByteArray bytes;
        qint64 atMs;
    };

    explicit Client(const zrSimulator &sim)
    {
        clock.start();
        // The lambda holds a pointer to this Client, which must therefore stay where it was built.
        // The socket as context ends the connection with it.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { pieces.append({socket.readAll(), clock.elapsed()}); });
        // Only starts connecting; the tests wait for the connection before they write.
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.serverPort());
    }

    QByteArray received() const
    {
        QByteArray all;
        for (const Piece &p : pieces)
            all += p.bytes;
        return all;
    }

    // When the stream first reached size bytes; -1 if it has not.
    qint64 reachedAtMs(int size) const
    {
        int seen = 0;
        for (const Piece &p : pieces) {
            // With pieces of 5 and 5 bytes, a size of 1 or 5 gives the time of the first piece and
            // a size of 6 that of the second.
            seen += p.bytes.size();
            if (seen >= size)
                return p.atMs;
        }
        return -1;
    }

    QTcpSocket socket;
    QElapsedTimer clock;
    QVector<Piece> pieces;
};

} // namespace

// Needed for SimFaultSet to be a table column; the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(SimFaultSet)

class tst_SimFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultOptions_data();
    void faultOptions();
    void faultOptionMistakes_data();
    void faultOptionMistakes();
    void commandLineMistakeExitCode();

    void answerBytes_data();
    void answerBytes();
    void staleIsThePreviousAnswer();
    void dropsFollowTheSeed();
    void faultsSwitchOffAtRunTime();

    void delayedAndSplitAnswersKeepTheirOrder();
    void closeAfterFrames();
    void unaskedWrites();
    void moduleListTiming();
};

// The whole set is compared, so an option that also touched another field or another module would
// fail its row. A fault with "@" goes under that bus address in perModule, one without goes to
// allModules, and faults of the connection or the list go to unit. Addresses 3 and 12 are accepted
// with no --module option, so the options supply those modules by default.
void tst_SimFaults::faultOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<SimFaultSet>("expected");

    QTest::newRow("none") << QStringList{} << SimFaultSet();
    QTest::newRow("silent module") << QStringList{"--fault", "silent@3"}
                                   << faultSetWith([](SimFaultSet &f) { f.perModule[3].silent = true; });
    QTest::newRow("delay, inline value") << QStringList{"--fault=delay=200@12"}
                                         << faultSetWith([](SimFaultSet &f) { f.perModule[12].delayMs = 200; });
    QTest::newRow("unit-wide drop") << QStringList{"--fault", "drop=0.3"}
                                    << faultSetWith([](SimFaultSet &f) { f.allModules.dropShare = 0.3; });
    QTest::newRow("short on one module, long on another")
        << QStringList{"--fault", "short@3", "--fault", "long@12"} << faultSetWith([](SimFaultSet &f) {
               f.perModule[3].length = SimFaults::Length::Short;
               f.perModule[12].length = SimFaults::Length::Long;
           });
    // Repeating the same length fault for one module is allowed and both entries are kept; only
    // opposite lengths exclude each other.
    QTest::newRow("short everywhere and again on one module")
        << QStringList{"--fault", "short", "--fault", "short@12"} << faultSetWith([](SimFaultSet &f) {
               f.allModules.length = SimFaults::Length::Short;
               f.perModule[12].length = SimFaults::Length::Short;
           });
    QTest::newRow("split and stale") << QStringList{"--fault", "split=0", "--fault", "stale@3"}
                                     << faultSetWith([](SimFaultSet &f) {
                                            f.allModules.splitPauseMs = 0;
                                            f.perModule[3].stale = true;
                                        });
    // Without a value the count is 4. The unit-wide entry and the module's entry are stored
    // separately and are not merged while parsing.
    QTest::newRow("garbage, default and given") << QStringList{"--fault", "garbage", "--fault", "garbage=9@3"}
                                                << faultSetWith([](SimFaultSet &f) {
                                                       f.allModules.garbageBytes = 4;
                                                       f.perModule[3].garbageBytes = 9;
                                                   });
    QTest::newRow("unit faults") << QStringList{"--fault", "close-after=20", "--fault", "push-list=2000",
                                                "--fault", "garbage-every=50", "--fault", "list-delay=800"}
                                 << faultSetWith([](SimFaultSet &f) {
                                        f.unit.closeAfterFrames = 20;
                                        f.unit.pushListEveryMs = 2000;
                                        f.unit.garbageEveryMs = 50;
                                        f.unit.listDelayMs = 800;
                                    });
    QTest::newRow("no list") << QStringList{"--fault", "no-list"}
                             << faultSetWith([](SimFaultSet &f) { f.unit.noList = true; });
    // Faults name modules wherever the modules are given.
    QTest::newRow("module given after its fault")
        << QStringList{"--fault", "silent@7", "--module", "7:ZR7SDM0V1"}
        << faultSetWith([](SimFaultSet &f) { f.perModule[7].silent = true; });
}

void tst_SimFaults::faultOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(SimFaultSet, expected);
    SimOptions options;
    QString error;
    QVERIFY2(SimOptions::parse(arguments, options, error), qPrintable(error));
    QVERIFY(options.faults == expected);
}

// The message column holds just a part of the expected error, so the wording around it can change
// without breaking a row.
void tst_SimFaults::faultOptionMistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown") << QStringList{"--fault", "frob"} << "unknown fault \"frob\"";
    QTest::newRow("no value") << QStringList{"--fault"} << "--fault needs a value";
    QTest::newRow("value missing") << QStringList{"--fault", "delay"} << "delay needs a value";
    QTest::newRow("empty value") << QStringList{"--fault", "garbage="} << "nothing after '='";
    QTest::newRow("value not wanted") << QStringList{"--fault", "silent=1"} << "silent takes no value";
    QTest::newRow("negative delay") << QStringList{"--fault", "delay=-1"} << "milliseconds from 0 to 60000";
    QTest::newRow("share above one") << QStringList{"--fault", "drop=1.5"} << "a share from 0 to 1";
    // Every ordered comparison with NaN is false, so a check that only rejects values below 0 or
    // above 1 would let it pass.
    QTest::newRow("share not a number") << QStringList{"--fault", "drop=nan"} << "a share from 0 to 1";
    QTest::newRow("too much garbage") << QStringList{"--fault", "garbage=256"} << "a byte count from 1 to 255";
    // Repeating faults have a lower limit of 10 milliseconds, unlike a delay, which may be 0.
    QTest::newRow("pushing too often") << QStringList{"--fault", "push-list=5"} << "from 10 to 3600000";
    QTest::newRow("no such module") << QStringList{"--fault", "silent@7"} << "no module at bus address 7";
    QTest::newRow("address out of range") << QStringList{"--fault", "silent@256"} << "bus address from 0 to 255";
    QTest::newRow("unit fault for a module") << QStringList{"--fault", "close-after=3@3"}
                                             << "a fault of the whole unit";
    QTest::newRow("given twice") << QStringList{"--fault", "delay=1@3", "--fault", "delay=2@3"} << "already given";
    // Short and long are two values of one length setting, so the second cannot be added to the
    // first.
    QTest::newRow("short and long") << QStringList{"--fault", "short", "--fault", "long"} << "already given";
    QTest::newRow("short everywhere, long on one module") << QStringList{"--fault", "short", "--fault", "long@3"}
                                                          << "\"long@3\": excludes short, already given for every module";
    // The same conflict in the other order: the later unit-wide option has to look through the
    // entries already made for single modules.
    QTest::newRow("long on one module, then short everywhere")
        << QStringList{"--fault", "long@12", "--fault", "short"}
        << "\"short\": excludes long, already given for module 12";
    // A list that is never sent cannot also be late, so these two exclude each other.
    QTest::newRow("late and no list") << QStringList{"--fault", "list-delay=100", "--fault", "no-list"}
                                      << "already given";
}

void tst_SimFaults::faultOptionMistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SimOptions options;
    QString error;
    QVERIFY(!SimOptions::parse(arguments, options, error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

// The executable turns a mistake into its message and exit code 2, before it listens.
void tst_SimFaults::commandLineMistakeExitCode()
{
    QProcess zrsim;
    // The unit's default modules do not include address 9, so the option is wrong and the port is
    // never opened. A program that missed the mistake and kept running would fail the wait below.
    zrsim.start(QStringLiteral(ZRSIM_PATH), {"--port", "1", "--fault", "silent@9"});
    QVERIFY(zrsim.waitForFinished(answerWithinMs));
    QCOMPARE(zrsim.exitCode(), 2);
    const QByteArray err = zrsim.readAllStandardError();
    QVERIFY2(err.contains("--fault \"silent@9\": the unit has no module at bus address 9"), err.constData());
    QVERIFY(!err.contains("listening"));
}

// Each row gives the faults, one request, the number of garbage bytes in front and the exact bytes
// after them. Garbage is given as a count because only its length is checked, not its content.
void tst_SimFaults::answerBytes_data()
{
    QTest::addColumn<SimFaultSet>("faults");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("garbage");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray statusRequest = frame(sspdAddress, statusCode);
    QTest::newRow("no fault") << SimFaultSet() << statusRequest << 0 << statusAnswer;
    QTest::newRow("silent") << faultSetWith([](SimFaultSet &f) { f.perModule[sspdAddress].silent = true; })
                            << statusRequest << 0 << QByteArray();
    QTest::newRow("another module silent")
        << faultSetWith([](SimFaultSet &f) { f.perModule[tempAddress].silent = true; }) << statusRequest << 0
        << statusAnswer;
    QTest::newRow("every answer dropped") << faultSetWith([](SimFaultSet &f) { f.allModules.dropShare = 1.0; })
                                          << statusRequest << 0 << QByteArray();
    // The four status bytes are cut to three and the expected frame is built around those three,
    // so the header has to belong to the shortened data.
    QTest::newRow("one byte short")
        << faultSetWith([](SimFaultSet &f) { f.allModules.length = SimFaults::Length::Short; }) << statusRequest
        << 0 << frame(sspdAddress, statusCode, le32(SimSspdModule::powerUpStatus).left(3));
    QTest::newRow("one byte long")
        << faultSetWith([](SimFaultSet &f) { f.perModule[sspdAddress].length = SimFaults::Length::Long; })
        << statusRequest << 0 << frame(sspdAddress, statusCode, le32(SimSspdModule::powerUpStatus) + '\0');
    QTest::newRow("short, but no data to cut")
        << faultSetWith([](SimFaultSet &f) { f.allModules.length = SimFaults::Length::Short; })
        << frame(sspdAddress, shortCode, QByteArray(1, '\1')) << 0 << frame(sspdAddress, shortCode);
    // With no earlier answer to repeat, the module first sends a frame of the right address,
    // command and data size filled with zeros. The true answer follows.
    QTest::newRow("stale before any answer")
        << faultSetWith([](SimFaultSet &f) { f.perModule[sspdAddress].stale = true; }) << statusRequest << 0
        << frame(sspdAddress, statusCode, QByteArray(4, '\0')) + statusAnswer;
    QTest::newRow("garbage in front") << faultSetWith([](SimFaultSet &f) { f.allModules.garbageBytes = 5; })
                                      << statusRequest << 5 << statusAnswer;
    QTest::newRow("garbage for this module")
        << faultSetWith([](SimFaultSet &f) { f.perModule[sspdAddress].garbageBytes = 5; }) << statusRequest << 5
        << statusAnswer;
    QTest::newRow("garbage for another module")
        << faultSetWith([](SimFaultSet &f) { f.perModule[tempAddress].garbageBytes = 5; }) << statusRequest << 0
        << statusAnswer;
    QTest::newRow("another module's length, stale and drop") << faultSetWith([](SimFaultSet &f) {
        f.perModule[tempAddress].length = SimFaults::Length::Long;
        f.perModule[tempAddress].stale = true;
        f.perModule[tempAddress].dropShare = 1.0;
    }) << statusRequest << 0 << statusAnswer;
    // handleIncoming returns the bytes at once, so faults that concern only time must leave them
    // unchanged.
    QTest::newRow("delay and split change only the timing") << faultSetWith([](SimFaultSet &f) {
        f.allModules.delayMs = 300;
        f.allModules.splitPauseMs = 300;
    }) << statusRequest << 0 << statusAnswer;
    // Different faults from both levels apply together. Only the current answer is cut to three
    // bytes; the stale frame in front keeps its four.
    QTest::newRow("unit-wide and module faults add up") << faultSetWith([](SimFaultSet &f) {
        f.allModules.length = SimFaults::Length::Short;
        f.perModule[sspdAddress].stale = true;
    }) << statusRequest << 0
        << frame(sspdAddress, statusCode, QByteArray(4, '\0'))
               + frame(sspdAddress, statusCode, le32(SimSspdModule::powerUpStatus).left(3));
    // When both levels ask for garbage the larger count wins and they are not added: 2 and 7 give
    // 7, here and with the levels exchanged in the next row.
    QTest::newRow("more garbage for the module than for the unit") << faultSetWith([](SimFaultSet &f) {
        f.allModules.garbageBytes = 2;
        f.perModule[sspdAddress].garbageBytes = 7;
    }) << statusRequest << 7 << statusAnswer;
    QTest::newRow("less garbage for the module than for the unit") << faultSetWith([](SimFaultSet &f) {
        f.allModules.garbageBytes = 7;
        f.perModule[sspdAddress].garbageBytes = 2;
    }) << statusRequest << 7 << statusAnswer;
    // A silent module sends nothing at all, so unit-wide garbage has no answer to stand in front
    // of.
    QTest::newRow("module silent under unit-wide garbage") << faultSetWith([](SimFaultSet &f) {
        f.allModules.garbageBytes = 4;
        f.perModule[sspdAddress].silent = true;
    }) << statusRequest << 0 << QByteArray();
    QTest::newRow("module list held back") << faultSetWith([](SimFaultSet &f) { f.unit.noList = true; })
                                           << listQuery << 0 << QByteArray();
    // The list comes from the unit, not from a module, so silencing all modules does not stop it.
    QTest::newRow("answer faults leave the list alone") << faultSetWith([](SimFaultSet &f) {
        f.allModules.silent = true;
        f.unit.listDelayMs = 300;
    }) << listQuery << 0 << QByteArray("SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=12:TYPE=ZR7TDM0V1");
}

void tst_SimFaults::answerBytes()
{
    QFETCH(SimFaultSet, faults);
    QFETCH(QByteArray, request);
    QFETCH(int, garbage);
    QFETCH(QByteArray, expected);

    zrSimulator sim;
    addUnit(sim);
    sim.setFaultSet(faults);
    // handleIncoming removes what it has processed from the buffer it is given, so it needs a copy
    // that can be changed.
    QByteArray buffer = request;
    const QByteArray out = sim.handleIncoming(buffer);
    // A request is consumed even when its answer is suppressed; if it stayed, it would be handled
    // again with the next bytes.
    QVERIFY(buffer.isEmpty());
    QCOMPARE(out.size(), garbage + expected.size());
    QCOMPARE(out.mid(garbage), expected);
}

// Stale answers repeat what the module said last, whatever was asked then.
void tst_SimFaults::staleIsThePreviousAnswer()
{
    zrSimulator sim;
    addUnit(sim);
    QByteArray buffer = frame(tempAddress, tempDataCode);
    // The stale fault is still off here. The module must remember its last answer all the time for
    // the fault to have something to repeat later.
    const QByteArray tempAnswer = sim.handleIncoming(buffer);
    QCOMPARE(tempAnswer.size(), tempAnswerSize);

    SimFaults stale;
    stale.stale = true;
    sim.setFaults(tempAddress, stale);
    buffer = frame(tempAddress, temperatureCode);
    const QByteArray out = sim.handleIncoming(buffer);
    QVERIFY(out.startsWith(tempAnswer));
    // After the repeated answer comes the real one, recognised by the first two bytes of a frame
    // built for this address and command.
    QCOMPARE(out.mid(tempAnswer.size()).left(2), frame(tempAddress, temperatureCode).left(2));
    // The other module's memory is its own.
    sim.setFaults(sspdAddress, stale);
    // This module has not answered yet, so zeros come first although the other module already has
    // an answer stored.
    buffer = frame(sspdAddress, statusCode);
    QCOMPARE(sim.handleIncoming(buffer), frame(sspdAddress, statusCode, QByteArray(4, '\0')) + statusAnswer);
}

void tst_SimFaults::dropsFollowTheSeed()
{
    constexpr int requests = 200;
    // Every call starts with a new simulator, so the pattern depends on the seed alone and not on
    // requests made before. Each request adds "A" if it was answered and "-" if it was dropped.
    const auto pattern = [](quint32 seed) {
        zrSimulator sim;
        sim.setSeed(seed);
        addUnit(sim);
        SimFaults drop;
        drop.dropShare = 0.5;
        sim.setFaults(drop);
        QString answered;
        for (int i = 0; i < requests; ++i) {
            QByteArray buffer = frame(sspdAddress, statusCode);
            answered += sim.handleIncoming(buffer).isEmpty() ? QLatin1Char('-') : QLatin1Char('A');
        }
        return answered;
    };
    const QString first = pattern(7);
    QCOMPARE(pattern(7), first);
    QVERIFY(pattern(8) != first);
    const int lost = first.count(QLatin1Char('-'));
    // With a share of 0.5 about 100 of the 200 answers should be lost. The limits of 60 and 140
    // leave wide room for chance, yet catch a share that is ignored or turned into all or nothing.
    QVERIFY2(lost > requests * 3 / 10 && lost < requests * 7 / 10, qPrintable(first));
}

void tst_SimFaults::faultsSwitchOffAtRunTime()
{
    zrSimulator sim;
    addUnit(sim);
    SimFaults silent;
    silent.silent = true;
    sim.setFaults(sspdAddress, silent);
    SimUnitFaults noList;
    noList.noList = true;
    sim.setUnitFaults(noList);
    // One buffer carries both a frame and a text query, so each kind of silence is tested in the
    // same call.
    QByteArray buffer = frame(sspdAddress, statusCode) + listQuery;
    QCOMPARE(sim.handleIncoming(buffer), QByteArray());

    sim.setFaults(sspdAddress, SimFaults());
    sim.setUnitFaults(SimUnitFaults());
    // Setting default faults has to leave the set equal to a fresh one, with no trace of the
    // module that was named.
    QVERIFY(sim.faults() == SimFaultSet());
    buffer = frame(sspdAddress, statusCode) + listQuery;
    QCOMPARE(sim.handleIncoming(buffer), statusAnswer + sim.moduleListText().toUtf8());
}

// A delayed answer holds back what comes after it; a split one arrives in
// two pieces, the pause between them.
void tst_SimFaults::delayedAndSplitAnswersKeepTheirOrder()
{
    constexpr int delayMs = 150;
    constexpr int pauseMs = 100;
    zrSimulator sim;
    addUnit(sim);
    QVERIFY(sim.listen(QHostAddress(QHostAddress::LocalHost), 0));
    SimFaults delayed;
    delayed.delayMs = delayMs;
    sim.setFaults(sspdAddress, delayed);
    SimFaults split;
    split.splitPauseMs = pauseMs;
    // This call covers all modules and the one above only the first, so the status answer is both
    // delayed and split. The temperature answer is only split.
    sim.setFaults(split);

    Client client(sim);
    QVERIFY(client.socket.waitForConnected(answerWithinMs));
    // The clock has been running since the client was made, so the time of sending is subtracted
    // from each arrival.
    const qint64 sentAt = client.clock.elapsed();
    client.socket.write(frame(sspdAddress, statusCode) + frame(tempAddress, tempDataCode));
    QTRY_COMPARE_WITH_TIMEOUT(client.received().size(), statusAnswer.size() + tempAnswerSize, answerWithinMs);

    const QByteArray out = client.received();
    QCOMPARE(out.left(statusAnswer.size()), statusAnswer);
    QCOMPARE(out.mid(statusAnswer.size(), 2), frame(tempAddress, tempDataCode).left(2));
    const qint64 firstHalfAt = client.reachedAtMs(1) - sentAt;
    const qint64 statusDoneAt = client.reachedAtMs(statusAnswer.size()) - sentAt;
    // The first half may not come before 150 ms, and it must come before 300 ms, which rules out
    // the delay being applied twice. The second half follows the pause, so the whole answer takes
    // at least 150 + 100 = 250 ms.
    QVERIFY2(firstHalfAt >= delayMs && firstHalfAt < 2 * delayMs, qPrintable(QString::number(firstHalfAt)));
    QVERIFY2(statusDoneAt >= delayMs + pauseMs, qPrintable(QString::number(statusDoneAt)));
    // The first piece is the first half of the frame, nothing more.
    QCOMPARE(client.pieces.first().bytes, statusAnswer.left(statusAnswer.size() / 2));
}

void tst_SimFaults::closeAfterFrames()
{
    zrSimulator sim;
    addUnit(sim);
    QVERIFY(sim.listen(QHostAddress(QHostAddress::LocalHost), 0));
    SimUnitFaults closing;
    closing.closeAfterFrames = 2;
    sim.setUnitFaults(closing);

    // The second round shows that frames are counted for each connection: a count shared by the
    // unit would already be used up.
    for (int connection = 0; connection < 2; ++connection) {
        Client client(sim);
        QVERIFY(client.socket.waitForConnected(answerWithinMs));
        // The spy must exist before the write, or a quick disconnect could go unnoticed.
        QSignalSpy gone(&client.socket, &QTcpSocket::disconnected);
        // The list query does not count; the third frame finds the door shut.
        client.socket.write(listQuery + frame(sspdAddress, statusCode) + frame(sspdAddress, statusCode)
                            + frame(sspdAddress, statusCode));
        QVERIFY(gone.wait(answerWithinMs));
        // Both counted answers must arrive in full before the connection ends, and the third
        // request gets no answer.
        QCOMPARE(client.received(), sim.moduleListText().toUtf8() + statusAnswer + statusAnswer);
        QTRY_COMPARE(sim.connectionCount(), 0);
    }
}

// Pushed lists and garbage go to every client until they are switched off.
void tst_SimFaults::unaskedWrites()
{
    constexpr int everyMs = 40;
    zrSimulator sim;
    addUnit(sim);
    QVERIFY(sim.listen(QHostAddress(QHostAddress::LocalHost), 0));
    Client a(sim);
    Client b(sim);
    QVERIFY(a.socket.waitForConnected(answerWithinMs) && b.socket.waitForConnected(answerWithinMs));
    // A client can be connected before the simulator has accepted it. Waiting for both on the
    // simulator's side ensures that neither misses the writes.
    QTRY_COMPARE(sim.connectionCount(), 2);

    SimUnitFaults pushing;
    pushing.pushListEveryMs = everyMs;
    sim.setUnitFaults(pushing);
    // A pushed list is wrapped in a frame with address 0 and command 0, unlike the plain text that
    // answers a query.
    const QByteArray listFrame = frame(0, 0, sim.moduleListText().toUtf8());
    QTRY_VERIFY(a.received().size() >= 3 * listFrame.size() && b.received().size() >= 3 * listFrame.size());
    sim.setUnitFaults(SimUnitFaults());
    // Bytes already on their way when the fault was switched off may still arrive, so the
    // reference is taken after they have settled.
    QTest::qWait(settleMs);
    const QByteArray pushed = a.received();
    // No remainder means that every list was written whole, including the last one before the
    // switch.
    QCOMPARE(pushed.size() % listFrame.size(), 0);
    QCOMPARE(pushed.left(listFrame.size()), listFrame);
    // Three periods of 40 ms without new bytes show that the timer has stopped.
    QTest::qWait(3 * everyMs);
    QCOMPARE(a.received(), pushed);

    SimUnitFaults garbage;
    garbage.garbageEveryMs = everyMs;
    sim.setUnitFaults(garbage);
    QTRY_VERIFY(a.received().size() >= pushed.size() + 2 * SimUnitFaults::garbageEveryBytes);
    // The second way of switching off, clearing everything at once, must stop the timer as well.
    sim.clearFaults();
    QTest::qWait(settleMs);
    const int withGarbage = a.received().size();
    // The garbage is checked by size alone: whole bursts, with nothing cut off or added.
    QCOMPARE((withGarbage - pushed.size()) % SimUnitFaults::garbageEveryBytes, 0);
    QTest::qWait(3 * everyMs);
    QCOMPARE(a.received().size(), withGarbage);
}

void tst_SimFaults::moduleListTiming()
{
    constexpr int listDelayMs = 200;
    zrSimulator sim;
    addUnit(sim);
    QVERIFY(sim.listen(QHostAddress(QHostAddress::LocalHost), 0));
    SimUnitFaults late;
    late.listDelayMs = listDelayMs;
    sim.setUnitFaults(late);

    Client client(sim);
    QVERIFY(client.socket.waitForConnected(answerWithinMs));
    const qint64 sentAt = client.clock.elapsed();
    // Both requests leave in one write, the list query first. Only the list is set to be late, so
    // a unit that answered the frame at once would break the order expected below.
    client.socket.write(listQuery + frame(sspdAddress, statusCode));
    const QByteArray list = sim.moduleListText().toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(client.received(), list + statusAnswer, answerWithinMs);
    // The frame's answer waited behind the late list.
    QVERIFY(client.reachedAtMs(1) - sentAt >= listDelayMs);
}

// Sockets and timers need an event loop, but nothing is drawn, so an application without a GUI is
// enough.
QTEST_GUILESS_MAIN(tst_SimFaults)
#include "tst_simfaults.moc"
