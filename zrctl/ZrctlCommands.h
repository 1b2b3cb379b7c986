#ifndef ZRCTLCOMMANDS_H
#define ZRCTLCOMMANDS_H

#include "zrctl/ZrctlContext.h"

#include <QString>
#include <QStringList>

#include <vector>

struct ZrctlOptions;

// Everything zrctl knows of a command, in one row: what runs it, what it
// takes on the command line and what its help says.
struct ZrctlCommand
{
    using Handler = int (*)(const ZrctlOptions &, ZrctlContext &);

    // Which arguments name modules; the dispatcher reads them into
    // ZrctlOptions::modules before the handler runs.
    enum class Modules {
        None,
        First, // the first argument
        All,   // every argument, each module once
    };

    static constexpr int unlimited = -1;

    QString name;
    Handler run = nullptr; // null for help, which the dispatcher answers itself
    Modules modules = Modules::None;
    // Commands on the measurement layer reach modules listed as 0 to 255 only.
    bool byteAddresses = false;
    int minArguments = 0;
    int maxArguments = 0; // unlimited for any number
    QStringList options;  // the options it takes besides --help
    QString argumentsText; // for the message when the count is wrong
    QString synopsis;      // "info ADDR", in the general help's list
    QString summary;       // the list's one line
    QString help;          // its own help, from "Usage:" to its options; empty for help
};

namespace ZrctlCommands {

// Every command in the order the general help lists them.
const std::vector<ZrctlCommand> &all();
// Null for a name that is no command.
const ZrctlCommand *find(const QString &name);

} // namespace ZrctlCommands

#endif // ZRCTLCOMMANDS_H
