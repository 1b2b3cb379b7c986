/*
 * Turns the argument list into a BenchOptions in one pass from left to right. parse() starts from
 * the defaults, compares each argument with the option names and lets two local helpers consume
 * the values that follow. The first argument it cannot use ends the pass with a message. Options
 * that write the same field replace each other, so the last one given wins. Child options look up
 * their mode in childModes(), then take an address and, depending on the mode, one number.
 */
#include "BenchOptions.h"

#include <QMap>

namespace {

// Writes value even when it returns false: 0 for text that is no int, else the zero or negative
// number read. A caller that must keep its old value passes a local variable.
bool positiveNumber(const QString &text, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok && value > 0;
}

// The children that talk to the simulator: the option names their address.
const QMap<QString, BenchOptions::Mode> &childModes()
{
    using Mode = BenchOptions::Mode;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QMap<QString, Mode> modes{
        {QStringLiteral("--startup-child"), Mode::StartupChild},
        {QStringLiteral("--poll-child"), Mode::PollChild},
        {QStringLiteral("--measure-poll-child"), Mode::MeasurePollChild},
        {QStringLiteral("--lab-poll-child"), Mode::LabPollChild},
        {QStringLiteral("--lab-memory-child"), Mode::LabMemoryChild},
        {QStringLiteral("--lab-latency-child"), Mode::LabLatencyChild},
    };
    return modes;
}

} // namespace

// The names --only accepts, compared exactly and with case. usage() spells them out again by hand,
// so a new section has to be added in both places.
QStringList BenchOptions::knownSections()
{
    return {QStringLiteral("roundtrip"), QStringLiteral("wait"),    QStringLiteral("poll"), QStringLiteral("startup"),
            QStringLiteral("table"),     QStringLiteral("measure"), QStringLiteral("pollrate"), QStringLiteral("lab")};
}

// The defaults and the --short figures are plain text here, not taken from the constants in
// BenchOptions: a changed constant needs its line changed too.
QString BenchOptions::usage()
{
    return QStringLiteral(
        "Usage: zrbench [options]\n"
        "Measures the panel against the simulated control unit (zrsim, run as a\n"
        "child process on 127.0.9.x:9876) and prints one table.\n"
        "\n"
        "Options:\n"
        "  --only LIST          run only these sections, comma-separated:\n"
        "                       roundtrip, wait, poll, startup, table, measure,\n"
        "                       pollrate, lab\n"
        "  --cores WHERE        round-trip, table and sweep rows: one = client and\n"
        "                       simulator pinned to one core (the stack's own cost),\n"
        "                       free = scheduled freely, both (default)\n"
        "  --round-trips N      requests per client in the round-trip section (default 5000)\n"
        "  --transfers N        table write and read-backs per client (default 200)\n"
        "  --startups N         start-ups per module count (default 5)\n"
        "  --poll-seconds S     polling window, scaled to a minute (default 15)\n"
        "                       (also the poller's and the workbench's CPU rows)\n"
        "  --full-minute        poll for a whole minute\n"
        "  --sweeps N           100-point bias sweeps per client (default 20)\n"
        "  --redraws N          trend redraws timed (default 50)\n"
        "  --changes N          set currents written to the simulator for the\n"
        "                       workbench's latency rows (default 30)\n"
        "  --short              a few seconds per row (500 round trips, 20 transfers,\n"
        "                       2 start-ups, 3 s of polling, 3 sweeps, 5 redraws,\n"
        "                       10 changes): rough figures, for CI\n"
        "  --soak [N]           only N polls (default 100000) of one module, with\n"
        "                       heap figures; meant to run under valgrind massif\n"
        "  --simulator PATH     the zrsim executable (default: the one built beside)\n"
        "  --zrtango PATH       the zrtango executable, for the workbench on Tango\n"
        "                       (default: the one built beside)\n"
        "  -h, --help           show this help\n");
}

// Order matters because each option is applied as it is met: "--short --sweeps 8" runs 8 sweeps,
// "--sweeps 8 --short" runs 3. After a failure options holds whatever was read up to that point;
// error is written only on failure.
bool BenchOptions::parse(const QStringList &arguments, BenchOptions &options, QString &error)
{
    options = BenchOptions();
    for (int i = 0; i < arguments.size(); ++i) {
        // Bound to the list element, not to the index, so messages still name the option after a
        // helper has moved i on to its value.
        const QString &name = arguments.at(i);
        // Moves i onto the value only when it is usable; the loop's own increment then steps past
        // it. With "--sweeps 8", i goes from the option to the 8, and the next turn starts behind
        // it.
        const auto takeNumber = [&](int &value) -> bool {
            if (i + 1 >= arguments.size() || !positiveNumber(arguments.at(i + 1), value)) {
                error = QStringLiteral("%1 wants a positive number").arg(name);
                return false;
            }
            ++i;
            return true;
        };
        // Takes the next argument whatever it looks like, even one that begins with dashes; only a
        // missing argument fails.
        const auto takeText = [&](QString &value) -> bool {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = arguments.at(++i);
            return true;
        };

        // Parsing goes on after help: a bad argument further on still fails, and a later option
        // that sets a mode replaces this one.
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            options.mode = Mode::Help;
        } else if (name == QLatin1String("--only")) {
            QString list;
            if (!takeText(list))
                return false;
            // Empty parts are dropped, so "poll,,lab" gives two sections. A list of nothing but
            // commas leaves sections empty, which runs() reads as all of them.
            options.sections = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
            // qAsConst keeps the loop from detaching the shared list, which would copy it.
            for (const QString &section : qAsConst(options.sections)) {
                if (!knownSections().contains(section)) {
                    error = QStringLiteral("unknown section \"%1\"").arg(section);
                    return false;
                }
            }
        } else if (name == QLatin1String("--cores")) {
            QString cores;
            if (!takeText(cores))
                return false;
            if (cores == QLatin1String("one")) {
                options.cores = Cores::One;
            } else if (cores == QLatin1String("free")) {
                options.cores = Cores::Free;
            } else if (cores == QLatin1String("both")) {
                options.cores = Cores::Both;
            } else {
                error = QStringLiteral("--cores wants one, free or both, got \"%1\"").arg(cores);
                return false;
            }
        } else if (name == QLatin1String("--round-trips")) {
            if (!takeNumber(options.roundTrips))
                return false;
        } else if (name == QLatin1String("--transfers")) {
            if (!takeNumber(options.tableTransfers))
                return false;
        } else if (name == QLatin1String("--startups")) {
            if (!takeNumber(options.startups))
                return false;
        } else if (name == QLatin1String("--poll-seconds")) {
            if (!takeNumber(options.pollSeconds))
                return false;
        } else if (name == QLatin1String("--sweeps")) {
            if (!takeNumber(options.sweeps))
                return false;
        } else if (name == QLatin1String("--redraws")) {
            if (!takeNumber(options.redraws))
                return false;
        } else if (name == QLatin1String("--changes")) {
            if (!takeNumber(options.changes))
                return false;
        } else if (name == QLatin1String("--full-minute")) {
            // Shares its field with --poll-seconds, so the later of the two counts.
            options.pollSeconds = fullMinuteSeconds;
        } else if (name == QLatin1String("--short")) {
            // Only the counts and the polling window change; mode, sections, cores and the soak's
            // number of polls stay as they are.
            options.roundTrips = shortRoundTrips;
            options.tableTransfers = shortTableTransfers;
            options.startups = shortStartups;
            options.pollSeconds = shortPollSeconds;
            options.sweeps = shortSweeps;
            options.redraws = shortRedraws;
            options.changes = shortChanges;
        } else if (name == QLatin1String("--soak")) {
            options.mode = Mode::Soak;
            // The count is optional: take the next argument only when it is one.
            int polls = 0;
            // Reading into a local keeps the default of soakPolls when the next argument is no
            // count, since a failed read still writes its target. That argument is then left for
            // the next turn: "--soak --short" handles --short as usual, while "--soak 0" ends with
            // 0 reported as an unknown option.
            if (i + 1 < arguments.size() && positiveNumber(arguments.at(i + 1), polls)) {
                options.soakPolls = polls;
                ++i;
            }
        } else if (name == QLatin1String("--simulator")) {
            if (!takeText(options.simulatorProgram))
                return false;
        } else if (name == QLatin1String("--zrtango")) {
            if (!takeText(options.tangoProgram))
                return false;
        } else if (name == QLatin1String("--via-tango")) {
            // Internal: a workbench child on zrtango's devices.
            if (!takeText(options.childTangoHost) || !takeText(options.childFamily))
                return false;
        } else if (name == QLatin1String("--server-pid")) {
            // takeNumber fills an int, while childServerPid is a qint64, so the value passes
            // through a local.
            int pid = 0;
            if (!takeNumber(pid))
                return false;
            options.childServerPid = pid;
        } else if (name == QLatin1String("--history-child")) {
            options.mode = Mode::HistoryChild; // internal
        } else if (name == QLatin1String("--lab-trend-child")) {
            // The only child option with a number but no address, so it is handled apart from
            // those in childModes().
            options.mode = Mode::LabTrendChild; // internal
            if (!takeNumber(options.redraws))
                return false;
        } else if (childModes().contains(name)) {
            // Internal: the parent runs the program in fresh processes.
            QString address;
            if (!takeText(address))
                return false;
            options.childAddress = QHostAddress(address);
            // The address is null when QHostAddress cannot read the text, for instance a host
            // name, as it does no lookup.
            if (options.childAddress.isNull()) {
                error = QStringLiteral("%1 wants an IPv4 address").arg(name);
                return false;
            }
            // The branch was entered because the map contains name, so value() cannot fall back to
            // a default mode here.
            options.mode = childModes().value(name);
            if (options.mode == Mode::StartupChild) {
                if (!takeNumber(options.childModules))
                    return false;
            } else if (options.mode == Mode::LabLatencyChild) {
                if (!takeNumber(options.changes))
                    return false;
            } else if (options.mode != Mode::LabMemoryChild) {
                if (!takeNumber(options.pollSeconds))
                    return false;
            }
        } else {
            // A stray value that no option consumed ends up here too.
            error = QStringLiteral("unknown option \"%1\"").arg(name);
            return false;
        }
    }
    return true;
}
