#ifndef COMMANDSUPPORT_H
#define COMMANDSUPPORT_H

#include "modulelist/ModuleKind.h"
#include "modulelist/ModuleListParser.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"
#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlExitCode.h"
#include "zrctl/ZrctlOptions.h"

#include <QString>
#include <QVector>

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
MeasureClock &clockOf(ZrctlContext &context);

// "module 3", or "module 268 (bus address 12)" for a number above 255.
QString moduleTitle(int number);

// The kinds of module a command works with.
struct ModuleKinds
{
    QVector<ModuleKind> kinds; // empty: any, even one of unknown kind
    // Ends the message for a module of another kind ("module 20 is listed
    // with type \"X\", a kind zrctl cannot read"); when empty, the message
    // names the module's kind and the one kind wanted.
    QString otherKind;
};
const ModuleKinds &sspdModule();
const ModuleKinds &temperatureModule();
const ModuleKinds &readableModule();

// The one check of a module argument against the unit's list: true with the
// module's first entry when the unit lists number as one of the kinds;
// false with a message otherwise.
bool findModule(const QVector<ModuleListParser::Entry> &list, int number, const ModuleKinds &kinds,
                ModuleListParser::Entry &entry, QString &error);

// The measurement layer's link to the unit, open with its module list read
// (the top level waits for it); null (closed, the message written) when the
// unit cannot be reached: a failure of exitNoAnswer.
std::unique_ptr<UnitLink> connectUnit(const ZrctlOptions &options, ZrctlContext &context);

// The module the command's first argument names, on a connected unit.
struct ModuleTarget
{
    std::unique_ptr<UnitLink> link;
    ModuleListParser::Entry entry;
    ModuleKind kind = ModuleKind::Unknown;
    int number = 0; // as listed
    int exitCode = exitDone;

    explicit operator bool() const { return exitCode == exitDone; }
    // The bus address it is reached at.
    quint8 address() const { return ModuleListParser::busAddress(number); }
};

// Connects and finds the module (findModule); on failure the target holds
// the exit code, the message written.
ModuleTarget reachModule(const ZrctlOptions &options, ZrctlContext &context, const ModuleKinds &kinds);

// The link, open, listing every module the arguments name as one of the
// kinds, with their entries (in the arguments' order) in entries when
// given; null (closed, the message written) otherwise: a failure of
// exitNoAnswer.
std::unique_ptr<UnitLink> openLink(const ZrctlOptions &options, ZrctlContext &context, const ModuleKinds &kinds,
                                   QVector<ModuleListParser::Entry> *entries = nullptr);

// A ramp riding out a fault says why it waits, once for each new reason
// (lastWhy keeps the one said last), not at every retry.
void noteWaiting(ZrctlContext &context, QString &lastWhy, const QString &why, double setUa);

// Where a module's bias is now, for the message of a command that leaves
// it: "7.5 uA" as read back from the module (after anything still on its
// way to it), or, when that read fails, "7 uA (as it read back last; it
// did not answer now)". NaN for knownUa: nothing was read back.
QString biasNowText(UnitLink &link, quint8 address, double knownUa);

} // namespace CommandSupport

#endif // COMMANDSUPPORT_H
