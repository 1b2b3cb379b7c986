/*
 * Drives a zrTcpSocketIOInterface over a real loopback connection and checks the bytes it writes,
 * the frames it emits and its reports of a lost connection. One server listens for the whole run;
 * init() makes a fresh transport for each test or data row, records its frames in delivered and
 * completes the connection, and cleanup() drops both ends. The tests play the unit through peer,
 * writing raw bytes or answering from readyRead. Both ends live in one thread, so a wait has to
 * keep the event loop running. Tests that need a further connection take it from a server
 * themselves and delete it.
 */
#include "DebugLog.h"
#include "ListenOrSkip.h"
#include "LoopbackPort.h"
#include "TestFrame.h"
#include "transport/zrEventWait.h"
#include "transport/zrTcpSocketIOInterface.h"
#include "transport/zrUnitService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

using namespace zrtest;

namespace {

// Time for something unwanted, such as a surplus frame or a second loss signal, to show up before
// the result is compared.
constexpr int settleMs = 30;

enum class PeerEnd { Close, Reset };

} // namespace

// The test data table carries the enum in a QVariant, which needs this declaration. The macro
// specialises a Qt template, so it stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(PeerEnd)

// A peer on loopback and a transport connected to it.
class tst_TcpTransport : public QObject
{
    Q_OBJECT

private:
    QTcpServer server;
    // The server's end of the current test's connection. It is null between tests, and
    // connectTransport() relies on that to pick up the new one.
    QTcpSocket *peer = nullptr;
    zrTcpSocketIOInterface *transport = nullptr;
    QVector<Frame> delivered;

    void connectTransport()
    {
        // The connection starts with the first use; a 0-length frame to an
        // unused address opens it without disturbing the tests.
        QVERIFY(transport->sendMsg(0xEE, 0, 0, nullptr));
        QTRY_VERIFY(server.hasPendingConnections() || peer);
        if (!peer)
            peer = server.nextPendingConnection();
        QVERIFY(peer);
        // The opening frame is a bare 3-byte header. It has to be in and read off here, or the
        // byte comparisons in the tests would begin with it.
        QTRY_COMPARE(peer->bytesAvailable(), qint64(3));
        peer->readAll();
    }

    // Collects what the peer gets until at least this many bytes are there or 2 s have passed. A
    // shortfall is returned as it is, and so are surplus bytes that came along, so the caller's
    // comparison fails on either.
    QByteArray peerReceives(int bytes)
    {
        QByteArray got;
        zrEventWait::until([&] {
            got += peer->readAll();
            return got.size() >= bytes;
        }, 2000);
        return got;
    }

    // The transport's own socket, found among its child objects. The tests watch it to learn that
    // bytes have arrived at that end even when they do not yet make a frame, which msgReceived
    // cannot tell them.
    QTcpSocket *transportSocket() const { return transport->findChild<QTcpSocket *>(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Frame>();
        ZR_LISTEN_OR_SKIP(server.listen(QHostAddress::LocalHost, 0), "loopback");
    }

    void init()
    {
        delivered.clear();
        transport = new zrTcpSocketIOInterface(this);
        transport->setAddress(QHostAddress::LocalHost);
        transport->setPort(server.serverPort());
        // Connected before any receiver a test adds. Qt calls the receivers in the order of their
        // connection, so delivered already holds a frame when a test's own receiver runs. The data
        // is copied with its given length, so zero bytes in it are kept.
        connect(transport, &zrIOInterface::msgReceived, this,
                [this](quint8 a, quint8 c, quint8 n, quint8 *d) {
                    delivered.append({a, c, QByteArray(reinterpret_cast<const char *>(d), n)});
                });
        connectTransport();
    }

    void cleanup()
    {
        delete transport;
        transport = nullptr;
        if (peer) {
            peer->abort();
            peer->deleteLater();
            // connectTransport() takes a pending connection only while peer is null; a pointer
            // left here would tie the next test to the closed socket.
            peer = nullptr;
        }
    }

    void sendsExactFrames_data()
    {
        QTest::addColumn<int>("dataLength");
        QTest::newRow("no data: 3 bytes") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("82 bytes") << 82;
        QTest::newRow("255 bytes") << 255;
    }
    void sendsExactFrames()
    {
        QFETCH(int, dataLength);
        QByteArray data(dataLength, '\0');
        // The pattern runs 1, 8, 15 and wraps at 256. As 7 is odd, no value repeats within 255
        // bytes, so a lost or shifted byte shows. Index 73 gives 512, a zero byte, so the two
        // longest rows also notice data cut off at a zero.
        for (int i = 0; i < dataLength; ++i)
            data[i] = static_cast<char>(i * 7 + 1);
        QVERIFY(transport->sendMsg(12, 41, static_cast<quint8>(dataLength),
                                   reinterpret_cast<quint8 *>(data.data())));
        QCOMPARE(peerReceives(3 + dataLength), frameBytes(12, 41, data));
    }

    // Bytes written by the peer in separate writes (with a pause between
    // them) and the frames that must come out, in order.
    void deliversCompleteFrames_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QVector<Frame>>("expected");

        const QByteArray big(200, 'x');
        // a is 19 bytes long, 3 of header and 16 of data, and b is 7. In the rows below, a.left(2)
        // therefore ends before the length byte, a.left(9) after six data bytes, a.left(10) after
        // seven, and b.left(4) after the first data byte.
        const QByteArray a = frameBytes(3, 16, QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"));
        const QByteArray b = frameBytes(12, 17, QByteArray::fromHex("66668640"));

        QTest::newRow("header only, no data") << QList<QByteArray>{frameBytes(7, 0, {})}
                                              << QVector<Frame>{{7, 0, {}}};
        QTest::newRow("200 data bytes") << QList<QByteArray>{frameBytes(1, 40, big)}
                                        << QVector<Frame>{{1, 40, big}};
        QTest::newRow("split after two bytes") << QList<QByteArray>{a.left(2), a.mid(2)}
                                               << QVector<Frame>{{3, 16, a.mid(3)}};
        QTest::newRow("split inside the data") << QList<QByteArray>{a.left(9), a.mid(9)}
                                               << QVector<Frame>{{3, 16, a.mid(3)}};
        QTest::newRow("two frames in one write") << QList<QByteArray>{a + b}
                                                 << QVector<Frame>{{3, 16, a.mid(3)}, {12, 17, b.mid(3)}};
        QTest::newRow("frame and partial, then the rest")
            << QList<QByteArray>{a + b.left(4), b.mid(4)}
            << QVector<Frame>{{3, 16, a.mid(3)}, {12, 17, b.mid(3)}};
        QTest::newRow("one byte only") << QList<QByteArray>{QByteArray(1, '\x05')} << QVector<Frame>{};
        QTest::newRow("two bytes only") << QList<QByteArray>{QByteArray(2, '\x05')} << QVector<Frame>{};
        QTest::newRow("announced length not reached") << QList<QByteArray>{a.left(10)} << QVector<Frame>{};
    }
    void deliversCompleteFrames()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QVector<Frame>, expected);
        QSignalSpy reads(transportSocket(), &QTcpSocket::channelReadyRead);
        for (const QByteArray &chunk : chunks) {
            peer->write(chunk);
            peer->flush();
            // The next chunk is written only after this one has reached the transport's socket.
            // Written back to back, the two could arrive in one read and the split would go
            // untested.
            QVERIFY(reads.wait(2000));
            reads.clear();
        }
        // A fixed pause instead of a retrying compare: for the rows that expect no frame, a retry
        // would pass at once, before a wrong one could come out.
        zrEventWait::forMs(settleMs);
        QCOMPARE(delivered, expected);
    }

    void sendDropsStaleBytes()
    {
        QSignalSpy reads(transportSocket(), &QTcpSocket::channelReadyRead);
        peer->write(QByteArray::fromHex("0510"));
        // The two bytes must have arrived before the send, since the send is what discards them.
        // If they were kept, the answer below would be read as 05 10 05 and so on: address 5,
        // command 16 and five data bytes 11 04 aa bb cc, with dd left over.
        QVERIFY(reads.wait(2000));
        QVERIFY(transport->sendMsg(5, 16, 0, nullptr));
        QCOMPARE(peerReceives(3), frameBytes(5, 16, {}));
        peer->write(frameBytes(5, 17, QByteArray::fromHex("aabbccdd")));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first(), (Frame{5, 17, QByteArray::fromHex("aabbccdd")}));
    }

    // A receiver that sends while a frame is delivered empties the receive
    // buffer; the receivers after it must still see the frame's own bytes.
    void laterReceiversSeeTheFrameAfterASend()
    {
        connect(transport, &zrIOInterface::msgReceived, this,
                [this](quint8, quint8, quint8, quint8 *) { transport->sendMsg(9, 3, 0, nullptr); });
        QVector<Frame> seenLater;
        // Connected after the receiver that sends, so it runs second, when the send has already
        // happened. With the order reversed the test would pass without checking anything.
        connect(transport, &zrIOInterface::msgReceived, this,
                [&seenLater](quint8 a, quint8 c, quint8 n, quint8 *d) {
                    seenLater.append({a, c, QByteArray(reinterpret_cast<const char *>(d), n)});
                });
        const QByteArray data = QByteArray::fromHex("00112233445566778899");
        peer->write(frameBytes(4, 20, data));
        QTRY_COMPARE(seenLater.size(), 1);
        QCOMPARE(seenLater.first(), (Frame{4, 20, data}));
    }

    // A receiver may ask the unit something and wait for the answer while
    // the frame that made it ask is still being delivered.
    void nestedWaitInsideDeliveryGetsItsAnswer()
    {
        bool answered = false;
        bool asked = false;
        connect(transport, &zrIOInterface::msgReceived, this,
                [this, &answered, &asked](quint8, quint8 command, quint8, quint8 *) {
                    if (command == 0 && !asked) {
                        asked = true;
                        transport->sendMsg(3, 16, 0, nullptr);
                        // The frame that started this is already in delivered, so a size of 2
                        // means that the answer was received and emitted while the outer delivery
                        // was still under way. If it does not come within 2 s, answered becomes
                        // false.
                        answered = zrEventWait::until([this] { return delivered.size() >= 2; }, 2000);
                    }
                });
        connect(peer, &QTcpSocket::readyRead, this, [this] {
            if (peer->readAll() == frameBytes(3, 16, {}))
                peer->write(frameBytes(3, 16, QByteArray(16, '\x01')));
        });
        peer->write(frameBytes(0, 0, QByteArray("SLOT0:ADDR=3:TYPE=X")));
        // asked is set before the nested wait, but that wait runs inside the event processing of
        // this macro. By the time the macro returns, answered has its final value.
        QTRY_VERIFY(asked);
        QVERIFY(answered);
    }

    void queryWaitsAndReturnsTheText_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("module list") << QByteArray("SLOT0:ADDR=3:TYPE=ZR7SDM0V1")
                                     << QStringLiteral("SLOT0:ADDR=3:TYPE=ZR7SDM0V1");
        // The length is given because a QByteArray made from the literal alone would itself stop
        // at the zero byte, and the transport's cut would not be tested.
        QTest::newRow("cut at a zero byte") << QByteArray("abc\0def", 7) << QStringLiteral("abc");
        QTest::newRow("utf-8") << QByteArray("\xc2\xb5V") << QStringLiteral("\u00b5V");
        QTest::newRow("no answer") << QByteArray() << QString();
    }
    void queryWaitsAndReturnsTheText()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        constexpr int waitMs = 200;
        connect(peer, &QTcpSocket::readyRead, this, [this, answer] {
            if (peer->readAll() == "SYST:DEVL ?\r\n" && !answer.isEmpty())
                peer->write(answer);
        });
        bool ok = false;
        QElapsedTimer elapsed;
        elapsed.start();
        const QString text = transport->tcpIpQuery(QStringLiteral("SYST:DEVL ?\r\n"), waitMs, ok);
        // The query uses its whole waiting time even when the answer is there at once. Silence is
        // not a failure either: the row without an answer also expects ok to be true, with an
        // empty text.
        QVERIFY(elapsed.elapsed() >= waitMs);
        QVERIFY(ok);
        QCOMPARE(text, expected);
        QVERIFY(delivered.isEmpty());
    }

    void queryLogsTextAndRawAnswer()
    {
        connect(peer, &QTcpSocket::readyRead, this, [this] {
            peer->readAll();
            peer->write("A\r\n");
        });
        bool ok = false;
        QStringList logged;
        {
            DebugLog log;
            transport->tcpIpQuery(QString::fromLatin1(zrUnitService::moduleListQuery), 100, ok);
            logged = log.lines();
        }
        // The sent text comes first, then the answer's bytes, both in the quoted and escaped form
        // that qDebug gives strings. The query is spelled out here, so a change to
        // zrUnitService::moduleListQuery fails this test too.
        QCOMPARE(logged, (QStringList{QStringLiteral("\"SYST:DEVL ?\\r\\n\""), QStringLiteral("\"A\\r\\n\"")}));
    }

    // Bytes that arrive during a query belong to its answer, even when they
    // look like a frame; frames after the query are read on their own.
    void framesAfterAQueryAreNotMixedWithItsAnswer()
    {
        connect(peer, &QTcpSocket::readyRead, this, [this] {
            peer->readAll();
            peer->write(frameBytes(3, 21, QByteArray(4, '\x02')) + QByteArray("SLOT0:ADDR=3"));
        });
        bool ok = false;
        const QString text = transport->tcpIpQuery(QStringLiteral("SYST:DEVL ?\r\n"), 100, ok);
        // The frame's seven bytes come before the text in the result. None of them is zero; a zero
        // would cut the text before the part looked for here.
        QVERIFY(text.endsWith(QLatin1String("SLOT0:ADDR=3")));
        QVERIFY(delivered.isEmpty());
        disconnect(peer, &QTcpSocket::readyRead, this, nullptr);
        peer->write(frameBytes(3, 16, QByteArray(16, '\x07')));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first(), (Frame{3, 16, QByteArray(16, '\x07')}));
    }

    void refusedConnectionIsReported()
    {
        const RefusingPort refusing;
        const quint16 port = refusing.port;
        ZR_LISTEN_OR_SKIP(port != 0, "loopback");
        zrTcpSocketIOInterface lonely;
        lonely.setAddress(QHostAddress::LocalHost);
        lonely.setPort(port);
        QSignalSpy lost(&lonely, &zrIOInterface::connectionLost);
        // The send succeeds although nobody listens: it starts the connection, and the refusal
        // arrives later through connectionLost. The spy is therefore set up before it.
        QVERIFY(lonely.sendMsg(8, 16, 0, nullptr));
        QVERIFY(lost.wait(2000));
        QVERIFY(!lonely.isSocketReady());
    }

    // Frames sent while the connection is still being made leave, in order, once it is made.
    void sendWhileConnectingIsQueued()
    {
        zrTcpSocketIOInterface fresh;
        fresh.setAddress(QHostAddress::LocalHost);
        fresh.setPort(server.serverPort());
        QByteArray data("\x01\x02", 2);
        QVERIFY(fresh.sendMsg(8, 16, 0, nullptr));
        // The test lets no events run between the two sends, so the second one meets a connection
        // still being made. The peer should then see 8 bytes, 3 for the first frame and 3 + 2 for
        // the second.
        QVERIFY(fresh.sendMsg(8, 17, 2, reinterpret_cast<quint8 *>(data.data())));
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *second = server.nextPendingConnection();
        QTRY_COMPARE(second->bytesAvailable(), qint64(8));
        QCOMPARE(second->readAll(), frameBytes(8, 16, {}) + frameBytes(8, 17, data));
        // Sockets handed out by the server are its children and would otherwise stay until the
        // server itself goes, after the last test.
        delete second;
    }

    void newAddressReconnects()
    {
        QTcpServer other;
        ZR_LISTEN_OR_SKIP(other.listen(QHostAddress::LocalHost, 0), "loopback");
        // Set up before setPort(), which drops the old connection itself, without waiting for a
        // send; a spy made later could miss the signal.
        QSignalSpy closed(peer, &QTcpSocket::disconnected);
        transport->setPort(other.serverPort());
        QVERIFY(!transport->isSocketReady());
        QVERIFY(closed.wait(2000));
        QVERIFY(transport->sendMsg(8, 17, 0, nullptr));
        QTRY_VERIFY(other.hasPendingConnections());
        QTcpSocket *second = other.nextPendingConnection();
        QTRY_COMPARE(second->bytesAvailable(), qint64(3));
        QCOMPARE(second->readAll(), frameBytes(8, 17, {}));
        delete second;
    }

    // Bytes of a frame travel together; what is left of one after a second
    // of silence (a text answer that came after its query, noise) must not
    // swallow the frames that follow.
    void unfinishedFrameIsGivenUpAfterSilence()
    {
        QSignalSpy reads(transportSocket(), &QTcpSocket::channelReadyRead);
        // Read as a header, S, L and O announce 79 data bytes, the code of the letter O. That
        // makes a frame of 82 bytes with 10 present. The 12 bytes of the real frame below would
        // bring it to 22 and vanish in it, were the rest not given up first.
        peer->write(QByteArray("SLOT0:ADDR"));
        QVERIFY(reads.wait(2000));
        zrEventWait::forMs(zrTcpSocketIOInterface::unfinishedFrameLifetimeMs + 100);
        peer->write(frameBytes(0, 0, QByteArray("S:A=3:T=X")));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first(), (Frame{0, 0, QByteArray("S:A=3:T=X")}));
    }

    // However the unit ends the connection, the waits hear of it once, after
    // any answer that came before the end, and the next send starts a new one.
    void peerEndingTheConnection_data()
    {
        QTest::addColumn<PeerEnd>("end");
        QTest::addColumn<bool>("answerFirst");
        QTest::newRow("closed") << PeerEnd::Close << false;
        QTest::newRow("answer, then closed") << PeerEnd::Close << true;
        QTest::newRow("reset") << PeerEnd::Reset << false;
        QTest::newRow("answer, then reset") << PeerEnd::Reset << true;
    }
    void peerEndingTheConnection()
    {
        QFETCH(PeerEnd, end);
        QFETCH(bool, answerFirst);
        QSignalSpy lost(transport, &zrIOInterface::connectionLost);
        // The number of frames delivered at the first loss signal, or -1 while there was none. It
        // shows whether an answer written before the end came out ahead of the loss, which a count
        // taken afterwards could not.
        int deliveredWhenLost = -1;
        // Ends the connection with this function: cleanup() closes the
        // transport, which reports a loss again.
        QObject listening;
        connect(transport, &zrIOInterface::connectionLost, &listening, [&] {
            if (deliveredWhenLost < 0)
                deliveredWhenLost = delivered.size();
        });
        const QByteArray answer = QByteArray::fromHex("0102030405060708");
        if (answerFirst) {
            peer->write(frameBytes(3, 16, answer));
            // abort() throws away what the socket still holds in its write buffer, so the answer
            // has to be passed to the system before the reset.
            peer->flush();
        }
        if (end == PeerEnd::Reset) {
            // No lingering: the close sends a reset instead of an orderly end.
            const linger noLinger{1, 0};
            // The option belongs to the open descriptor, so it is set before abort() closes it.
            QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                                  sizeof noLinger),
                     0);
            peer->abort();
        } else {
            peer->disconnectFromHost();
        }
        QVERIFY(lost.wait(2000));
        // The first signal has ended the wait above; this pause gives a second one the chance to
        // arrive and spoil the count.
        zrEventWait::forMs(settleMs);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(deliveredWhenLost, answerFirst ? 1 : 0);
        if (answerFirst)
            QCOMPARE(delivered.first(), (Frame{3, 16, answer}));
        QVERIFY(!transport->isSocketReady());

        // Sending is all it takes to connect again. The new connection waits at the server,
        // because peer still stands for the one that ended.
        QVERIFY(transport->sendMsg(8, 18, 0, nullptr));
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *second = server.nextPendingConnection();
        QTRY_COMPARE(second->bytesAvailable(), qint64(3));
        QCOMPARE(second->readAll(), frameBytes(8, 18, {}));
        delete second;
    }

    // A query's answer has no end marker: the unit may close right after it.
    // The text is kept, and the loss is told while the query still waits.
    void peerClosingDuringAQuery()
    {
        connect(peer, &QTcpSocket::readyRead, this, [this] {
            peer->readAll();
            peer->write("SLOT0:ADDR=3");
            // disconnectFromHost() first sends what is still to be written, so the text goes out
            // ahead of the close without a flush.
            peer->disconnectFromHost();
        });
        bool returned = false;
        int lostWhileWaiting = 0;
        // Declared after the two variables its receiver uses, so it is destroyed before them and
        // the connection ends first. The loss that cleanup() may cause then finds no receiver with
        // dangling references.
        QObject listening;
        connect(transport, &zrIOInterface::connectionLost, &listening, [&] {
            // Only a loss told before tcpIpQuery() returns counts, so a signal held back until
            // after the query would leave the count at 0.
            if (!returned)
                ++lostWhileWaiting;
        });
        bool ok = false;
        const QString text = transport->tcpIpQuery(QStringLiteral("SYST:DEVL ?\r\n"), 200, ok);
        returned = true;
        QCOMPARE(text, QStringLiteral("SLOT0:ADDR=3"));
        QCOMPARE(lostWhileWaiting, 1);
        QVERIFY(!transport->isSocketReady());
    }
};

QTEST_MAIN(tst_TcpTransport)
#include "tst_tcptransport.moc"
