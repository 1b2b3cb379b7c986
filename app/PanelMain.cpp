#include "PanelMain.h"

#include "DesktopIcon.h"
#include "MainDialog.h"
#include "TcpIpAddressDialog.h"

#include <QApplication>

int panelMain(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zrpanelicons);
    QApplication::setWindowIcon(iconFromResourceFolder(QStringLiteral(":/icons")));
    // Lets a Wayland desktop find the menu entry, and its icon, for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZR_APP_ID));
    TcpIpAddressDialog addressDialog;
    if (addressDialog.exec() != QDialog::Accepted)
        return 0;

    int exitCode = 1;
    {
        MainDialog mainDialog;
        mainDialog.setAddress(addressDialog.getAddress());
        mainDialog.show();
        if (mainDialog.initialize()) {
            // Closed during the start-up query: the window is gone, so the
            // event loop would never see a last window close.
            exitCode = mainDialog.isVisible() ? app.exec() : 0;
        }
    }
    return exitCode;
}
