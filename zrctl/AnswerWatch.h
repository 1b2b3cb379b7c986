#ifndef ANSWERWATCH_H
#define ANSWERWATCH_H

#include <QHash>
#include <QObject>

class zrIOInterface;

// Watches the frames one module sends, beside its driver: a driver's wait
// ends on any frame from the module, so only the frames themselves tell
// which request was answered and whether the answer had the right length.
class AnswerWatch : public QObject
{
    Q_OBJECT
public:
    AnswerWatch(zrIOInterface *transport, quint8 address, QObject *parent = nullptr);

    // Answers with this code since the watch started (or was reset).
    int count(quint8 command) const;
    // How many of them had exactly dataLength data bytes.
    int countWithLength(quint8 command, int dataLength) const;
    // The data length of the last one; -1 when there was none.
    int lastLength(quint8 command) const;
    void reset();

signals:
    void answered(quint8 command, int dataLength);

private:
    void frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);

    struct Seen
    {
        int count = 0;
        int lastLength = -1;
        QHash<int, int> lengths;
    };

    quint8 moduleAddress;
    QHash<quint8, Seen> seen;
};

#endif // ANSWERWATCH_H
