#ifndef ZRCTLOPTIONS_H
#define ZRCTLOPTIONS_H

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
    static constexpr quint16 unitPort = 9876;
    static constexpr int defaultIntervalMs = 1000;
    // Faster polling than this only floods the bus.
    static constexpr int minIntervalMs = 50;
    static constexpr int maxIntervalMs = 24 * 60 * 60 * 1000;

    QString command;       // empty with help set: the general help
    QStringList arguments; // the command's own arguments, in order
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = unitPort;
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

    // A bus address argument: a decimal number from 0 to 255.
    static bool parseAddress(const QString &text, quint8 &address, QString &error);
};

#endif // ZRCTLOPTIONS_H
