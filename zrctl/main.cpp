#include "zrctl/SigintStop.h"
#include "zrctl/Zrctl.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The transport logs every text query at debug level, and the socket
    // warns when a unit refuses the connection; zrctl says what went wrong
    // in its own words. QT_LOGGING_RULES="default.debug=true" (or .warning)
    // brings the lines back.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    SigintStop stop;
    ZrctlContext context{out, err, stop, ::isatty(::fileno(stderr)) != 0, ::isatty(::fileno(stdout)) != 0};
    const int exitCode = runZrctl(app.arguments().mid(1), context);
    out.flush();
    err.flush();
    return exitCode;
}
