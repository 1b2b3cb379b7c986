#ifndef BENCHOPTIONS_H
#define BENCHOPTIONS_H

#include <QHostAddress>
#include <QString>
#include <QStringList>

// zrbench's command line, read without side effects.
struct BenchOptions
{
    enum class Mode {
        Table,        // the benchmarks, then the table
        Soak,         // a long run of polls for a heap profiler
        StartupChild, // one start-up of the main dialog, for the parent
        PollChild,    // one polling window of the main dialog, for the parent
        MeasurePollChild, // one polling window of the measurement layer's poller
        HistoryChild,     // a history filled with a day of samples: its memory
        LabPollChild,     // one monitoring window of the workbench
        LabTrendChild,    // redraws of the workbench's trend
        LabMemoryChild,   // the workbench with a day of history: its memory
        LabLatencyChild,  // changes at the simulator until the workbench's card shows them
        Help,
    };

    static constexpr int defaultRoundTrips = 5000;
    static constexpr int defaultTableTransfers = 200;
    static constexpr int defaultStartups = 5;
    static constexpr int defaultPollSeconds = 15;
    static constexpr int fullMinuteSeconds = 60;
    static constexpr int defaultSoakPolls = 100000;
    static constexpr int defaultSweeps = 20;
    static constexpr int defaultRedraws = 50;
    static constexpr int defaultChanges = 30;
    // --short: a few seconds per row, enough to see that every benchmark runs.
    static constexpr int shortRoundTrips = 500;
    static constexpr int shortTableTransfers = 20;
    static constexpr int shortStartups = 2;
    static constexpr int shortPollSeconds = 3;
    static constexpr int shortSweeps = 3;
    static constexpr int shortRedraws = 5;
    static constexpr int shortChanges = 10;

    // Where the exchanges of the round-trip, table and sweep rows run.
    enum class Cores { One, Free, Both };

    Mode mode = Mode::Table;
    Cores cores = Cores::Both;
    QStringList sections; // empty: all of them
    int roundTrips = defaultRoundTrips;
    int tableTransfers = defaultTableTransfers;
    int startups = defaultStartups;
    int pollSeconds = defaultPollSeconds;
    int soakPolls = defaultSoakPolls;
    int sweeps = defaultSweeps;
    int redraws = defaultRedraws;
    int changes = defaultChanges;
    QString simulatorProgram;
    QString tangoProgram;
    QHostAddress childAddress; // child modes: where the simulator listens
    // Workbench children: through zrtango ("127.0.0.1:PORT" and the family),
    // and zrtango's pid for its CPU.
    QString childTangoHost;
    QString childFamily;
    qint64 childServerPid = 0;
    int childModules = 0;      // start-up child: the number of modules listed

    static QStringList knownSections();
    static QString usage();
    bool runs(const QString &section) const { return sections.isEmpty() || sections.contains(section); }
    bool onOneCore() const { return cores != Cores::Free; }
    bool onFreeCores() const { return cores != Cores::One; }
    // Returns false with a message in error for anything it cannot use.
    static bool parse(const QStringList &arguments, BenchOptions &options, QString &error);
};

#endif // BENCHOPTIONS_H
