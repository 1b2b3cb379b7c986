#include "ZrctlHelp.h"

#include "transport/zrUnitService.h"
#include "zrctl/ZrctlCommands.h"

namespace ZrctlHelp {

namespace {

QString commonOptions()
{
    return QStringLiteral("  --host ADDRESS  the control unit's IPv4 address, four decimal groups\n"
                          "                  (default 127.0.0.1; 192.168.010.001 is 192.168.10.1)\n"
                          "  --port N        the unit's TCP port (default %1)\n"
                          "  -h, --help      this help\n")
        .arg(zrUnitService::port);
}

const char *const exitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the unit or a module did not answer (the message names the request),\n"
    "       answered something unusable, or is not what the command needs (such\n"
    "       as a current outside -99.99 to 99.99 uA to ramp from)\n"
    "  2    a usage mistake, a bad input file or an output file that cannot be\n"
    "       written; no frame was sent to a module\n"
    "  3    the results could not be written (standard output or a file: a full\n"
    "       disk, say) after the exchanges with the module took place\n"
    "  130  Ctrl-C stopped a current ramp or a sweep before its end\n";

QString withCommon(const QString &text)
{
    return text + QStringLiteral("\nOptions:\n") + commonOptions();
}

// "  info ADDR                a module's identity"
QString commandList()
{
    constexpr int synopsisWidth = 25;
    QString text;
    for (const ZrctlCommand &command : ZrctlCommands::all())
        text += QStringLiteral("  ") + command.synopsis.leftJustified(synopsisWidth - 1) + QLatin1Char(' ')
                + command.summary + QLatin1Char('\n');
    return text;
}

} // namespace

QString general()
{
    return QStringLiteral(
               "Usage: zrctl COMMAND [ARGUMENTS] [OPTIONS]\n"
               "Talks to a control unit on TCP port %1 and to its SSPD driver and\n"
               "temperature modules, for scripts, logs and calibration.\n"
               "\n"
               "Commands:\n")
               .arg(zrUnitService::port)
           + commandList()
           + QStringLiteral(
               "\n"
               "ADDR is a module's number as zrctl list shows it. Frames go to its bus\n"
               "address, the number's low 8 bits, as in the panel: a module listed as 268\n"
               "is named 268 and reached at bus address 12. Every command first reads\n"
               "the unit's module list (about half a second) to learn the module's kind.\n"
               "zrctl COMMAND --help tells more.\n"
               "\n"
               "Options of every command:\n")
           + commonOptions() + QLatin1Char('\n') + QString::fromLatin1(exitCodes);
}

QString of(const QString &command)
{
    const ZrctlCommand *row = ZrctlCommands::find(command);
    if (!row || row->help.isEmpty())
        return general();
    return withCommon(row->help) + QLatin1Char('\n') + QString::fromLatin1(exitCodes);
}

} // namespace ZrctlHelp
