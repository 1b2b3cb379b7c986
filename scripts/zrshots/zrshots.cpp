// Takes the README's pictures: the address dialog and each module page of a
// panel connected to a running simulator. Usage: zrshots ADDRESS OUTPUT_DIR
#include "app/MainDialog.h"
#include "app/TcpIpAddressDialog.h"
#include "transport/zrEventWait.h"
#include "transport/zrHostAddress.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int settleMs = 1500;
constexpr int usageExitCode = 2;

// Renders the widget itself rather than the screen, with the image format taken from the name's
// suffix. A failed write is reported and returned, leaving the caller to decide whether to go on.
bool save(QWidget *window, const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (!window->grab().save(path)) {
        QTextStream(stderr) << "zrshots: cannot write " << path << "\n";
        return false;
    }
    QTextStream(stdout) << path << "\n";
    return true;
}

// The wait is part of the call, so a picture taken right after it shows the page once it has had
// time to fill.
void showRow(QListWidget *list, int row)
{
    list->setCurrentRow(row);
    zrEventWait::forMs(settleMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A wrong argument count also ends in a null address, so both kinds of bad call share one
    // usage message and exit code, and args.at(2) exists below.
    const QHostAddress address = args.size() == 3 ? zrHostAddress::fromDottedDecimal(args.at(1)) : QHostAddress();
    if (address.isNull()) {
        QTextStream(stderr) << "usage: zrshots ADDRESS OUTPUT_DIR\n";
        return usageExitCode;
    }
    QDir dir(args.at(2));
    // Creates the folder with its missing parents; one that exists already counts as success.
    if (!dir.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "zrshots: cannot create " << args.at(2) << "\n";
        return 1;
    }

    TcpIpAddressDialog addressDialog;
    addressDialog.show();
    zrEventWait::forMs(200);
    bool ok = save(&addressDialog, dir, QStringLiteral("address-dialog.png"));
    addressDialog.hide();

    MainDialog panel;
    panel.setAddress(address);
    panel.show();
    panel.initialize();
    auto *list = panel.findChild<QListWidget *>(QStringLiteral("listWidget"));
    if (list->count() == 0) {
        QTextStream(stderr) << "zrshots: the unit at " << args.at(1) << " lists no modules\n";
        return 1;
    }

    // Bias the detector and switch the comparator on, as a user would.
    showRow(list, 0);
    if (auto *current = panel.findChild<QDoubleSpinBox *>(QStringLiteral("sbI"))) {
        current->setValue(12.5);
        panel.findChild<QPushButton *>(QStringLiteral("pbSetI"))->click();
        panel.findChild<QCheckBox *>(QStringLiteral("cbComparator"))->click();
        zrEventWait::forMs(settleMs);
    }
    for (int row = 0; row < list->count(); ++row) {
        showRow(list, row);
        // The first line of the list entry names the picture: "Temp Sensor\n12" would give
        // page-tempsensor.png. Rows with the same first line share a file name, and the last one
        // shown is kept.
        const QString kind = list->item(row)->text().section(QLatin1Char('\n'), 0, 0).toLower().remove(QLatin1Char(' '));
        // Saving stands before "&& ok" so that one failed picture does not skip the rest.
        ok = save(&panel, dir, QStringLiteral("page-%1.png").arg(kind)) && ok;
    }
    return ok ? 0 : 1;
}
