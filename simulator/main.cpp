/*
 * Runs the simulator as a command-line program: it parses the options, sets up a zrSimulator from
 * them, starts listening and stays in the Qt event loop. Exit code 2 means bad arguments and 1 a
 * failure to listen.
 */
#include "SimOptions.h"
#include "zrSimulator.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

constexpr int usageErrorExitCode = 2;
constexpr int listenErrorExitCode = 1;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    SimOptions options;
    QString error;
    if (!SimOptions::parse(app.arguments().mid(1), options, error)) {
        err << "zrsim: " << error << "\n" << "Try 'zrsim --help'.\n";
        return usageErrorExitCode;
    }
    if (options.help) {
        out << SimOptions::usage();
        return 0;
    }

    zrSimulator simulator;
    // The seed has to be set before the modules are added, since addModule hands each new module
    // the seed held at that moment.
    simulator.setSeed(options.seed);
    simulator.setVerbose(options.verbose);
    simulator.setFaultSet(options.faults);
    for (const auto &module : options.modules)
        simulator.addModule(module.first, module.second);

    if (!simulator.listen(options.listenAddress, options.port)) {
        err << "zrsim: cannot listen on " << options.listenAddress.toString() << ':' << options.port
            << ": " << simulator.errorString() << "\n";
        return listenErrorExitCode;
    }
    err << "zrsim: listening on " << simulator.serverAddress().toString() << ':'
        << simulator.serverPort() << " with modules: " << simulator.moduleListText() << "\n";
    if (!options.faultArguments.isEmpty())
        err << "zrsim: faults: " << options.faultArguments.join(QStringLiteral(" ")) << "\n";
    // The stream buffers its text and lives until the event loop ends, so without this the lines
    // above could stay unseen while the program runs.
    err.flush();

    return app.exec();
}
