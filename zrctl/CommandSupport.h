#ifndef COMMANDSUPPORT_H
#define COMMANDSUPPORT_H

#include "app/ModuleKind.h"
#include "app/ModuleListParser.h"
#include "zrctl/CommandClock.h"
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

// Flushes the results; false when standard output did not take them all
// (a full disk, a closed pipe). Once false it stays false.
bool outputWritten(ZrctlContext &context);
// The message for results that did not reach standard output; returns
// exitOutput.
int outputFailed(ZrctlContext &context);

// The clock a command keeps its pace by: the context's, or the wall clock.
CommandClock &clockOf(ZrctlContext &context);

// A module argument for the commands built on the measurement layer, which
// reaches modules listed as 0 to 255 only; false with a message otherwise.
bool parseByteAddress(const QString &command, const QString &text, quint8 &address, QString &error);

// "module 3", or "module 268 (bus address 12)" for a number above 255.
QString moduleTitle(int number);

// A connection to the unit whose module list has been read; null (with the
// message written) when the unit cannot be reached.
std::unique_ptr<UnitConnection> connectUnit(const ZrctlOptions &options, ZrctlContext &context);

// A module of one kind on a connected unit, or the exit code of the failure.
template <class Driver>
struct ModuleTarget
{
    std::unique_ptr<UnitConnection> unit;
    Driver *driver = nullptr;
    int number = 0; // as listed
    int exitCode = exitDone;
};

// Connects, checks that the unit lists a module of that kind with the
// number, and binds a driver to it.
template <class Driver>
ModuleTarget<Driver> connectModule(int number, ModuleKind kind, const ZrctlOptions &options,
                                   ZrctlContext &context)
{
    ModuleTarget<Driver> target;
    target.number = number;
    target.unit = connectUnit(options, context);
    if (!target.unit) {
        target.exitCode = exitNoAnswer;
        return target;
    }
    ModuleListParser::Entry entry;
    QString error;
    if (!target.unit->findOfKind(number, kind, entry, error)) {
        target.exitCode = fail(context, exitNoAnswer, error);
        return target;
    }
    target.driver = target.unit->template bind<Driver>(number);
    return target;
}

} // namespace CommandSupport

#endif // COMMANDSUPPORT_H
