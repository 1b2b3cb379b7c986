#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/ServerEnd.h"
#include "zrtango/UnitService.h"
#include "zrtango/ZrTangoOptions.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QTextStream>

#include <tango.h>
#include <dserverclass.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int exitUsage = 2;
constexpr int exitServerFailed = 1;

// Runs one step of Tango's start; false, with what went wrong told, if it failed.
bool tangoStep(const std::function<void()> &step, const ZrTangoOptions &options, QTextStream &err)
{
    try {
        step();
        return true;
    } catch (const Tango::DevFailed &failure) {
        Tango::Except::print_exception(failure);
        err << "zrtango: the Tango server did not start\n";
        if (options.tangoDb)
            err << "zrtango: is the Tango database TANGO_HOST names running, with the server defined? For example:\n"
                << "  tango_admin --add-server zrtango/" << options.instance() << " ZrUnit,ZrSspd,ZrTemperature "
                << options.unitDevice() << "\n";
    } catch (const CORBA::Exception &) {
        err << "zrtango: cannot listen for Tango clients on port " << options.tangoPort
            << " (is another server using it?)\n";
    }
    return false;
}

// The unit device's properties: with the central database Host and Port
// name the unit, unless the command line does; with either database
// ReconnectMaxPause caps the pauses, unless the command line does.
bool readUnitProperties(Tango::Util &tango, ZrTangoOptions &options, QTextStream &err)
{
    Tango::DbData data;
    data.push_back(Tango::DbDatum("Host"));
    data.push_back(Tango::DbDatum("Port"));
    data.push_back(Tango::DbDatum("ReconnectMaxPause"));
    try {
        tango.get_database()->get_device_property(options.unitDevice().toStdString(), data);
    } catch (const Tango::DevFailed &failure) {
        Tango::Except::print_exception(failure);
        err << "zrtango: cannot read the properties of " << options.unitDevice() << "\n";
        return false;
    }
    std::string texts[3];
    for (size_t i = 0; i < data.size(); ++i) {
        if (!data[i].is_empty())
            data[i] >> texts[i];
    }
    QString error;
    if ((options.tangoDb
         && !options.takeUnitProperties(QString::fromStdString(texts[0]), QString::fromStdString(texts[1]), error))
        || !options.takeReconnectProperty(QString::fromStdString(texts[2]), error)) {
        err << "zrtango: " << error << "\n";
        return false;
    }
    return true;
}

// The --writers hosts' addresses, looked up once: a name that later points
// elsewhere does not let another machine write.
bool resolveWriters(ZrTangoOptions &options, QTextStream &err)
{
    for (const QString &writer : qAsConst(options.writers)) {
        QHostAddress address;
        if (address.setAddress(writer)) {
            options.writerAddresses << address;
            continue;
        }
        const QHostInfo info = QHostInfo::fromName(writer);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            err << "zrtango: --writers: cannot resolve \"" << writer << "\" (" << info.errorString() << ")\n";
            return false;
        }
        options.writerAddresses << info.addresses();
    }
    if (!options.writers.isEmpty()) {
        QStringList addresses;
        for (const QHostAddress &address : qAsConst(options.writerAddresses))
            addresses << address.toString();
        err << "zrtango: only clients at " << addresses.join(QStringLiteral(", "))
            << " may write to the SSPD devices or run their commands\n";
        err.flush();
    }
    return true;
}

// Without the central database Tango 9.3 publishes the admin device's
// heartbeat as "tango://HOST:PORT/dserver/zrtango/FAMILY#dbase=no.heartbeat"
// but tells subscribers, in ZmqEventSubscriptionChange's answer, to listen
// for the same name without "#dbase=no". No heartbeat then reaches them, and
// after 10 s their keep-alive thread ends every subscription with
// API_EventTimeout. The answer is given the name the heartbeat has.
class HeartbeatNameInAnswer : public Tango::ZmqEventSubscriptionChangeCmd
{
public:
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        CORBA::Any *answer = Tango::ZmqEventSubscriptionChangeCmd::execute(device, in);
        // The answer's strings: heartbeat endpoint, event endpoint, event name, heartbeat channel.
        constexpr CORBA::ULong channelIndex = 3;
        const Tango::DevVarLongStringArray *data = nullptr;
        if (!(*answer >>= data) || data->svalue.length() <= channelIndex)
            return answer;
        const std::string channel(data->svalue[channelIndex].in());
        if (channel.find(MODIFIER_DBASE_NO) != std::string::npos)
            return answer;
        auto *mended = new Tango::DevVarLongStringArray(*data);
        mended->svalue[channelIndex] = CORBA::string_dup((channel + MODIFIER_DBASE_NO).c_str());
        delete answer;
        answer = new CORBA::Any();
        *answer <<= mended;
        return answer;
    }
};

void mendHeartbeatName()
{
    // The ORB may already serve a request with the command it replaces: that
    // one is kept.
    static std::unique_ptr<Tango::Command> replaced;
    for (Tango::Command *&command : Tango::DServerClass::instance()->get_command_list()) {
        if (command->get_lower_name() == "zmqeventsubscriptionchange") {
            replaced.reset(command);
            command = new HeartbeatNameInAnswer();
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The transport logs every query and answer at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    ZrTangoOptions &options = ServerContext::current().options;
    QString error;
    if (!ZrTangoOptions::parse(app.arguments().mid(1), options, error)) {
        err << "zrtango: " << error << "\nTry 'zrtango --help'.\n";
        return exitUsage;
    }
    if (options.help) {
        out << ZrTangoOptions::usage();
        return 0;
    }
    if (!resolveWriters(options, err))
        return exitUsage;

    // Tango reads its own command line: the instance, the database or none, the port.
    const QStringList tangoArguments = options.tangoArguments(QStringLiteral("zrtango"));
    std::vector<QByteArray> bytes;
    for (const QString &argument : tangoArguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char *> tangoArgv;
    for (QByteArray &b : bytes)
        tangoArgv.push_back(b.data());
    tangoArgv.push_back(nullptr);

    Tango::Util *tango = nullptr;
    if (!tangoStep([&] { tango = Tango::Util::init(int(bytes.size()), tangoArgv.data()); }, options, err))
        return exitServerFailed;
    if (Tango::Util::_UseDb && !readUnitProperties(*tango, options, err))
        return exitUsage;

    UnitService service(options.host, options.port, options.pollMs);
    service.setExitRamp(options.stepUa, options.rateUaPerS);
    service.setReconnectMaxPause(options.reconnectMaxPauseMs);
    DeviceRegistry registry(service, options);
    ServerContext::current().service = &service;
    ServerContext::current().registry = &registry;
    QObject::connect(&service, &UnitService::firstAttemptEnded, &service, [&service, &err](bool answered) {
        if (answered)
            return;
        err << "zrtango: the unit at " << service.unitLink().unitText() << " does not answer yet ("
            << service.unitLink().errorText() << "); its devices show UNKNOWN until it does\n";
        err.flush();
    });
    service.start();

    if (!tangoStep([tango] { tango->server_init(false); }, options, err))
        return exitServerFailed;
    // The admin device exists from here on.
    if (!options.tangoDb)
        mendHeartbeatName();
    ServerEnd::install();
    if (options.tangoDb)
        out << "zrtango: serving " << options.unitDevice() << ", registered as zrtango/" << options.instance()
            << " in the Tango database at " << QString::fromStdString(tango->get_database()->get_db_host()) << ":"
            << QString::fromStdString(tango->get_database()->get_db_port()) << "\n";
    else
        out << "zrtango: serving " << options.unitDevice() << " on Tango port " << options.tangoPort << "\n";
    out.flush();

    // The ORB serves clients from its own threads; this one runs the unit.
    std::thread orb([tango, &app, &service] {
        // Tango expects to run in a thread omniORB knows.
        omni_thread::create_dummy();
        try {
            tango->server_run();
        } catch (const Tango::DevFailed &failure) {
            Tango::Except::print_exception(failure);
        }
        omni_thread::release_dummy();
        // The loop runs on until the unit's orderly end is over (the
        // commutators answered, or its time limit passed).
        QMetaObject::invokeMethod(
            &service,
            [&service, &app] {
                QObject::connect(&service, &UnitService::closed, &app, &QCoreApplication::quit);
                service.finish();
                if (service.isClosed())
                    app.quit();
            },
            Qt::QueuedConnection);
    });
    const int code = app.exec();
    orb.join();
    ServerEnd::uninstall();
    registry.close();
    service.finish();
    return code;
}
