#include "PanelMain.h"

#include "MainDialog.h"
#include "TcpIpAddressDialog.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

namespace {

// Every size that the resource holds, so that each window shows a drawing
// made for its size rather than a scaled one.
QIcon panelIcon()
{
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString &name : icons.entryList(QDir::Files))
        icon.addFile(icons.filePath(name));
    return icon;
}

} // namespace

int panelMain(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zrpanelicons);
    QApplication::setWindowIcon(panelIcon());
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
