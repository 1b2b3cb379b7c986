/*
 * Checks the request and answer rules of AbstractDriver: which frames a wait accepts, how long it
 * lasts and what reaches the value holders. Most tests build a Bench, where the driver talks
 * through a real TCP transport to a scripted peer on loopback. A request leaves through a holder
 * or getDeviceInfo, the peer's script chooses the reply, and waitingAnswer or readSync processes
 * events until the outcome is known. The rest use a refused connection, scripted interfaces or
 * frames handed straight to the driver. A frame counts as an answer when both its address and its
 * code match the request in flight.
 */
#include "LoopbackPort.h"
#include "DriverTestSupport.h"

#include "drivers/AbstractDriver.h"
#include "drivers/cZr7SdM0Driver.h"
#include "transport/zrEventWait.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace drivertest;

namespace {

constexpr quint8 moduleAddress = 0x21;
// Must differ from moduleAddress: frames carrying it reach the driver, which may neither store
// them nor end a wait on them.
constexpr quint8 otherAddress = 0x22;
// The module's real answer follows a stray frame of another module this much later.
constexpr int realAnswerDelayMs = 100;
// A second request is started this long after the first one, inside its wait.
constexpr int nestedRequestDelayMs = 50;
// A later one, answered after the first request's deadline but within its own.
constexpr int lateNestedRequestDelayMs = 300;
// Timers and the loopback round trip may add this much to the hold's end.
constexpr int holdSlackMs = 400;

// Gives an identifier of consecutive characters, so a shifted or shortened copy cannot compare
// equal: 'a' yields "abcdefghijkl", 'k' yields "klmnopqrstuv".
QByteArray udidBytes(char first)
{
    // The driver stores an identifier of 12 bytes; the commonAnswers rows with 0, 11 and 13 bytes
    // leave the holder at zeros.
    QByteArray bytes(12, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(first + i);
    return bytes;
}

// A driver on a real transport, connected to a scripted module on loopback.
struct Bench
{
    // Members are destroyed in reverse order, so the driver goes first, while the transport it is
    // bound to still exists.
    ScriptedPeer peer;
    zrTcpSocketIOInterface transport;
    AbstractDriver driver;

    // The peer has to listen before the driver is bound, because binding already starts a
    // connection attempt. On failure the driver stays unbound and the test must not go on.
    bool start()
    {
        if (!peer.listen())
            return false;
        peer.attach(transport);
        driver.setDevAddress(moduleAddress);
        driver.setIOInterface(&transport);
        return true;
    }

    // Keeps the order of arrival and any repeats, so a test can check both which requests went out
    // and how many. It covers everything since the peer was created or last cleared.
    QList<quint8> requestedCodes() const
    {
        QList<quint8> codes;
        for (const Frame &f : peer.requests())
            codes << f.command;
        return codes;
    }
};

// Answers the identity reads with "<prefix><code>" and the identifier with id;
// stays silent for the code silentCode.
ScriptedPeer::Script identityScript(const QString &prefix, const QByteArray &id, int silentCode = -1)
{
    // The captures are copies because the peer calls the script long after this function has
    // returned.
    return [prefix, id, silentCode](const Frame &request) -> QByteArray {
        // The code is an unsigned byte, 0 to 255, so the default of -1 matches no request and the
        // script answers them all. An empty reply means that nothing is sent.
        if (request.command == silentCode)
            return QByteArray();
        if (request.command == AbstractDriver::codeUdid)
            return frameBytes(request.address, request.command, id);
        // The code is part of the text, so a value stored in the wrong holder shows up: prefix "t"
        // and code 6 give "t6".
        return frameBytes(request.address, request.command, (prefix + QString::number(request.command)).toUtf8());
    };
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test creates its own driver, so no request in flight or held code
// carries over to the next.
class tst_DriverBase : public QObject
{
    Q_OBJECT

private slots:
    // With nothing asked there is nothing to wait for: the call must fail without entering an
    // event loop. The result starts as true, so the check also proves that the call returned
    // false.
    void waitingWithoutRequestFailsAtOnce()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bool result = true;
        QVERIFY(runsWithoutEvents([&] { result = bench.driver.waitingAnswer(); }));
        QVERIFY(!result);
        QVERIFY(bench.peer.requests().isEmpty());
    }

    void waitingAfterAnswerSucceedsAtOnce()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript(identityScript("t", udidBytes('a')));

        bench.driver.getDeviceType()->readRequest();
        QVERIFY(bench.driver.waitingAnswer());
        QCOMPARE(bench.driver.getDeviceType()->value(), QStringLiteral("t6"));

        // The outcome of the last request is kept after its wait ends. A second wait reports it
        // again without processing events, and starting from false shows that the value came from
        // the driver.
        bool again = false;
        QVERIFY(runsWithoutEvents([&] { again = bench.driver.waitingAnswer(); }));
        QVERIFY(again);
    }

    // A request times out; its answer comes later. However the late answer
    // falls, it is never taken: not alone, not for a request of another
    // code, not for the next request of the same code, which waits for it.
    void lateAnswerIsNeverTaken_data()
    {
        QTest::addColumn<quint8>("nextCode");
        // Counted from the end of the first wait, not from the first request.
        QTest::addColumn<int>("lateAfterTimeoutMs");
        // Makes the test hold back its second request until the late frame has been sent.
        QTest::addColumn<bool>("lateBeforeNext");

        QTest::newRow("another code, late answer first") << quint8(AbstractDriver::codeModificationVersion) << 100 << true;
        QTest::newRow("another code, late answer inside its wait")
            << quint8(AbstractDriver::codeModificationVersion) << 300 << false;
        QTest::newRow("same code, late answer soon") << quint8(AbstractDriver::codeDeviceType) << 100 << false;
        // The timer starts when the first wait ends, about answerTimeoutMs after the request.
        // Subtracting that time and 300 therefore sends the late frame about 300 ms before the
        // limit, while the code is still held.
        QTest::newRow("same code, late answer near the limit")
            << quint8(AbstractDriver::codeDeviceType)
            << AbstractDriver::lateAnswerLimitMs - AbstractDriver::answerTimeoutMs - 300 << false;
    }

    void lateAnswerIsNeverTaken()
    {
        QFETCH(quint8, nextCode);
        QFETCH(int, lateAfterTimeoutMs);
        QFETCH(bool, lateBeforeNext);
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        const QByteArray late = frameBytes(moduleAddress, AbstractDriver::codeDeviceType, "late");
        bool lateSent = false;
        QList<bool> lateSentBeforeRequest;
        // The peer records a request before it calls the script, so a size of 1 means the first
        // request, which gets no answer. The list notes for each request whether the late frame
        // was already out when it arrived, which is how the test sees a held request.
        bench.peer.setScript([&](const Frame &request) {
            lateSentBeforeRequest << lateSent;
            if (bench.peer.requests().size() == 1)
                return QByteArray();
            return frameBytes(request.address, request.command, "fresh");
        });

        bench.driver.getDeviceType()->readRequest();
        QVERIFY(!bench.driver.waitingAnswer());
        // The driver is the timer's context, so the callback, which uses locals by reference,
        // cannot run once the bench is gone.
        QTimer::singleShot(lateAfterTimeoutMs, &bench.driver, [&] {
            bench.peer.send(late);
            lateSent = true;
        });
        if (lateBeforeNext)
            QTRY_VERIFY(lateSent);

        DeviceValue<QString> *next = nextCode == AbstractDriver::codeDeviceType
                                         ? bench.driver.getDeviceType()
                                         : bench.driver.getModificationVersion();
        bool ok = false;
        // For the same code, readSync has to hold its request back until the late frame has come
        // in, then send it and wait for "fresh". For another code it sends at once.
        QCOMPARE(next->readSync(&ok), QStringLiteral("fresh"));
        QVERIFY(ok);
        // With another code the read may finish before the timer fires. Without this wait and the
        // pause after it, the checks below could pass simply because the late frame had not
        // arrived yet.
        QTRY_VERIFY(lateSent);
        zrEventWait::forMs(realAnswerDelayMs);
        QVERIFY(bench.driver.getDeviceType()->value() != QStringLiteral("late"));
        // When the second request repeats the first code, the modification version was never asked
        // for and must still be empty.
        QCOMPARE(bench.driver.getModificationVersion()->value(),
                 nextCode == AbstractDriver::codeDeviceType ? QString() : QStringLiteral("fresh"));
        // A request with the late answer's code went out only after it; one
        // with another code went out at once, not held for the late answer.
        if (nextCode == AbstractDriver::codeDeviceType)
            QCOMPARE(lateSentBeforeRequest, (QList<bool>{false, true}));
        else
            QCOMPARE(lateSentBeforeRequest, (QList<bool>{false, lateBeforeNext}));
    }

    // The late answer never comes: the next request of its code goes out
    // once the limit has passed, counted from the timed-out request and not
    // from the start of the hold, and its own answer is taken.
    void lostAnswerHoldsTheSameCodeUntilTheLimit()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        // The first request is left unanswered for good, so nothing but the passing of the limit
        // can release the second one.
        bench.peer.setScript([&bench](const Frame &request) {
            if (bench.peer.requests().size() == 1)
                return QByteArray();
            return frameBytes(request.address, request.command, "fresh");
        });
        // Started before the first request, so the time measured covers the time-out of the first
        // wait as well as the hold that follows it.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        bench.driver.getDeviceType()->readRequest();
        QVERIFY(!bench.driver.waitingAnswer());

        bool ok = false;
        QCOMPARE(bench.driver.getDeviceType()->readSync(&ok), QStringLiteral("fresh"));
        QVERIFY(ok);
        QCOMPARE(bench.requestedCodes(), (QList<quint8>{6, 6}));
        const qint64 heldMs = sinceFirst.elapsed();
        // The lower bound proves that the request was held, the upper one that the hold did not
        // start afresh at the second request, which would add the first wait's answerTimeoutMs to
        // the total.
        QVERIFY(heldMs >= AbstractDriver::lateAnswerLimitMs);
        QVERIFY2(heldMs <= AbstractDriver::lateAnswerLimitMs + holdSlackMs, qPrintable(QString::number(heldMs)));
    }

    // Frames of the module that answer nothing asked change nothing and end no wait.
    void frameOfAnotherCodeIsDropped()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        // The wrong code comes back at once and the right one 100 ms later. A wait that ended on
        // any frame of the module would return before "mine" arrived.
        bench.peer.setScript([&bench](const Frame &request) {
            bench.peer.sendLater(realAnswerDelayMs, frameBytes(request.address, request.command, "mine"));
            return frameBytes(request.address, AbstractDriver::codeHardwareVersion, "other");
        });

        bool ok = false;
        QCOMPARE(bench.driver.getDeviceType()->readSync(&ok), QStringLiteral("mine"));
        QVERIFY(ok);
        QCOMPARE(bench.driver.getHardwareVersion()->value(), QString());
        // "mine" has 4 bytes and the dropped "other" has 5, so the length also shows that the
        // dropped frame left no trace.
        QCOMPARE(bench.driver.answerLength(), 4);

        // Nothing in flight: an unasked frame is consumed and stored nowhere.
        QVERIFY(deliver(bench.driver, moduleAddress, AbstractDriver::codeFirmwareVersion, "unasked"));
        // deliver returned true, yet the holder is still empty: a frame can be consumed without
        // being stored.
        QCOMPARE(bench.driver.getFirmwareVersion()->value(), QString());
    }

    // A unit that sends an answer twice (an old copy in front): both belong
    // to the request, and the last one is what the holder keeps.
    void repeatedAnswerLastWins()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        // Both frames leave as one block of bytes, so the second directly follows the first and
        // the driver has to take it although the first already answered the request.
        bench.peer.setScript([](const Frame &request) {
            return frameBytes(request.address, request.command, "old") + frameBytes(request.address, request.command, "new");
        });
        bool ok = false;
        QCOMPARE(bench.driver.getDeviceType()->readSync(&ok), QStringLiteral("new"));
        QVERIFY(ok);
    }

    // The stray frame has the requested code but another module's address, so here the address
    // alone must keep it out.
    void strayFrameDoesNotEndWait()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript([&bench](const Frame &request) {
            bench.peer.sendLater(realAnswerDelayMs, frameBytes(request.address, request.command, "mine"));
            return frameBytes(otherAddress, request.command, "other");
        });

        bench.driver.getDeviceType()->readRequest();
        QVERIFY(bench.driver.waitingAnswer());
        // Had the stray frame ended the wait, the module's text would not be here yet.
        QCOMPARE(bench.driver.getDeviceType()->value(), QStringLiteral("mine"));
    }

    void nestedRequestDecidesBothWaits_data()
    {
        // The third row starts the inner request 300 ms into the outer wait and answers it
        // answerTimeoutMs - 300 + 100 ms later. That is 100 ms past the outer deadline, but 200 ms
        // before the inner one, which runs from the inner request.
        QTest::addColumn<bool>("innerAnswered");
        QTest::addColumn<int>("innerStartMs");
        QTest::addColumn<int>("innerAnswerMs");
        QTest::newRow("inner answered") << true << nestedRequestDelayMs << 0;
        QTest::newRow("inner timed out") << false << nestedRequestDelayMs << 0;
        // Its own time-out counts from the inner request, not from the outer one.
        QTest::newRow("inner answered after the outer deadline")
            << true << lateNestedRequestDelayMs
            << AbstractDriver::answerTimeoutMs - lateNestedRequestDelayMs + realAnswerDelayMs;
    }

    void nestedRequestDecidesBothWaits()
    {
        QFETCH(bool, innerAnswered);
        QFETCH(int, innerStartMs);
        QFETCH(int, innerAnswerMs);
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        // The outer request (code 6) is never answered.
        bench.peer.setScript([&bench, innerAnswered, innerAnswerMs](const Frame &request) {
            if (request.command == AbstractDriver::codeModificationVersion && innerAnswered)
                bench.peer.sendLater(innerAnswerMs, frameBytes(request.address, request.command, "inner"));
            return QByteArray();
        });

        bool innerDone = false;
        // Starts as the opposite of the expected result, so the comparison below fails if the
        // nested wait did not set it.
        bool inner = !innerAnswered;
        // Fires while the outer waitingAnswer is processing events, so the second request and its
        // wait run nested inside the first.
        QTimer::singleShot(innerStartMs, &bench.driver, [&] {
            bench.driver.getModificationVersion()->readRequest();
            inner = bench.driver.waitingAnswer();
            innerDone = true;
        });
        bench.driver.getDeviceType()->readRequest();
        const bool outer = bench.driver.waitingAnswer();

        QVERIFY(innerDone);
        QCOMPARE(inner, innerAnswered);
        // The outer request itself never gets an answer. Its wait still reports the result of the
        // inner one, because the driver tracks the latest request and not one for each caller.
        QCOMPARE(outer, innerAnswered);
        QCOMPARE(bench.driver.getModificationVersion()->value(), innerAnswered ? QStringLiteral("inner") : QString());
    }

    // The identifier, code 5, is read last, after the texts 6 to 10. The reads carry no data.
    void getDeviceInfoReadsAllInOrder()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript(identityScript("v", udidBytes('A')));

        QVERIFY(bench.driver.getDeviceInfo());

        QCOMPARE(bench.requestedCodes(), (QList<quint8>{6, 7, 8, 9, 10, 5}));
        for (const Frame &f : bench.peer.requests())
            QCOMPARE(f.data, QByteArray());
        QCOMPARE(bench.driver.getDeviceType()->value(), QStringLiteral("v6"));
        QCOMPARE(bench.driver.getModificationVersion()->value(), QStringLiteral("v7"));
        QCOMPARE(bench.driver.getHardwareVersion()->value(), QStringLiteral("v8"));
        QCOMPARE(bench.driver.getFirmwareVersion()->value(), QStringLiteral("v9"));
        QCOMPARE(bench.driver.getDeviceDescription()->value(), QStringLiteral("v10"));
        QCOMPARE(bytesOf(bench.driver.getUDID()->value()), udidBytes('A'));
    }

    // A first full pass fills the holders with "old" values, so the second pass shows exactly
    // which of them it reached.
    void getDeviceInfoStopsAtFirstTimeout()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript(identityScript("old", udidBytes('A')));
        QVERIFY(bench.driver.getDeviceInfo());

        // Drops the six requests of the first pass, so the codes checked below belong to the
        // second pass alone.
        bench.peer.clearRequests();
        bench.peer.setScript(identityScript("new", udidBytes('N'), AbstractDriver::codeHardwareVersion));
        QVERIFY(!bench.driver.getDeviceInfo());

        QCOMPARE(bench.requestedCodes(), (QList<quint8>{6, 7, 8}));
        QCOMPARE(bench.driver.getDeviceType()->value(), QStringLiteral("new6"));
        QCOMPARE(bench.driver.getModificationVersion()->value(), QStringLiteral("new7"));
        // Code 8 got no answer and 9, 10 and 5 were never requested, so these holders keep the
        // first pass. A failed getDeviceInfo thus leaves a mix of new and old values.
        QCOMPARE(bench.driver.getHardwareVersion()->value(), QStringLiteral("old8"));
        QCOMPARE(bench.driver.getFirmwareVersion()->value(), QStringLiteral("old9"));
        QCOMPARE(bench.driver.getDeviceDescription()->value(), QStringLiteral("old10"));
        QCOMPARE(bytesOf(bench.driver.getUDID()->value()), udidBytes('A'));
    }

    // Passing null does not unbind the driver: the call is ignored, and the next request still
    // goes out through the transport bound before.
    void nullInterfaceKeepsBinding()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript(identityScript("t", udidBytes('a')));

        bench.driver.setIOInterface(nullptr);
        QCOMPARE(bench.driver.iOInterface(), static_cast<zrIOInterface *>(&bench.transport));
        bench.driver.getDeviceType()->readRequest();
        QVERIFY(bench.driver.waitingAnswer());
        QCOMPARE(bench.requestedCodes(), (QList<quint8>{6}));
    }

    // A request into a connection that is refused can never be answered:
    // its wait ends then, not a whole answer time later.
    void refusedConnectionEndsTheWait()
    {
        const RefusingPort refusing;
        const quint16 port = refusing.port;
        ZR_LISTEN_OR_SKIP(port != 0, "loopback");
        zrTcpSocketIOInterface transport;
        transport.setAddress(QHostAddress::LocalHost);
        transport.setPort(port);
        cZr7SdM0Driver driver;
        driver.setDevAddress(moduleAddress);
        driver.setIOInterface(&transport);
        zrEventWait::forMs(50); // the binding's own connection attempt is refused first

        QElapsedTimer elapsed;
        elapsed.start();
        // Starts as true, so the check proves that readSync clears the flag on failure.
        bool ok = true;
        driver.deviceData()->readSync(&ok);
        QVERIFY(!ok);
        // Half the answer time is far more than a refusal on loopback takes, yet well short of a
        // full time-out, so the two cannot be confused.
        QVERIFY(elapsed.elapsed() < AbstractDriver::answerTimeoutMs / 2);
        // Still false when asked again.
        QVERIFY(!driver.waitingAnswer());
    }

    // Binding twice, or to another transport, still delivers each frame once,
    // from the transport bound last.
    void rebindingDeliversEachFrameOnce()
    {
        // Declared before the driver, so both interfaces outlive it.
        ScriptedInterface first;
        ScriptedInterface second;
        cZr7SdM0Driver driver;
        driver.setDevAddress(moduleAddress);
        QSignalSpy setted(&driver, &cZr7SdM0Driver::valueSetted);
        driver.setIOInterface(&first);
        // Were the same transport connected twice, the single frame below would raise the signal
        // twice and the count would be 2.
        driver.setIOInterface(&first);
        driver.sendMsg(cZr7SdM0Driver::codeSetCurrent, 0, nullptr);
        first.receive(moduleAddress, cZr7SdM0Driver::codeSetCurrent, {});
        QCOMPARE(setted.count(), 1);
        driver.setIOInterface(&second);
        // A new request is put in flight, so the frame from the first interface would be taken if
        // that interface were still connected. The unchanged count therefore comes from the
        // rebinding.
        driver.sendMsg(cZr7SdM0Driver::codeSetCurrent, 0, nullptr);
        first.receive(moduleAddress, cZr7SdM0Driver::codeSetCurrent, {});
        QCOMPARE(setted.count(), 1);
        second.receive(moduleAddress, cZr7SdM0Driver::codeSetCurrent, {});
        QCOMPARE(setted.count(), 2);
    }

    void writeRequestSendsWriteCodeAndKeepsValue()
    {
        Bench bench;
        ZR_LISTEN_OR_SKIP(bench.start(), "127.0.0.1");
        bench.peer.setScript(echoEmpty);
        // A holder can be created on any driver with a code of its own; 17 is its read code.
        DeviceValue<float> holder(&bench.driver, 17);

        holder.writeRequest(2.5f);
        QVERIFY(bench.driver.waitingAnswer());

        // Writes go out under the read code plus one: 17 becomes 18, with the float's bytes as
        // data.
        QCOMPARE(bench.peer.requests(), (QList<Frame>{{moduleAddress, 18, floatBytes(2.5f)}}));
        // The holder does not take over the written value, even once the write is answered. A
        // caller that needs the new value has to read it back.
        QCOMPARE(holder.value(), 0.0f);
    }

    // The answers the base decides itself, handed over directly.
    void commonAnswers_data()
    {
        QTest::addColumn<quint8>("address");
        QTest::addColumn<quint8>("command");
        QTest::addColumn<QByteArray>("data");
        // The expected return value of the handler. It is false for codes the base leaves to a
        // derived driver and for other modules, and does not say whether the frame counted as an
        // answer.
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("eepromSignals");
        QTest::addColumn<QByteArray>("udid");

        const QByteArray noUdid(12, '\0');
        QTest::newRow("init") << moduleAddress << quint8(0) << QByteArray() << true << 0 << noUdid;
        QTest::newRow("park with data") << moduleAddress << quint8(1) << QByteArray("abc") << true << 0 << noUdid;
        QTest::newRow("last error") << moduleAddress << quint8(4) << QByteArray(4, '\x7f') << true << 0 << noUdid;
        QTest::newRow("listening off") << moduleAddress << quint8(2) << QByteArray() << false << 0 << noUdid;
        QTest::newRow("status") << moduleAddress << quint8(3) << QByteArray(4, '\x01') << false << 0 << noUdid;
        QTest::newRow("reboot") << moduleAddress << quint8(11) << QByteArray() << false << 0 << noUdid;
        // The signal is raised although the handler returns false, so a derived driver can still
        // act on the same code.
        QTest::newRow("eeprom written") << moduleAddress << quint8(12) << QByteArray() << false << 1 << noUdid;
        QTest::newRow("code 13") << moduleAddress << quint8(13) << QByteArray() << false << 0 << noUdid;
        QTest::newRow("code 255") << moduleAddress << quint8(255) << QByteArray(255, 'x') << false << 0 << noUdid;
        QTest::newRow("udid 12 bytes") << moduleAddress << quint8(5) << udidBytes('k') << true << 0 << udidBytes('k');
        // An identifier of the wrong length is consumed, but nothing is copied, not even the 11
        // bytes that did arrive.
        QTest::newRow("udid 11 bytes") << moduleAddress << quint8(5) << udidBytes('k').left(11) << true << 0 << noUdid;
        QTest::newRow("udid 13 bytes") << moduleAddress << quint8(5) << udidBytes('k') + 'z' << true << 0 << noUdid;
        QTest::newRow("udid empty") << moduleAddress << quint8(5) << QByteArray() << true << 0 << noUdid;
        QTest::newRow("eeprom written, other module") << otherAddress << quint8(12) << QByteArray() << false << 0 << noUdid;
        QTest::newRow("udid, other module") << otherAddress << quint8(5) << udidBytes('k') << false << 0 << noUdid;
    }

    void commonAnswers()
    {
        QFETCH(quint8, address);
        QFETCH(quint8, command);
        QFETCH(QByteArray, data);
        QFETCH(bool, handled);
        QFETCH(int, eepromSignals);
        QFETCH(QByteArray, udid);

        AbstractDriver driver;
        driver.setDevAddress(moduleAddress);
        QSignalSpy eepromWritten(&driver, &AbstractDriver::eepromConstWrited);
        // The driver has no transport, so this sends nothing; it puts the code in flight, without
        // which the frame would be dropped as unasked.
        driver.sendMsg(command, 0, nullptr);

        QCOMPARE(deliver(driver, address, command, data), handled);
        QCOMPARE(eepromWritten.count(), eepromSignals);
        QCOMPARE(bytesOf(driver.getUDID()->value()), udid);
        if (address == moduleAddress) {
            // Whatever the code and whoever handles it, the module has answered.
            bool answered = false;
            QVERIFY(runsWithoutEvents([&] { answered = driver.waitingAnswer(); }));
            QVERIFY(answered);
        }
    }

    void textAnswers_data()
    {
        QTest::addColumn<quint8>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");

        // The length is given because the text contains a zero: 5 characters, the zero and 4 more
        // make 10 bytes, of which the first 5 are kept.
        QTest::newRow("type cut at zero") << quint8(6) << QByteArray("ZR7SD\0tail", 10) << QStringLiteral("ZR7SD");
        QTest::newRow("modification, no zero") << quint8(7) << QByteArray("M1.2") << QStringLiteral("M1.2");
        QTest::newRow("hardware, empty") << quint8(8) << QByteArray() << QString();
        // Three bytes become two characters, since the last two encode one character in UTF-8.
        QTest::newRow("firmware, utf-8") << quint8(9) << QByteArray("v\xc2\xb5") << QStringLiteral("v\u00b5");
        // A zero in first place gives an empty text, although 4 bytes arrived.
        QTest::newRow("description, leading zero") << quint8(10) << QByteArray("\0abc", 4) << QString();
    }

    void textAnswers()
    {
        QFETCH(quint8, command);
        QFETCH(QByteArray, data);
        QFETCH(QString, text);

        AbstractDriver driver;
        driver.setDevAddress(moduleAddress);
        DeviceValue<QString> *const holders[] = {driver.getDeviceType(), driver.getModificationVersion(),
                                                 driver.getHardwareVersion(), driver.getFirmwareVersion(),
                                                 driver.getDeviceDescription()};
        // Fills the holders first, so that an empty result can be told from a holder that was
        // never written, and a text stored in the wrong one is noticed.
        for (DeviceValue<QString> *holder : holders)
            QVERIFY(deliverAnswer(driver, moduleAddress, holder->code(), "before"));

        driver.sendMsg(command, 0, nullptr);
        QVERIFY(deliver(driver, moduleAddress, command, data));
        QVERIFY(driver.waitingAnswer());

        for (DeviceValue<QString> *holder : holders)
            QCOMPARE(holder->value(), holder->code() == command ? text : QStringLiteral("before"));
    }
};

// Starts an application object without a GUI, which the timers and sockets need. The test class is
// declared in this source, so its moc output has to be included here as well.
QTEST_GUILESS_MAIN(tst_DriverBase)
#include "tst_driverbase.moc"
