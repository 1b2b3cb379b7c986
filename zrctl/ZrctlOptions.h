#ifndef ZRCTLOPTIONS_H
#define ZRCTLOPTIONS_H

#include "measure/BiasSweep.h"
#include "measure/RampPlan.h"
#include "transport/zrUnitService.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

// The options zrctl knows, as written on the command line.
namespace ZrctlOptionName {
inline const QString host = QStringLiteral("--host");
inline const QString port = QStringLiteral("--port");
inline const QString json = QStringLiteral("--json");
inline const QString force = QStringLiteral("--force");
inline const QString step = QStringLiteral("--step");
inline const QString rate = QStringLiteral("--rate");
inline const QString rampStep = QStringLiteral("--ramp-step");
inline const QString interval = QStringLiteral("--interval");
inline const QString count = QStringLiteral("--count");
inline const QString out = QStringLiteral("--out");
inline const QString settle = QStringLiteral("--settle");
inline const QString samples = QStringLiteral("--samples");
inline const QString sampleInterval = QStringLiteral("--sample-interval");
inline const QString back = QStringLiteral("--back");
inline const QString onLatch = QStringLiteral("--on-latch");
} // namespace ZrctlOptionName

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
    // The modules its arguments name (ZrctlCommand::modules), read by the
    // dispatcher before the command runs.
    QVector<int> modules;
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
    int settleMs = BiasSweep::defaultSettleMs;
    int samples = BiasSweep::defaultSamples;
    int sampleIntervalMs = BiasSweep::defaultSampleIntervalMs;
    bool back = false;
    // The step of the sweep's ramps to the start and back (--ramp-step).
    double rampStepUa = RampPlan::defaultStepUa;
    QString onLatch = QStringLiteral("stop");

    // The command names, sorted, without help.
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
