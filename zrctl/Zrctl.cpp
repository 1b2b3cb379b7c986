/*
 * Takes a command line to the function that carries it out. The arguments are parsed first, then a
 * request for help is served, and then the command is looked up in commandTable(), whose functions
 * share one signature. The command's return value becomes the result of runZrctl(). The overload
 * that takes two streams only builds a context and hands over to the other one.
 */
#include "Zrctl.h"

#include "zrctl/CommandSupport.h"
#include "zrctl/EepromCommands.h"
#include "zrctl/ListCommands.h"
#include "zrctl/LogCommand.h"
#include "zrctl/ReadCommand.h"
#include "zrctl/SettingCommands.h"
#include "zrctl/SweepCommand.h"
#include "zrctl/TableCommands.h"
#include "zrctl/WatchCommand.h"
#include "zrctl/ZrctlExitCode.h"
#include "zrctl/ZrctlHelp.h"
#include "zrctl/ZrctlOptions.h"

#include <QMap>
#include <QTextStream>

namespace {

using Command = int (*)(const ZrctlOptions &, ZrctlContext &);

// Built at the first call and kept for later ones. A new command needs an entry here, or
// runZrctl() turns it down as unknown even when its options parse.
const QMap<QString, Command> &commandTable()
{
    static const QMap<QString, Command> table = {
        {QStringLiteral("list"), &ListCommands::list},
        {QStringLiteral("info"), &ListCommands::info},
        {QStringLiteral("read"), &ReadCommand::run},
        {QStringLiteral("set-current"), &SettingCommands::setCurrent},
        {QStringLiteral("set-cmp"), &SettingCommands::setCmp},
        {QStringLiteral("switch"), &SettingCommands::setSwitch},
        {QStringLiteral("log"), &LogCommand::run},
        {QStringLiteral("sweep"), &SweepCommand::run},
        {QStringLiteral("watch"), &WatchCommand::run},
        {QStringLiteral("table-get"), &TableCommands::get},
        {QStringLiteral("table-put"), &TableCommands::put},
        {QStringLiteral("eeprom-get"), &EepromCommands::get},
        {QStringLiteral("eeprom-put"), &EepromCommands::put},
    };
    return table;
}

} // namespace

int runZrctl(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // The base class's arm() does nothing, so a command run through this overload installs no
    // signal handler by arming it. The object has to outlive the call below, since the context is
    // given it to use.
    StopRequest neverStopped;
    ZrctlContext context{out, err, neverStopped, false};
    return runZrctl(arguments, context);
}

int runZrctl(const QStringList &arguments, ZrctlContext &context)
{
    ZrctlOptions options;
    QString error;
    if (!ZrctlOptions::parse(arguments, options, error)) {
        // The command's own help when the mistake came after a known command.
        const QString command = arguments.isEmpty() ? QString() : arguments.constFirst();
        // When the first word is not in the table, usageError() gets an empty command name instead
        // of that word.
        return CommandSupport::usageError(context, commandTable().contains(command) ? command : QString(), error);
    }
    if (options.help) {
        context.out << (options.command.isEmpty() ? ZrctlHelp::general() : ZrctlHelp::of(options.command));
        context.out.flush();
        return exitDone;
    }
    // value() gives a null pointer for a name that is not in the table, which the next check
    // relies on.
    const Command command = commandTable().value(options.command);
    if (!command)
        return CommandSupport::usageError(context, QString(), QStringLiteral("unknown command \"%1\"").arg(options.command));
    return command(options, context);
}
