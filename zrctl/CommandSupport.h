#ifndef COMMANDSUPPORT_H
#define COMMANDSUPPORT_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

#include <QString>

#include <memory>

class UnitConnection;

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

} // namespace CommandSupport

#endif // COMMANDSUPPORT_H
