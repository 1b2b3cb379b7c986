/*
 * Installs a Qt message handler for an object's lifetime; Qt takes a plain function there, so the
 * list and the replaced handler sit in statics shared by every instance.
 */
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

// Debug lines of the default category written while an instance lives;
// everything else goes on to the previous handler.

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

namespace zrtest {

class DebugLog
{
public:
    DebugLog()
    {
        captured().clear();
        // Keep to one instance at a time: a nested one would store handle itself here, and
        // forwarding would recurse without end.
        previous() = qInstallMessageHandler(&DebugLog::handle);
    }
    ~DebugLog() { qInstallMessageHandler(previous()); }
    DebugLog(const DebugLog &) = delete;
    DebugLog &operator=(const DebugLog &) = delete;

    QStringList lines() const { return captured(); }
    void clear() { captured().clear(); }

private:
    static QStringList &captured()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // A plain qDebug() has category "default" and is kept; a qWarning(), or a qCDebug() of a
        // named category, is forwarded.
        if (type == QtDebugMsg && context.category && std::strcmp(context.category, "default") == 0)
            captured() << message;
        else if (previous())
            previous()(type, context, message);
    }
};

} // namespace zrtest

#endif // DEBUGLOG_H
