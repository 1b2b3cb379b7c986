#ifndef ZRSIMULATOR_H
#define ZRSIMULATOR_H

#include "SimModule.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

// A control unit on loopback: a TCP service that lists its modules for
// "SYST:DEVL ?\r\n" and passes every frame to the module it is addressed to.
class zrSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 9876;
    static const char *const moduleListQuery; // "SYST:DEVL ?"

    explicit zrSimulator(QObject *parent = nullptr);
    ~zrSimulator() override;

    // Adds a module; false (and nothing added) when the address is taken.
    bool addModule(quint8 address, const QString &typeText);
    SimModule *module(quint8 address) const;
    const std::vector<std::unique_ptr<SimModule>> &modules() const { return moduleList; }

    void setSeed(quint32 seed) { noiseSeed = seed; }
    void setVerbose(bool on) { verbose = on; }

    bool listen(const QHostAddress &address, quint16 port = defaultPort);
    void close();
    QString errorString() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;

    // The answer to the module list query: one "<br>"-separated entry per
    // module, or the text set with setModuleListText.
    QString moduleListText() const;
    // Answers the query with this text instead (a null text goes back to the
    // modules' own list). A unit may list what it likes: odd addresses,
    // unknown kinds, malformed entries.
    void setModuleListText(const QString &text) { moduleListOverride = text; }

    // Writes one frame to every connected client, unasked (a command-0
    // module list, say).
    void pushFrame(quint8 address, quint8 command, const QByteArray &data);

    // Splits an incoming stream into text lines and frames; the simulator and
    // the tests share it. Returns the answer bytes for everything complete in
    // buffer and leaves a trailing partial request there.
    QByteArray handleIncoming(QByteArray &buffer);

signals:
    // The raw line, line end included.
    void textQueryReceived(const QByteArray &line);
    void frameReceived(quint8 address, quint8 command, const QByteArray &data);
    void clientConnected();

private:
    void acceptConnections();
    void readFrom(QTcpSocket *client);
    QByteArray answerText(const QByteArray &line);
    QByteArray answerFrame(quint8 address, quint8 command, const QByteArray &data);
    void log(const QString &direction, const QByteArray &bytes) const;

    QTcpServer *server;
    std::vector<std::unique_ptr<SimModule>> moduleList;
    quint32 noiseSeed = 1;
    bool verbose = false;
    QString moduleListOverride;
};

#endif // ZRSIMULATOR_H
