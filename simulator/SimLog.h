#ifndef SIMLOG_H
#define SIMLOG_H

#include <QByteArray>
#include <QString>

// The simulator's verbose log on standard error, one line per event:
//   "<- 3 bytes: \x03\x10\x00"     a request taken from a client
//   "-> 19 bytes: ..."             bytes written to a client, when they are written
//   "-- connection from ADDRESS:PORT", "-- ..."   what the unit did otherwise
// Printable ASCII is shown as it is, every other byte (and '\') as \xNN.
class SimLog
{
public:
    void setVerbose(bool on) { verbose = on; }
    bool isVerbose() const { return verbose; }

    void received(const QByteArray &bytes) const { traffic(QStringLiteral("<-"), bytes); }
    void sent(const QByteArray &bytes) const { traffic(QStringLiteral("->"), bytes); }
    void note(const QString &text) const;

    static QString shown(const QByteArray &bytes);

private:
    void traffic(const QString &direction, const QByteArray &bytes) const;
    void line(const QString &text) const;

    bool verbose = false;
};

#endif // SIMLOG_H
