#ifndef ZRTANGOOPTIONS_H
#define ZRTANGOOPTIONS_H

#include "measure/RampPlan.h"
#include "transport/zrUnitService.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The zrtango command line, read without side effects, and the command line
// of the Tango server it starts: an instance without a database, its devices
// named after the unit, listening on the Tango port.
struct ZrTangoOptions
{
    static constexpr quint16 unitPort = zrUnitService::port;
    // The Tango port of a server started without a database.
    static constexpr quint16 defaultTangoPort = 10000;
    static constexpr int defaultPollMs = 500;
    static constexpr int minPollMs = 50;
    static constexpr int maxPollMs = 60 * 1000;
    // A ramp of the bias current moves by at most this much per write, by default.
    static constexpr double defaultStepUa = 0.5;

    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = unitPort;
    quint16 tangoPort = defaultTangoPort;
    // Empty: Tango listens on every interface.
    QString tangoListen;
    // Empty: derived from the unit's address and port.
    QString family;
    // Tango's file database: device properties come from there. Empty: none.
    QString tangoFile;
    // Registered in the central Tango database TANGO_HOST names, instead of none.
    bool tangoDb = false;
    // Given on the command line, not defaults: with the central database the
    // server listens where Tango chooses unless told, and the unit device's
    // Host and Port properties name the unit unless the command line does.
    bool hostGiven = false;
    bool portGiven = false;
    bool tangoPortGiven = false;
    int pollMs = defaultPollMs;
    double stepUa = defaultStepUa;
    double rateUaPerS = RampPlan::defaultRateUaPerS;
    RampPlan::Limits softLimits;
    bool help = false;

    static QString usage();
    // Fills options from the arguments (without the program name). Returns
    // false with a message in error for anything it cannot use.
    static bool parse(const QStringList &arguments, ZrTangoOptions &options, QString &error);

    // The unit device's Host and Port properties from the central database
    // (empty: not set) name the unit where the command line does not.
    // Returns false with a message in error for a value it cannot use.
    bool takeUnitProperties(const QString &hostProperty, const QString &portProperty, QString &error);

    // "127-0-0-1_9876": the unit, in the letters a Tango device name takes.
    QString deviceFamily() const;
    // The Tango server instance name: the same as the family.
    QString instance() const { return deviceFamily(); }
    // "zr/127-0-0-1_9876/unit"
    QString unitDevice() const;
    // "zr/127-0-0-1_9876/sspd3", "zr/127-0-0-1_9876/temp12"
    QString sspdDevice(quint8 address) const;
    QString temperatureDevice(quint8 address) const;
    // The arguments Tango::Util::init takes, program name first.
    QStringList tangoArguments(const QString &program) const;
};

#endif // ZRTANGOOPTIONS_H
