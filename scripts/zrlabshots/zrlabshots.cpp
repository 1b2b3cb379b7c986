// Takes the README's pictures of the workbench against a simulated unit of
// its own on 127.0.0.1: the connect dialog, the overview with a live trend,
// a finished sweep, a module that stopped answering, and two workbenches on
// one zrtango, one ramping while the other watches.
// Usage: zrlabshots OUTPUT_DIR
#include "LoopbackPort.h"
#include "PrivateSettings.h"
#include "transport/zrEventWait.h"
#include "zrSimulator.h"
#include "zrlab/ConnectDialog.h"
#include "zrlab/LabWindow.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepWindow.h"
#include "zrlab/TangoSource.h"
#include "zrlab/TrendView.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QProcess>
#include <QTextStream>

#include <memory>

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
constexpr int serveWaitMs = 30000;
// Into zrtango's ramp (1 uA/s) from 12 uA, while it runs.
constexpr int tangoTrendMs = 6000;
constexpr double tangoTargetUa = 24.0;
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


// Two workbenches on one zrtango serving the unit: the first ramps module
// 3, the second shows it moving and held by the first.
bool tangoShots(quint16 unitPort, const QDir &dir)
{
    const quint16 tangoPort = freeLoopbackPort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray said;
    QObject::connect(&server, &QProcess::readyRead, &server, [&server, &said] { said += server.readAll(); });
    server.start(QStringLiteral(ZR_ZRTANGO_PATH),
                 {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(unitPort),
                  QStringLiteral("--tango-port"), QString::number(tangoPort), QStringLiteral("--tango-listen"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--family"), QStringLiteral("cryo1")});
    if (!zrEventWait::until([&said] { return said.contains("zrtango: serving"); }, serveWaitMs)) {
        QTextStream(stderr) << "zrlabshots: zrtango did not serve: " << said << "\n";
        return false;
    }
    QString error;
    const std::optional<TangoSource::Target> target =
        TangoSource::parseUrl(QStringLiteral("tango://127.0.0.1:%1/zr/cryo1#dbase=no").arg(tangoPort), error);
    if (!target) {
        QTextStream(stderr) << "zrlabshots: " << error << "\n";
        return false;
    }
    bool ok = true;
    {
        LabWindow ramping(new TangoSource(*target));
        LabWindow watching(new TangoSource(*target));
        for (LabWindow *w : {&ramping, &watching}) {
            w->resize(windowSize);
            w->show();
            w->start();
        }
        const bool listed = zrEventWait::until(
            [&ramping, &watching] { return ramping.sspdCard(rampedModule) && watching.sspdCard(rampedModule)
                                           && ramping.sspdCard(rampedModule)->hasReading(); },
            serveWaitMs);
        watching.trendView()->setWindowMs(60 * 1000);
        if (!listed) {
            QTextStream(stderr) << "zrlabshots: the workbench on Tango shows no module " << rampedModule << "\n";
            ok = false;
        } else {
            ramping.sspdCard(rampedModule)->rampTo(tangoTargetUa);
            zrEventWait::forMs(tangoTrendMs);

            watching.trendView()->redraw();
            ok = save(&watching, dir, QStringLiteral("lab-tango.png")) && ok;
            ramping.sspdCard(rampedModule)->stopRamp();
        }
        for (LabWindow *w : {&ramping, &watching})
            w->quitAsItIs();
    }
    server.kill();
    server.waitForFinished();
    return ok;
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

    {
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
    window.quitAsItIs();
    }
    // The unit takes one connection: the workbench above has let it go.
    unit.setFaults(silencedModule, SimFaults());
    ok = tangoShots(unit.serverPort(), dir) && ok;
    return ok ? 0 : 1;
}
