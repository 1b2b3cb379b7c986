#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/UnitService.h"
#include "zrtango/ZrTangoOptions.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <tango.h>

#include <thread>
#include <vector>

namespace {

constexpr int exitUsage = 2;
constexpr int exitServerFailed = 1;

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

    UnitService service(options.host, options.port, options.pollMs);
    DeviceRegistry registry(service, options);
    ServerContext::current().service = &service;
    ServerContext::current().registry = &registry;
    if (!service.start())
        err << "zrtango: the unit at " << service.unitLink().unitText() << " does not answer yet ("
            << service.unitLink().errorText() << "); its devices show UNKNOWN until it does\n";
    err.flush();

    // Tango reads its own command line: the instance, no database, the devices, the port.
    const QStringList tangoArguments = options.tangoArguments(QStringLiteral("zrtango"));
    std::vector<QByteArray> bytes;
    for (const QString &argument : tangoArguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char *> tangoArgv;
    for (QByteArray &b : bytes)
        tangoArgv.push_back(b.data());
    tangoArgv.push_back(nullptr);

    Tango::Util *tango = nullptr;
    try {
        tango = Tango::Util::init(int(bytes.size()), tangoArgv.data());
        tango->server_init(false);
    } catch (const Tango::DevFailed &failure) {
        Tango::Except::print_exception(failure);
        err << "zrtango: the Tango server did not start\n";
        return exitServerFailed;
    } catch (const CORBA::Exception &) {
        err << "zrtango: cannot listen for Tango clients on port " << options.tangoPort
            << " (is another server using it?)\n";
        return exitServerFailed;
    }
    out << "zrtango: serving " << options.unitDevice() << " on Tango port " << options.tangoPort << "\n";
    out.flush();

    // The ORB serves clients from its own threads; this one runs the unit.
    std::thread orb([tango, &app] {
        // Tango expects to run in a thread omniORB knows.
        omni_thread::create_dummy();
        try {
            tango->server_run();
        } catch (const Tango::DevFailed &failure) {
            Tango::Except::print_exception(failure);
        }
        omni_thread::release_dummy();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int code = app.exec();
    orb.join();
    registry.close();
    service.finish();
    return code;
}
