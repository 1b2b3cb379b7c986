#include "zrctl/StopSignals.h"
#include "zrctl/Zrctl.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <csignal>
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

    // A reader that went away (a closed pipe, a lost terminal) makes a write
    // fail, which zrctl reports in its exit code; it must not end the
    // program in the middle of a ramp back.
    ::signal(SIGPIPE, SIG_IGN);

    QTextStream out(stdout);
    QTextStream err(stderr);
    StopSignals stop;
    ZrctlContext context{out, err, stop, ::isatty(::fileno(stderr)) != 0, ::isatty(::fileno(stdout)) != 0};
    const int exitCode = runZrctl(app.arguments().mid(1), context);
    out.flush();
    err.flush();
    return exitCode;
}
