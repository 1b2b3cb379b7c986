#ifndef COMMANDSUPPORT_H
#define COMMANDSUPPORT_H

#include "app/ModuleKind.h"
#include "app/ModuleListParser.h"
#include "zrctl/UnitConnection.h"
#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlExitCode.h"
#include "zrctl/ZrctlOptions.h"

#include <QString>

#include <memory>

// What every command does the same way: messages, exit codes, and reaching
// the module it is about.
namespace CommandSupport {

// "zrctl: message" on the error stream; returns exitCode.
int fail(ZrctlContext &context, int exitCode, const QString &message);
// "zrctl: message" on the error stream, for news that is no failure.
void note(ZrctlContext &context, const QString &message);
// A usage mistake: the message, a pointer to the command's help, exit 2.
int usageError(ZrctlContext &context, const QString &command, const QString &message);

// A connection to the unit whose module list has been read; null (with the
// message written) when the unit cannot be reached.
std::unique_ptr<UnitConnection> connectUnit(const ZrctlOptions &options, ZrctlContext &context);

// A module of one kind on a connected unit, or the exit code of the failure.
template <class Driver>
struct ModuleTarget
{
    std::unique_ptr<UnitConnection> unit;
    Driver *driver = nullptr;
    int exitCode = exitDone;
};

// Connects, checks that the unit lists a module of that kind at the
// address, and binds a driver to it.
template <class Driver>
ModuleTarget<Driver> connectModule(quint8 address, ModuleKind kind, const ZrctlOptions &options,
                                   ZrctlContext &context)
{
    ModuleTarget<Driver> target;
    target.unit = connectUnit(options, context);
    if (!target.unit) {
        target.exitCode = exitNoAnswer;
        return target;
    }
    ModuleListParser::Entry entry;
    QString error;
    if (!target.unit->findOfKind(address, kind, entry, error)) {
        target.exitCode = fail(context, exitNoAnswer, error);
        return target;
    }
    target.driver = target.unit->template bind<Driver>(address);
    return target;
}

} // namespace CommandSupport

#endif // COMMANDSUPPORT_H
