#ifndef ZRCTL_H
#define ZRCTL_H

#include "zrctl/ZrctlContext.h"

#include <QStringList>

class QTextStream;

// One zrctl run in this process: the arguments without the program name,
// results on out, messages on err. Returns the exit code (ZrctlExitCode).
// Needs a QCoreApplication; every wait processes its events.
int runZrctl(const QStringList &arguments, QTextStream &out, QTextStream &err);
int runZrctl(const QStringList &arguments, ZrctlContext &context);

#endif // ZRCTL_H
