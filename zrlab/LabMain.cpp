#include "LabMain.h"

#include "DesktopIcon.h"

#include "transport/zrHostAddress.h"
#include "zrlab/ConnectDialog.h"
#include "zrlab/LabOptions.h"
#include "zrlab/LabSignals.h"
#include "zrlab/LabWindow.h"
#include "zrlab/LocalTimeFile.h"
#include "zrlab/RecentUnits.h"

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
    const LabOptions options = LabOptions::parse(arguments);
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

    QHostAddress host;
    quint16 port = options.port;
    if (options.host.isEmpty()) {
        ConnectDialog dialog;
        if (dialog.exec() != QDialog::Accepted)
            return 0;
        host = dialog.address();
        port = dialog.port();
    } else {
        host = zrHostAddress::fromDottedDecimal(options.host);
        RecentUnits::remember(host.toString(), port);
    }

    LabWindow window(host, port);
    // A signal ramps every module to 0 before the program ends, as the
    // quit question's first answer does; a second one changes nothing.
    LabSignals stopSignals;
    QObject::connect(&stopSignals, &LabSignals::received, &window,
                     [&window](int signalNumber) { window.shutDownSafely(LabSignals::name(signalNumber)); });
    window.show();
    QTimer::singleShot(0, &window, &LabWindow::start);
    return app.exec();
}
