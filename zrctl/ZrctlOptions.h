#ifndef ZRCTLOPTIONS_H
#define ZRCTLOPTIONS_H

#include "transport/zrUnitService.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// A zrctl command line, read without side effects: the command, its own
// arguments and the options, checked against what the command takes.
// Options may stand anywhere after the program name, as "--name value" or
// "--name=value"; "--" ends them. An argument such as "-5" is a number, not
// an option.
struct ZrctlOptions
{
    static constexpr int defaultIntervalMs = 1000;
    // Faster polling than this only floods the bus.
    static constexpr int minIntervalMs = 50;
    static constexpr int maxIntervalMs = 24 * 60 * 60 * 1000;

    QString command;       // empty with help set: the general help
    QStringList arguments; // the command's own arguments, in order
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = zrUnitService::port;
    bool help = false;
    bool json = false;
    bool force = false;
    bool hasStep = false;
    double stepUa = 0.0;
    bool hasRate = false;
    double rateUaPerS = 0.0;
    int intervalMs = defaultIntervalMs;
    int count = 0; // rows to log; 0 until Ctrl-C
    QString outFile;
    // sweep
    int settleMs = 100;
    int samples = 5;
    bool back = false;
    QString onLatch = QStringLiteral("stop");

    static QStringList commands();

    // Fills options from the arguments (without the program name). Returns
    // false with a message in error for anything it cannot use.
    static bool parse(const QStringList &arguments, ZrctlOptions &options, QString &error);

    // A module argument: the module's number as the unit lists it (zrctl
    // list), a decimal number from 0 up. The frames go to its bus address,
    // the number's low 8 bits (ModuleListParser::busAddress).
    static bool parseAddress(const QString &text, int &number, QString &error);
};

#endif // ZRCTLOPTIONS_H
