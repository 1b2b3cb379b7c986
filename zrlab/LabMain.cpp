#include "LabMain.h"

#include "DesktopIcon.h"

#include "transport/zrHostAddress.h"
#include "zrlab/ConnectDialog.h"
#include "zrlab/DirectSource.h"
#include "zrlab/LabOptions.h"
#include "zrlab/LabSignals.h"
#include "zrlab/LabWindow.h"
#include "zrlab/LocalTimeFile.h"
#include "zrlab/RecentUnits.h"
#include "zrlab/TangoSource.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int exitUsage = 2;

} // namespace

int labMain(int argc, char *argv[])
{
    // The command line is read before the application connects to a display,
    // so that --help and --version work without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const LabOptions options = LabOptions::parse(arguments, qEnvironmentVariable("TANGO_HOST"));
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "zrlab: %s\nTry \"zrlab --help\".\n", qPrintable(options.error));
        return exitUsage;
    }
    if (options.help) {
        std::fputs(qPrintable(LabOptions::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(LabOptions::versionText()), stdout);
        return 0;
    }

    LocalTimeFile::name();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("zrpanel"));
    QApplication::setApplicationName(QStringLiteral("zrlab"));
    Q_INIT_RESOURCE(zrlabicons);
    QApplication::setWindowIcon(iconFromResourceFolder(QStringLiteral(":/labicons")));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZR_LAB_APP_ID));

    // The source the window works on: the unit itself, or zrtango's devices.
    LabSource *source = nullptr;
    if (options.viaTango()) {
        QString error;
        const std::optional<TangoSource::Target> target =
            options.tangoUrl.isEmpty() ? TangoSource::ofFamily(options.tangoFamily, options.tangoHostEnv, error)
                                       : TangoSource::parseUrl(options.tangoUrl, error);
        // The options were checked with the same parsers.
        if (!target) {
            std::fprintf(stderr, "zrlab: %s\n", qPrintable(error));
            return exitUsage;
        }
        source = new TangoSource(*target);
    } else if (options.host.isEmpty()) {
        ConnectDialog dialog;
        if (dialog.exec() != QDialog::Accepted)
            return 0;
        if (dialog.viaTango())
            source = new TangoSource(dialog.tangoTarget());
        else
            source = new DirectSource(dialog.address(), dialog.port());
    } else {
        const QHostAddress host = zrHostAddress::fromDottedDecimal(options.host);
        RecentUnits::remember(host.toString(), options.port);
        source = new DirectSource(host, options.port);
    }

    LabWindow window(source);
    // A signal ramps every module to 0 before the program ends, as the
    // quit question's first answer does; a second one changes nothing.
    LabSignals stopSignals;
    QObject::connect(&stopSignals, &LabSignals::received, &window,
                     [&window](int signalNumber) { window.shutDownSafely(LabSignals::name(signalNumber)); });
    window.show();
    QTimer::singleShot(0, &window, &LabWindow::start);
    return app.exec();
}
