#ifndef ZRTANGOOPTIONS_H
#define ZRTANGOOPTIONS_H

#include "measure/RampPlan.h"
#include "measure/UnitLink.h"
#include "transport/zrUnitService.h"

#include <QHostAddress>
#include <QList>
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
    // The longest pause between attempts to reach a lost unit: the link's
    // pauses double from its first one up to this. The link's own cap is
    // the most it may be.
    static constexpr int defaultReconnectMaxPauseMs = 2000;
    static constexpr int minReconnectMaxPauseMs = UnitLink::firstRetryMs;
    static constexpr int maxReconnectMaxPauseMs = UnitLink::longestRetryMs;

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
    bool reconnectMaxPauseGiven = false;
    int pollMs = defaultPollMs;
    int reconnectMaxPauseMs = defaultReconnectMaxPauseMs;
    double stepUa = defaultStepUa;
    double rateUaPerS = RampPlan::defaultRateUaPerS;
    RampPlan::Limits softLimits;
    // The client hosts that may write to the SSPD devices, as given (addresses
    // or names). Empty: every client may.
    QStringList writers;
    // Their addresses, resolved once at start (main).
    QList<QHostAddress> writerAddresses;
    // Tango's and omniORB's own options (-v, -v4, -ORBtraceLevel 10), passed on as they are.
    QStringList tangoOptions;
    bool help = false;

    static QString usage();
    // Fills options from the arguments (without the program name). Returns
    // false with a message in error for anything it cannot use.
    static bool parse(const QStringList &arguments, ZrTangoOptions &options, QString &error);

    // The unit device's Host and Port properties from the central database
    // (empty: not set) name the unit where the command line does not.
    // Returns false with a message in error for a value it cannot use.
    bool takeUnitProperties(const QString &hostProperty, const QString &portProperty, QString &error);

    // The unit device's ReconnectMaxPause property (ms; empty: not set), unless the command line gives it.
    bool takeReconnectProperty(const QString &property, QString &error);

    // A client at this address may write to the SSPD devices.
    bool mayWrite(const QHostAddress &client) const;
    // The address in what Tango tells of a client's connection
    // ("giop:tcp:127.0.0.1:40312", "giop:tcp:[::ffff:127.0.0.1]:40312");
    // null when it names none (a Unix socket).
    static QHostAddress clientAddress(const QString &peer);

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
