#include "SimConnection.h"
#include "SimSspdModule.h"
#include "SimTestSupport.h"
#include "SimTempModule.h"
#include "zrSimulator.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <iterator>

namespace {

using simtest::frame;
using simtest::frameHeaderSize;
using simtest::le32;

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
constexpr quint8 statusCode = 21;
constexpr quint8 tableReadCode = 40;
// Table reads: 5 bytes ask for 251, so a few kilobytes of requests fill the
// network's buffers.
constexpr int chunkEntries = SimTempModule::maxChunkEntries;
// Requests cycle through three chunks, so that an answer out of place shows.
constexpr int chunkStarts[] = {0, chunkEntries, 2 * chunkEntries};
constexpr int chunkKinds = int(std::size(chunkStarts));
constexpr int answerSize = frameHeaderSize + chunkEntries * SimTempModule::tableEntrySize;
constexpr int requestsPerBatch = 200;
// What the unit may hold beyond its limit: the answers to the one request
// that crossed it.
constexpr qint64 allowedPendingOutput = SimConnection::maxPendingOutput + answerSize;
// Answers that would pile up in the unit if it went on reading: well past the limit.
constexpr qint64 extraAnswerBytes = 4 * SimConnection::maxPendingOutput;
constexpr int settleMs = 200;
constexpr int trafficWithinMs = 20000;
constexpr int answerWithinMs = 5000;

QByteArray chunkRequest(int index)
{
    QByteArray data;
    data.append(static_cast<char>(chunkStarts[index % chunkKinds]));
    data.append(static_cast<char>(chunkEntries));
    return frame(tempAddress, tableReadCode, data);
}

} // namespace

class tst_SimConnection : public QObject
{
    Q_OBJECT

private slots:
    void clientThatDoesNotRead_data();
    void clientThatDoesNotRead();
};

void tst_SimConnection::clientThatDoesNotRead_data()
{
    QTest::addColumn<int>("delayMs");

    // The answers wait in the socket, or first in the unit's own queue.
    QTest::newRow("answers at once") << 0;
    QTest::newRow("answers held back") << 100;
}

// A client that sends requests and does not read its answers: the unit stops
// taking its requests while a bounded amount of answers waits for it, goes
// on serving other clients, and, once the client reads, answers every
// request whole and in order.
void tst_SimConnection::clientThatDoesNotRead()
{
    QFETCH(int, delayMs);

    zrSimulator sim;
    sim.addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"));
    sim.addModule(tempAddress, QStringLiteral("ZR7TDM0V1"));
    SimFaults delayed;
    delayed.delayMs = delayMs;
    sim.setFaults(tempAddress, delayed);
    QVERIFY(sim.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QSignalSpy taken(&sim, &zrSimulator::frameReceived);

    QTcpSocket greedy;
    // Qt takes one byte from the kernel and then no more until asked.
    greedy.setReadBufferSize(1);
    greedy.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.serverPort());
    QVERIFY(greedy.waitForConnected(answerWithinMs));

    int sent = 0;
    const auto sendBatch = [&] {
        QByteArray batch;
        for (int i = 0; i < requestsPerBatch; ++i)
            batch += chunkRequest(sent++);
        greedy.write(batch);
    };
    // Until the network's buffers are full and answers wait in the unit.
    QElapsedTimer filling;
    filling.start();
    while (sim.largestPendingOutput() < SimConnection::maxPendingOutput && filling.elapsed() < trafficWithinMs) {
        sendBatch();
        QTest::qWait(10);
    }
    QVERIFY2(sim.largestPendingOutput() >= SimConnection::maxPendingOutput,
             qPrintable(QString::number(sim.largestPendingOutput())));
    for (qint64 extra = 0; extra < extraAnswerBytes; extra += qint64(requestsPerBatch) * answerSize)
        sendBatch();
    QTest::qWait(settleMs + delayMs);

    const qint64 pending = sim.largestPendingOutput();
    QVERIFY2(pending <= allowedPendingOutput, qPrintable(QString::number(pending)));
    QVERIFY2(taken.count() < sent, qPrintable(QStringLiteral("%1 of %2").arg(taken.count()).arg(sent)));

    // Another client is served meanwhile.
    QTcpSocket other;
    other.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.serverPort());
    QVERIFY(other.waitForConnected(answerWithinMs));
    QByteArray otherReceived;
    connect(&other, &QTcpSocket::readyRead, this, [&] { otherReceived += other.readAll(); });
    other.write(frame(sspdAddress, statusCode));
    QTRY_COMPARE_WITH_TIMEOUT(otherReceived, frame(sspdAddress, statusCode, le32(SimSspdModule::powerUpStatus)),
                              answerWithinMs);

    // The client reads at last: every answer, whole and in order.
    const QByteArray table = static_cast<SimTempModule *>(sim.module(tempAddress))->table();
    QByteArrayList answers;
    for (const int start : chunkStarts)
        answers << frame(tempAddress, tableReadCode, table.mid(start * SimTempModule::tableEntrySize,
                                                                answerSize - frameHeaderSize));
    int answered = 0;
    int wrongAnswer = -1;
    QByteArray partial;
    connect(&greedy, &QTcpSocket::readyRead, this, [&] {
        partial += greedy.readAll();
        int at = 0;
        for (; partial.size() - at >= answerSize; at += answerSize, ++answered) {
            if (wrongAnswer < 0 && partial.mid(at, answerSize) != answers.at(answered % chunkKinds))
                wrongAnswer = answered;
        }
        partial.remove(0, at);
    });
    greedy.setReadBufferSize(0);
    QTRY_VERIFY_WITH_TIMEOUT(answered >= sent || wrongAnswer >= 0, trafficWithinMs);
    QCOMPARE(wrongAnswer, -1);
    QTest::qWait(settleMs);
    QCOMPARE(answered, sent);
    QVERIFY(partial.isEmpty());
    QCOMPARE(taken.count(), sent + 1);
    QCOMPARE(sim.largestPendingOutput(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_SimConnection)
#include "tst_simconnection.moc"
