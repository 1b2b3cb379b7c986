#include "Zrctl.h"

#include "zrctl/CommandSupport.h"
#include "zrctl/ZrctlCommands.h"
#include "zrctl/ZrctlExitCode.h"
#include "zrctl/ZrctlHelp.h"
#include "zrctl/ZrctlOptions.h"

#include <QSet>
#include <QTextStream>

namespace {

// The modules a command's arguments name, into options.modules; false with
// a message for an argument that names none, or a module named twice.
bool readModules(const ZrctlCommand &command, ZrctlOptions &options, QString &error)
{
    if (command.modules == ZrctlCommand::Modules::None)
        return true;
    const QStringList texts =
        command.modules == ZrctlCommand::Modules::First ? options.arguments.mid(0, 1) : options.arguments;
    QSet<int> taken;
    for (const QString &text : texts) {
        int number = 0;
        if (!ZrctlOptions::parseAddress(text, number, error))
            return false;
        if (command.byteAddresses && number > 0xff) {
            error = QStringLiteral("zrctl %1 reaches modules listed as 0 to 255, got %2").arg(command.name).arg(number);
            return false;
        }
        if (taken.contains(number)) {
            error = QStringLiteral("module %1 is named twice").arg(number);
            return false;
        }
        taken.insert(number);
        options.modules << number;
    }
    return true;
}

} // namespace

int runZrctl(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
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
        return CommandSupport::usageError(context, ZrctlCommands::find(command) ? command : QString(), error);
    }
    int exitCode = exitDone;
    if (options.help) {
        context.out << (options.command.isEmpty() ? ZrctlHelp::general() : ZrctlHelp::of(options.command));
    } else {
        const ZrctlCommand *command = ZrctlCommands::find(options.command);
        if (!command || !command->run)
            return CommandSupport::usageError(context, QString(),
                                              QStringLiteral("unknown command \"%1\"").arg(options.command));
        QString error;
        if (!readModules(*command, options, error))
            return CommandSupport::usageError(context, options.command, error);
        exitCode = command->run(options, context);
    }
    // Results that did not reach standard output are no success, whatever
    // the command did; a command that noticed it itself has said so.
    if (exitCode != exitOutput && !CommandSupport::outputWritten(context)) {
        CommandSupport::outputFailed(context);
        if (exitCode == exitDone)
            exitCode = exitOutput;
    }
    return exitCode;
}
