// Takes the README's pictures of the workbench against a simulated unit of
// its own on 127.0.0.1: the connect dialog, the overview with a live trend,
// a finished sweep, and a module that stopped answering.
// Usage: zrlabshots OUTPUT_DIR
#include "PrivateSettings.h"
#include "transport/zrEventWait.h"
#include "zrSimulator.h"
#include "zrlab/ConnectDialog.h"
#include "zrlab/LabWindow.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepWindow.h"
#include "zrlab/TrendView.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QTextStream>

namespace {

constexpr int usageExitCode = 2;
constexpr int trendMs = 20000;
constexpr int staleWaitMs = 3000;
constexpr int sweepWaitMs = 120000;
constexpr quint8 rampedModule = 3;
constexpr quint8 sweptModule = 4;
constexpr quint8 silencedModule = 5;
constexpr quint8 quietModule = 6;
constexpr quint8 temperatureModule = 12;
// A maximised window on a 1600x1000 screen.
const QSize windowSize(1600, 1000);

bool save(QWidget *window, const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (!window->grab().save(path)) {
        QTextStream(stderr) << "zrlabshots: cannot write " << path << "\n";
        return false;
    }
    QTextStream(stdout) << path << "\n";
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Settings of its own: the pictures show a first start, never what a
    // user's workbench remembers.
    if (!zrtest::usePrivateSettings(QStringLiteral("zrlabshots"))) {
        QTextStream(stderr) << "zrlabshots: cannot make a settings folder\n";
        return 1;
    }
    // The pointer away from the plots, whose cursor readout would follow it.
    QCursor::setPos(0, 0);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: zrlabshots OUTPUT_DIR\n";
        return usageExitCode;
    }
    QDir dir(args.at(1));
    if (!dir.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "zrlabshots: cannot create " << args.at(1) << "\n";
        return 1;
    }

    zrSimulator unit;
    unit.setSeed(7);
    for (const quint8 address : {rampedModule, sweptModule, silencedModule, quietModule})
        unit.addModule(address, QStringLiteral("ZR7SDM0V1"));
    unit.addModule(temperatureModule, QStringLiteral("ZR7TDM0V1"));
    if (!unit.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        QTextStream(stderr) << "zrlabshots: cannot listen on 127.0.0.1\n";
        return 1;
    }

    ConnectDialog dialog;
    dialog.setAddressText(QStringLiteral("192.168.010.001"));
    dialog.show();
    zrEventWait::forMs(200);
    bool ok = save(&dialog, dir, QStringLiteral("lab-connect.png"));
    dialog.hide();

    LabWindow window(QHostAddress(QHostAddress::LocalHost), unit.serverPort());
    window.resize(windowSize);
    window.show();
    window.start();
    zrEventWait::forMs(1500);
    window.trendView()->setWindowMs(60 * 1000);
    // Bias two detectors, as a user would before watching them.
    if (SspdCard *card = window.sspdCard(rampedModule))
        card->rampTo(12.0);
    zrEventWait::forMs(trendMs / 2);
    if (SspdCard *card = window.sspdCard(silencedModule))
        card->rampTo(8.0);
    zrEventWait::forMs(trendMs / 2);
    window.trendView()->redraw();
    ok = save(&window, dir, QStringLiteral("lab-overview.png")) && ok;

    if (SweepWindow *sweep = window.openSweep(sweptModule)) {
        sweep->resize(1100, 680);
        BiasSweep::Settings s = sweep->settings();
        s.fromUa = 0.0;
        s.toUa = 24.0;
        s.stepUa = 0.5;
        s.settleMs = 20;
        s.samples = 3;
        s.sampleIntervalMs = 20;
        s.onLatch = BiasSweep::LatchPolicy::Continue;
        sweep->setSettings(s);
        // The sweep runs on the link's replies; the picture shows it finished.
        if (!sweep->start() || !zrEventWait::until([sweep] { return !sweep->isRunning(); }, sweepWaitMs)) {
            QTextStream(stderr) << "zrlabshots: the sweep did not finish\n";
            ok = false;
        }
        zrEventWait::forMs(300);
        ok = save(sweep, dir, QStringLiteral("lab-sweep.png")) && ok;
        sweep->close();
    }

    SimFaults silent;
    silent.silent = true;
    unit.setFaults(silencedModule, silent);
    zrEventWait::forMs(staleWaitMs + 5000);
    ok = save(&window, dir, QStringLiteral("lab-stale.png")) && ok;
    return ok ? 0 : 1;
}
