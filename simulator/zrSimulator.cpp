/*
 * Plays the unit towards its TCP clients: it accepts them, cuts their byte streams into requests
 * and collects the answers. A SimConnection hands its buffer to takeRequest, which removes one
 * complete request and passes it to answerText or answerFrame; the SimExchange that comes back
 * lists the writes to make, and an empty list means silence. Modules, faults, log and shaper are
 * shared by the connections, while each has its own input buffer. Two timers send unasked bytes to
 * all clients when the unit faults call for it.
 */
#include "zrSimulator.h"

#include "SimConnection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

const char *const zrSimulator::moduleListQuery = "SYST:DEVL ?";

namespace {

constexpr int frameHeaderSize = 3;
constexpr int maxDataLength = 255;
const QByteArray textPrefix("SYST:");
// A text line longer than this is not a query the unit knows; it is dropped
// so that a stream without a line end cannot grow the buffer without bound.
constexpr int maxTextLine = 1024;
constexpr quint8 moduleListCommand = 0;
constexpr quint8 moduleListAddress = 0;

// One frame; a longer payload than one length byte can carry is cut.
QByteArray frameOf(quint8 address, quint8 command, const QByteArray &data)
{
    const QByteArray payload = data.left(maxDataLength);
    QByteArray frame;
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(command));
    // Counted after the cut, so the length byte fits and matches the data that follows.
    frame.append(static_cast<char>(payload.size()));
    frame.append(payload);
    return frame;
}

// Starts, restarts with a new interval or stops a repeating timer.
void runEvery(QTimer *timer, int intervalMs)
{
    if (intervalMs <= 0) {
        timer->stop();
        return;
    }
    // A timer already running at this interval is left alone; otherwise setting an unrelated fault
    // would start its period over.
    if (!timer->isActive() || timer->interval() != intervalMs)
        timer->start(intervalMs);
}

} // namespace

zrSimulator::zrSimulator(QObject *parent)
    : QObject(parent), server(new QTcpServer(this)), pushListTimer(new QTimer(this)), garbageTimer(new QTimer(this))
{
    connect(server, &QTcpServer::newConnection, this, &zrSimulator::acceptConnections);
    connect(pushListTimer, &QTimer::timeout, this, &zrSimulator::pushModuleList);
    connect(garbageTimer, &QTimer::timeout, this, &zrSimulator::pushGarbage);
}

zrSimulator::~zrSimulator()
{
    // The connections hold a reference to the log and call back into this
    // object; they go first.
    for (SimConnection *c : connections) {
        // Cut off first, so that a closed() signal during the deletion cannot erase from the list
        // this loop is walking.
        disconnect(c, nullptr, this, nullptr);
        delete c;
    }
}

bool zrSimulator::addModule(quint8 address, const QString &typeText)
{
    // Addresses are unique: a second module at a taken address is refused and the first one stays.
    if (module(address))
        return false;
    moduleList.push_back(SimModule::create(address, typeText, noiseSeed));
    return true;
}

SimModule *zrSimulator::module(quint8 address) const
{
    for (const auto &m : moduleList) {
        if (m->address() == address)
            return m.get();
    }
    return nullptr;
}

// Reaches the shaper at once, but modules that were already added keep the seed they were created
// with.
void zrSimulator::setSeed(quint32 seed)
{
    noiseSeed = seed;
    shaper.reseed(seed);
}

bool zrSimulator::listen(const QHostAddress &address, quint16 port)
{
    return server->listen(address, port);
}

void zrSimulator::close()
{
    server->close();
    // abort() ends in closed(), which takes the connection off the list.
    const std::vector<SimConnection *> open = connections;
    // The loop walks the copy because that handler erases from connections meanwhile.
    for (SimConnection *c : open)
        c->abort();
}

qint64 zrSimulator::largestPendingOutput() const
{
    qint64 largest = 0;
    for (const SimConnection *c : connections)
        largest = std::max(largest, c->pendingOutput());
    return largest;
}

QString zrSimulator::errorString() const
{
    return server->errorString();
}

quint16 zrSimulator::serverPort() const
{
    return server->serverPort();
}

QHostAddress zrSimulator::serverAddress() const
{
    return server->serverAddress();
}

QString zrSimulator::moduleListText() const
{
    // Tests for null, not for empty: an override that is empty but not null is returned and makes
    // the unit report an empty list.
    if (!moduleListOverride.isNull())
        return moduleListOverride;
    QStringList entries;
    int slot = 0;
    for (const auto &m : moduleList) {
        // The slot is the position in the order of adding, not the address: modules at 5 and 9
        // give SLOT0:ADDR=5 and SLOT1:ADDR=9. The type text is filled in last, so a place marker
        // such as %1 inside it is not replaced.
        entries << QStringLiteral("SLOT%1:ADDR=%2:TYPE=%3")
                       .arg(slot++)
                       .arg(m->address())
                       .arg(m->typeText());
    }
    return entries.join(QStringLiteral("<br>"));
}

void zrSimulator::setFaults(quint8 address, const SimFaults &faults)
{
    if (faults == SimFaults())
        faultSet.perModule.erase(address);
    else
        faultSet.perModule[address] = faults;
}

void zrSimulator::setFaults(const SimFaults &faults)
{
    faultSet.allModules = faults;
}

void zrSimulator::setUnitFaults(const SimUnitFaults &faults)
{
    faultSet.unit = faults;
    applyUnitFaults();
}

void zrSimulator::setFaultSet(const SimFaultSet &faults)
{
    faultSet = faults;
    applyUnitFaults();
}

// Needed after a change to the unit's faults because the timers and connections hold their own
// copies of these values. Module faults need no such step, since answerFrame looks them up for
// every answer.
void zrSimulator::applyUnitFaults()
{
    runEvery(pushListTimer, faultSet.unit.pushListEveryMs);
    runEvery(garbageTimer, faultSet.unit.garbageEveryMs);
    for (SimConnection *c : connections)
        c->setCloseAfterFrames(faultSet.unit.closeAfterFrames);
}

// Goes straight to the clients without passing the shaper, so the modules' answer faults do not
// affect it.
void zrSimulator::pushFrame(quint8 address, quint8 command, const QByteArray &data)
{
    sendToAll(frameOf(address, command, data));
}

void zrSimulator::sendToAll(const QByteArray &bytes)
{
    for (SimConnection *c : connections)
        c->send(bytes);
}

void zrSimulator::pushModuleList()
{
    simLog.note(QStringLiteral("pushing the module list"));
    // As a frame the list is cut at 255 bytes, whereas the answer to the text query carries it
    // whole.
    pushFrame(moduleListAddress, moduleListCommand, moduleListText().toUtf8());
}

void zrSimulator::pushGarbage()
{
    simLog.note(QStringLiteral("pushing garbage"));
    sendToAll(shaper.garbage(SimUnitFaults::garbageEveryBytes));
}

void zrSimulator::acceptConnections()
{
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // until it returns null.
    while (QTcpSocket *client = server->nextPendingConnection()) {
        // Each connection is its own stream, with its own buffer and write queue.
        auto *connection = new SimConnection(
            client, [this](QByteArray &buffer) { return takeRequest(buffer); }, simLog, this);
        // applyUnitFaults reaches only connections that exist when it runs; a new one gets the
        // present limit here.
        connection->setCloseAfterFrames(faultSet.unit.closeAfterFrames);
        connections.push_back(connection);
        connect(connection, &SimConnection::closed, this, [this, connection] {
            connections.erase(std::remove(connections.begin(), connections.end(), connection), connections.end());
        });
        emit clientConnected();
    }
}

// Answers all complete requests in the buffer at once and joins the bytes, ignoring the delays of
// the writes. A request without an answer does not end the loop, and an incomplete one stays in
// the buffer for the next call.
QByteArray zrSimulator::handleIncoming(QByteArray &buffer)
{
    QByteArray out;
    while (const std::optional<SimExchange> exchange = takeRequest(buffer)) {
        for (const SimWrite &w : exchange->writes)
            out.append(w.bytes);
    }
    return out;
}

std::optional<SimExchange> zrSimulator::takeRequest(QByteArray &buffer)
{
    while (!buffer.isEmpty()) {
        // A text query starts with "SYST:"; a frame whose first bytes happen
        // to spell a prefix of it waits for one more byte to tell.
        const int n = qMin(buffer.size(), textPrefix.size());
        // With fewer than five bytes present only those are compared. A lone byte 83 ('S') matches
        // and waits, while 83 16 0 differs at the second byte and is taken as a frame.
        if (buffer.left(n) == textPrefix.left(n)) {
            const int end = buffer.indexOf('\n');
            if (end < 0) {
                // The limit applies only while no line end has come in; a longer line that is
                // already complete still goes to answerText.
                if (buffer.size() > maxTextLine) {
                    buffer.clear();
                    continue;
                }
                return std::nullopt;
            }
            const QByteArray line = buffer.left(end + 1);
            buffer.remove(0, end + 1);
            return answerText(line);
        }
        if (buffer.size() < frameHeaderSize)
            return std::nullopt;
        // The length byte is read as unsigned, so 200 means 200 data bytes and not a negative
        // size. A length of 4 makes a frame of 7 bytes, and nothing is removed until all of them
        // are there.
        const int frameSize = frameHeaderSize + static_cast<quint8>(buffer.at(2));
        if (buffer.size() < frameSize)
            return std::nullopt;
        const auto address = static_cast<quint8>(buffer.at(0));
        const auto command = static_cast<quint8>(buffer.at(1));
        const QByteArray data = buffer.mid(frameHeaderSize, frameSize - frameHeaderSize);
        // The data was copied out above, so removing the frame does not touch it, and the next
        // call starts at the byte after it.
        buffer.remove(0, frameSize);
        return answerFrame(address, command, data);
    }
    return std::nullopt;
}

SimExchange zrSimulator::answerText(const QByteArray &line)
{
    simLog.received(line);
    emit textQueryReceived(line);
    SimExchange exchange;
    // Compared as bytes: the query with ASCII white space around it, nothing else.
    if (line.trimmed() != moduleListQuery)
        return exchange;
    if (faultSet.unit.noList) {
        simLog.note(QStringLiteral("module list held back"));
        return exchange;
    }
    // The list goes out as bare text, with no frame header and no line end. A negative delay
    // counts as none.
    exchange.writes.push_back({moduleListText().toUtf8(), std::max(faultSet.unit.listDelayMs, 0)});
    return exchange;
}

SimExchange zrSimulator::answerFrame(quint8 address, quint8 command, const QByteArray &data)
{
    simLog.received(frameOf(address, command, data));
    emit frameReceived(address, command, data);

    SimExchange exchange;
    exchange.isFrame = true;
    SimModule *target = module(address);
    // No module at this address means no answer, though the request has been logged and signalled.
    if (!target)
        return exchange;
    const std::optional<QByteArray> answerData = target->answer(command, data);
    // A module without an answer for this command stays silent, but an empty answer passes on and
    // becomes a frame of just the three header bytes.
    if (!answerData)
        return exchange;
    exchange.writes = shaper.shape(frameOf(address, command, *answerData), faultSet.forModule(address));
    if (exchange.writes.empty())
        simLog.note(QStringLiteral("answer of module %1 held back by a fault").arg(address));
    return exchange;
}
