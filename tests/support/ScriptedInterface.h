#ifndef SCRIPTEDINTERFACE_H
#define SCRIPTEDINTERFACE_H

// An in-memory message interface for driver and page tests where a socket
// adds nothing. It records every frame sent through it. When answering is
// on, each request is answered the way ScriptedPeer answers it (same address
// and code, the data set for the code, silenced codes stay silent, a script
// first), from the event loop, as a transport would; receive() hands over any
// frame at once.

#include "TestFrame.h"
#include "transport/zrIOInterface.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace zrtest {

class ScriptedInterface : public zrIOInterface
{
public:
    // The frames to answer a request with (none: stay silent), or
    // std::nullopt to leave the request to the answers per code.
    using Script = std::function<std::optional<QList<Frame>>(const Frame &request)>;

    explicit ScriptedInterface(bool answering = false) : answering(answering) {}

    bool initialize() override { return true; }

    bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        const Frame request{address, command, QByteArray(reinterpret_cast<const char *>(data), dataLength)};
        sent.append(request);
        if (answering)
            QTimer::singleShot(0, this, [this, request] { answer(request); });
        return true;
    }

    void setAnswering(bool on) { answering = on; }
    void setAnswer(quint8 command, const QByteArray &data) { answers.insert(command, data); }
    void silence(quint8 command) { silenced.insert(command); }
    void setScript(Script s) { script = std::move(s); }

    // Delivers one frame now, from a buffer of exactly its data's size.
    void receive(quint8 address, quint8 command, const QByteArray &data)
    {
        QByteArray copy = data;
        emit msgReceived(address, command, static_cast<quint8>(copy.size()),
                         reinterpret_cast<quint8 *>(copy.data()));
    }
    void receive(const Frame &frame) { receive(frame.address, frame.command, frame.data); }

    // A frame the module sends without being asked, delivered from the event loop.
    void push(quint8 address, quint8 command, const QByteArray &data)
    {
        QTimer::singleShot(0, this, [this, address, command, data] { receive(address, command, data); });
    }

    // The frames sent as "address code [data]" lines, and forgets them.
    QStringList takeSent()
    {
        QStringList lines;
        for (const Frame &f : sent)
            lines << frameText(f);
        sent.clear();
        return lines;
    }

    QList<Frame> sent;

private:
    void answer(const Frame &request)
    {
        if (script) {
            if (const std::optional<QList<Frame>> frames = script(request)) {
                for (const Frame &f : *frames)
                    receive(f);
                return;
            }
        }
        if (!silenced.contains(request.command))
            receive(request.address, request.command, answers.value(request.command));
    }

    bool answering;
    QHash<quint8, QByteArray> answers;
    QSet<quint8> silenced;
    Script script;
};

} // namespace zrtest

#endif // SCRIPTEDINTERFACE_H
