/*
 * Keeps one fixed table of zrctl's commands and hands it out read-only. makeTable writes the rows,
 * each tying a handler from zrctl/commands to the argument counts, accepted options and help text
 * that go with it, and bitsText puts status masks from the driver's records into two of those
 * texts. all holds the finished table in a function-local static, built on the first call, and
 * find searches that same table by name. A pointer from find therefore points into the shared
 * table and outlives the call. The help row has no handler, so a caller must test run before
 * calling through it.
 */
#include "ZrctlCommands.h"

#include "drivers/ZR7SDM0V1Records.h"
#include "zrctl/ZrctlOptions.h"
#include "zrctl/commands/EepromCommands.h"
#include "zrctl/commands/ListCommands.h"
#include "zrctl/commands/LogCommand.h"
#include "zrctl/commands/ReadCommand.h"
#include "zrctl/commands/SettingCommands.h"
#include "zrctl/commands/SweepCommand.h"
#include "zrctl/commands/TableCommands.h"
#include "zrctl/commands/WatchCommand.h"

namespace ZrctlCommands {

namespace {

// "0x10"
QString bitsText(quint32 bits)
{
    // The arguments after bits are the least width, the base and the fill character. A mask of 2
    // gives "0x02" and 16 gives "0x10", so one-digit masks line up with the two-digit style of the
    // help. The width is a minimum and cuts nothing off: 256 gives "0x100". Without the explicit
    // fill character the padding would be a space and 2 would read "0x 2". The "0x" belongs to the
    // pattern, since a conversion in base 16 adds no prefix of its own.
    return QStringLiteral("0x%1").arg(bits, 2, 16, QLatin1Char('0'));
}

using Modules = ZrctlCommand::Modules;
namespace Option = ZrctlOptionName;

// The texts of read and switch hold %1 style markers that QString::arg fills from the
// ZR7SDM0V1_Status constants, so those masks in the help follow the driver's definitions. read
// passes its three strings in one arg call, which replaces %1, %2 and %3 together and must keep
// the order short, amplifier, comparator that the sentence names. The other rows call no arg, so a
// marker written there would be printed as it stands. In the two rows that do, a percent sign
// before a digit counts as a marker.
std::vector<ZrctlCommand> makeTable()
{
    // Rows are filled by position, in the order ZrctlCommand declares its members, so moving or
    // inserting a member there means changing every row here. The two numbers are the least and
    // most arguments, with the module address counted in: set-current has 2, 2 for "ADDR UA", and
    // log has 1, unlimited for "ADDR...". Nothing compares these counts or the option lists with
    // the wording of the help, so a change to one must be carried to the other by hand. The bool
    // before the counts is byteAddresses, set for sweep and watch.
    return {
        {QStringLiteral("list"), &ListCommands::list, Modules::None, false, 0, 0,
         {Option::host, Option::port, Option::json},
         QStringLiteral("no arguments"), QStringLiteral("list"),
         QStringLiteral("the unit's modules: address, type and kind"),
         QStringLiteral("Usage: zrctl list [--json]\n"
                    "Prints the unit's module list, one module a line: the module's number\n"
                    "(ADDR of the other commands), type text and kind (SSPD driver,\n"
                    "temperature or unknown), separated by tabs.\n"
                    "  --json          one JSON object {\"modules\": [...]} instead; each module\n"
                    "                  has its \"address\" (the number) and its \"busAddress\"\n")},
        {QStringLiteral("info"), &ListCommands::info, Modules::First, false, 1, 1,
         {Option::host, Option::port, Option::json},
         QStringLiteral("ADDR"), QStringLiteral("info ADDR"),
         QStringLiteral("a module's identity"),
         QStringLiteral("Usage: zrctl info ADDR [--json]\n"
                    "Prints a module's identity: type, modification, hardware and firmware\n"
                    "version, description and 12-byte identifier (hex), codes 6 to 10 and 5.\n"
                    "  --json          one JSON object instead\n")},
        {QStringLiteral("read"), &ReadCommand::run, Modules::First, false, 1, 1,
         {Option::host, Option::port, Option::json},
         QStringLiteral("ADDR"), QStringLiteral("read ADDR"),
         QStringLiteral("a module's data record with units"),
         QStringLiteral("Usage: zrctl read ADDR [--json]\n"
                    "Reads a module's data record (code 16) and prints it with units.\n"
                    "SSPD driver: current (uA), voltage (mV), counts, the short, amplifier\n"
                    "and comparator states (status bits %1, %2, %3) and the status word.\n"
                    "Temperature: temperature (K), pressure (mbar), temperature sensor voltage\n"
                    "(V), pressure sensor difference P - N (mV) and the commutator state; with\n"
                    "the commutator off the module measures nothing (zrctl switch ADDR\n"
                    "commutator on).\n"
                    "  --json          one JSON object instead, keys such as \"current_uA\"\n")
                        .arg(bitsText(ZR7SDM0V1_Status::shortEnabled), bitsText(ZR7SDM0V1_Status::amplifierEnabled),
                             bitsText(ZR7SDM0V1_Status::comparatorEnabled))},
        {QStringLiteral("set-current"), &SettingCommands::setCurrent, Modules::First, false, 2, 2,
         {Option::host, Option::port, Option::step, Option::rate},
         QStringLiteral("ADDR UA"), QStringLiteral("set-current ADDR UA"),
         QStringLiteral("the SSPD bias current, at once or as a ramp"),
         QStringLiteral("Usage: zrctl set-current ADDR UA [--step UA [--rate UA_PER_S]]\n"
                    "Sets the bias current of an SSPD driver module (code 18) to UA\n"
                    "microamperes, from -99.99 to 99.99; other values are refused before\n"
                    "anything is sent. Prints the module's reading after the write.\n"
                    "  --step UA       ramp from the module's present current (read with\n"
                    "                  code 16) in equal steps of at most UA (0.01 or more),\n"
                    "                  reading the data record after each step and printing\n"
                    "                  a line per step. A present current outside the range\n"
                    "                  is not ramped from (exit 1, nothing written)\n"
                    "  --rate UA_PER_S the ramp's speed, 0.001 or more (default 1 uA/s): each\n"
                    "                  step waits its size divided by the rate before the next\n"
                    "Ctrl-C (or SIGTERM, SIGHUP) stops a ramp where it is: the current stays\n"
                    "at the last step the module read back, zrctl says \"ramp stopped at X uA\"\n"
                    "and exits with 130 (143 for SIGTERM, 129 for SIGHUP). A second Ctrl-C\n"
                    "while a step is still on its way only warns; a third within 2 s leaves\n"
                    "the bias where it is, read back. A module that reads another current\n"
                    "than the one set (another client) stops the ramp there (exit 1).\n")},
        {QStringLiteral("set-cmp"), &SettingCommands::setCmp, Modules::First, false, 2, 2,
         {Option::host, Option::port},
         QStringLiteral("ADDR LEVEL"), QStringLiteral("set-cmp ADDR LEVEL"),
         QStringLiteral("the SSPD comparator level, 0 to 2.5"),
         QStringLiteral("Usage: zrctl set-cmp ADDR LEVEL\n"
                    "Sets the comparator reference level of an SSPD driver module (code 32),\n"
                    "from 0 to 2.5; other values are refused before anything is sent.\n")},
        {QStringLiteral("switch"), &SettingCommands::setSwitch, Modules::First, false, 3, 3,
         {Option::host, Option::port},
         QStringLiteral("ADDR NAME on|off"), QStringLiteral("switch ADDR NAME on|off"),
         QStringLiteral("an SSPD switch or the temperature commutator"),
         QStringLiteral("Usage: zrctl switch ADDR NAME on|off\n"
                    "Switches one switch of a module (on, off, 1 or 0). SSPD driver module:\n"
                    "  short      short switch (code 23)\n"
                    "  amp        amplifier (code 24)\n"
                    "  rf         RF key (code 25)\n"
                    "  latch      comparator latch (code 26)\n"
                    "  counter    counter (code 27)\n"
                    "  autoreset  auto reset (code 28)\n"
                    "  comparator the comparator as the panel switches it: the status word's\n"
                    "             bits %1 (read with code 21, written with code 22)\n"
                    "Temperature module:\n"
                    "  commutator the sensor commutator (code 25)\n")
                        .arg(bitsText(ZR7SDM0V1_Status::comparatorGroup))},
        {QStringLiteral("log"), &LogCommand::run, Modules::All, false, 1, ZrctlCommand::unlimited,
         {Option::host, Option::port, Option::interval, Option::count, Option::out, Option::force},
         QStringLiteral("ADDR..."), QStringLiteral("log ADDR..."),
         QStringLiteral("data records of modules as CSV, row by row"),
         QStringLiteral("Usage: zrctl log ADDR... [--interval MS] [--count N] [--out FILE] [--force]\n"
                    "Reads the data record of every module named, once per interval, and\n"
                    "writes one CSV row per round: the UTC time (ISO 8601) at which the row's\n"
                    "first request went out, then each module's quantities. The header names\n"
                    "every column with the module and the unit, such as m3_current_uA. Every\n"
                    "row is flushed at once. A cell comes only from the answer to its own\n"
                    "row's request, of the record's size; a module that does not answer in\n"
                    "time (or answers late, or wrongly sized) leaves its cells empty for that\n"
                    "row, with a message on standard error, and the log goes on. Modules do\n"
                    "not wait for each other: one still silent when the next row is due\n"
                    "leaves its cells empty and is asked again once its request has ended.\n"
                    "A temperature module whose commutator is off measures nothing: its\n"
                    "temperature and pressure cells stay empty (it reads 0 K and 0 mbar).\n"
                    "A unit that goes away is tried again while the rows go on. Ctrl-C (or\n"
                    "SIGTERM, SIGHUP) ends the log after the row in progress, with exit\n"
                    "code 0.\n"
                    "  --interval MS   time between rows, 50 to 86400000 (default 1000)\n"
                    "  --count N       stop after N rows (default: until Ctrl-C)\n"
                    "  --out FILE      write to FILE instead of standard output. zrctl checks\n"
                    "                  that FILE can be written before it asks the unit\n"
                    "                  anything; FILE appears (or replaces the old one) with\n"
                    "                  the header and the first row, and every row after that\n"
                    "                  is on disk as soon as it is written\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n"
                    "A row that cannot be written (a full disk, a reader gone from the\n"
                    "pipe) ends the log with exit code 3.\n")},
        {QStringLiteral("sweep"), &SweepCommand::run, Modules::First, true, 3, 3,
         {Option::host, Option::port, Option::step, Option::rate, Option::rampStep, Option::settle, Option::samples, Option::sampleInterval, Option::back, Option::onLatch, Option::out, Option::force, Option::json},
         QStringLiteral("ADDR FROM TO"), QStringLiteral("sweep ADDR FROM TO"),
         QStringLiteral("a bias sweep of an SSPD module as CSV"),
         QStringLiteral("Usage: zrctl sweep ADDR FROM TO --step UA [--settle MS] [--samples N]\n"
                    "                  [--sample-interval MS] [--back]\n"
                    "                  [--on-latch stop|reset|continue] [--rate UA_PER_S]\n"
                    "                  [--ramp-step UA]\n"
                    "                  [--out FILE [--force]] [--json]\n"
                    "A bias sweep of an SSPD driver module: ramps from the present current to\n"
                    "FROM, then sets FROM to TO (uA, -99.99 to 99.99) in equal steps of at\n"
                    "most UA; at each point waits the settle time and takes N readings of the\n"
                    "data record, one every sample interval: the mean and standard deviation\n"
                    "of voltage and counts and the detector's state (shorted, superconducting,\n"
                    "or normal above 1 mV).\n"
                    "At the end, also after Ctrl-C, SIGTERM, SIGHUP, a latch or a failed\n"
                    "write of the results, it ramps back to where it started, and a detector\n"
                    "that is normal there is reset (short on 200 ms, off) and read again.\n"
                    "Every reading is checked against its set point: a module that reads\n"
                    "another current (another client) ends the sweep and it ramps back.\n"
                    "Writes CSV: '#' lines with the parameters, a header, one row per point,\n"
                    "each flushed at once, and '#' lines with the result and the end state.\n"
                    "  --step UA       distance between points, 0.01 or more (required)\n"
                    "  --settle MS     wait after each set point, 0 to 3600000 (default 100)\n"
                    "  --samples N     readings per point, 1 to 10000 (default 5)\n"
                    "  --sample-interval MS\n"
                    "                  from one reading of a point to the next, 0 to 3600000\n"
                    "                  (default 500; 0: back to back)\n"
                    "  --back          sweep back from TO to FROM as well\n"
                    "  --on-latch P    when the detector goes normal: stop the sweep (default),\n"
                    "                  reset it (short on 200 ms, off) and go on, or continue\n"
                    "  --rate UA_PER_S speed of the ramps to the start and back (default 10)\n"
                    "  --ramp-step UA  largest step of those ramps, 0.01 or more (default 1);\n"
                    "                  never the distance between points\n"
                    "  --out FILE      write the CSV to FILE instead of standard output\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n"
                    "  --json          the points as one JSON object on standard output\n"
                    "A second Ctrl-C on the way back only warns; a third within 2 s leaves\n"
                    "the bias where it is and says where, read back.\n"
                    "Exit codes: 130 when Ctrl-C stopped the sweep (143 SIGTERM, 129 SIGHUP),\n"
                    "the points so far kept; 1 when the module did not answer, read another\n"
                    "current, the return ramp failed or the detector is still normal at the\n"
                    "end, or the present current cannot be ramped from; 3 when the results\n"
                    "could not be written (the sweep stops there and ramps back).\n")},
        {QStringLiteral("watch"), &WatchCommand::run, Modules::All, true, 1, ZrctlCommand::unlimited,
         {Option::host, Option::port, Option::interval, Option::count},
         QStringLiteral("ADDR..."), QStringLiteral("watch ADDR..."),
         QStringLiteral("modules' readings, refreshed until Ctrl-C"),
         QStringLiteral("Usage: zrctl watch ADDR... [--interval MS] [--count N]\n"
                    "Polls the data record of every module named, each once per interval,\n"
                    "until Ctrl-C. On a terminal one line per module is rewritten in place;\n"
                    "otherwise each refresh is one line: the UTC time, then the modules,\n"
                    "separated by ' | '. A module without an answer for two intervals is\n"
                    "marked [stale: S s old]. A lost unit is tried again until it is back.\n"
                    "  --interval MS   time between readings of a module (default 1000)\n"
                    "  --count N       stop after N refreshes (default: until Ctrl-C)\n")},
        {QStringLiteral("table-get"), &TableCommands::get, Modules::First, false, 2, 2,
         {Option::host, Option::port, Option::force},
         QStringLiteral("ADDR FILE"), QStringLiteral("table-get ADDR FILE"),
         QStringLiteral("the temperature table into a CSV file"),
         QStringLiteral("Usage: zrctl table-get ADDR FILE [--force]\n"
                    "Reads the 100-entry temperature table of a temperature module (code 40,\n"
                    "ten chunks) and saves it as CSV: a header line \"value0,value1\", then one\n"
                    "row of two numbers per entry, each written so that it reads back to the\n"
                    "same bits. FILE \"-\" is standard output. A progress bar is drawn on\n"
                    "standard error when it is a terminal. A chunk that is not answered in\n"
                    "time or comes back with the wrong size is asked again; at the sixth\n"
                    "failed attempt the command ends (exit 1) with a message that names the\n"
                    "chunk and what its last attempt got, such as \"did not answer the table\n"
                    "read (code 40) of chunk 3 of 10 (entries 20-29)\". zrctl checks that\n"
                    "FILE can be written before it asks the unit anything. Nothing is saved\n"
                    "unless every chunk came back whole: the table goes to a temporary file\n"
                    "beside FILE, which takes FILE's place only at the end, so an old FILE\n"
                    "(--force) keeps its content when the command fails.\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n")},
        {QStringLiteral("table-put"), &TableCommands::put, Modules::First, false, 2, 2,
         {Option::host, Option::port},
         QStringLiteral("ADDR FILE"), QStringLiteral("table-put ADDR FILE"),
         QStringLiteral("a CSV file into the temperature table"),
         QStringLiteral("Usage: zrctl table-put ADDR FILE\n"
                    "Writes a CSV table as table-get saves it (header line optional, blank\n"
                    "lines ignored) into a temperature module (code 41, ten chunks), then\n"
                    "reads it back and compares every entry bit for bit. A chunk that is not\n"
                    "answered in time is sent again; at the sixth failed attempt the command\n"
                    "ends (exit 1) naming the chunk, and the module may hold part of the new\n"
                    "table. A file that does not hold exactly 100 rows of two numbers is\n"
                    "refused with a message naming the line, and nothing is sent. The file\n"
                    "may start with a UTF-8 byte order mark. FILE \"-\" is standard input.\n")},
        {QStringLiteral("eeprom-get"), &EepromCommands::get, Modules::First, false, 1, 1,
         {Option::host, Option::port},
         QStringLiteral("ADDR"), QStringLiteral("eeprom-get ADDR"),
         QStringLiteral("a module's EEPROM constants"),
         QStringLiteral("Usage: zrctl eeprom-get ADDR\n"
                    "Prints a module's EEPROM constants (SSPD driver: code 41, four pairs;\n"
                    "temperature: code 26, six pairs) one named pair a line,\n"
                    "  currentAdcCoeff = 2.49999994e-08 -1.20000004e-07\n"
                    "after two comment lines starting with '#'. Each number reads back to the\n"
                    "same bits; a NaN is written as its bit pattern (0x7fc00000).\n")},
        {QStringLiteral("eeprom-put"), &EepromCommands::put, Modules::First, false, 2, 2,
         {Option::host, Option::port},
         QStringLiteral("ADDR FILE"), QStringLiteral("eeprom-put ADDR FILE"),
         QStringLiteral("EEPROM constants from a file, checked"),
         QStringLiteral("Usage: zrctl eeprom-put ADDR FILE\n"
                    "Writes the EEPROM constants in FILE, as eeprom-get prints them, into the\n"
                    "module (SSPD driver: code 42; temperature: code 27), reads them back and\n"
                    "compares them bit for bit (exit 1 when they differ). Every pair of the\n"
                    "module's kind must be named once; '#' lines and blank lines are ignored.\n"
                    "An unknown, repeated or missing name or a bad number is refused with a\n"
                    "message naming the line, and nothing is sent. FILE \"-\" is standard input.\n")},
        {QStringLiteral("help"), nullptr, Modules::None, false, 0, 1, {}, QStringLiteral("at most one COMMAND"),
         QStringLiteral("help [COMMAND]"), QStringLiteral("this help, or a command's"), QString()},
    };
}

} // namespace

// Callers share one table and get it as const, so none of them can add, drop or reorder rows while
// another holds a pointer or reference into it. The order of the vector is the order in which
// makeTable writes the rows, so placing a new command in the list means placing its row there.
// Code that checks argument counts against a row must treat unlimited on its own: it is -1, and a
// plain test such as 3 > maxArguments would turn down three modules for log.
const std::vector<ZrctlCommand> &all()
{
    // The static is initialised when control first passes here, and the language guarantees that
    // this happens once even if several threads arrive together. Later calls skip makeTable, so
    // the long help strings are put together a single time in a run. A table at namespace scope
    // would instead be built before main, in an order against other files' globals that the
    // language leaves open, which matters because the rows use names defined elsewhere. Being
    // const, the vector never reallocates, so the addresses of its rows stay fixed.
    static const std::vector<ZrctlCommand> table = makeTable();
    // This refers to the static itself and makes no copy. Returning the vector by value would
    // compile in find's loop too, but find would then return the address of a row in a temporary
    // that is gone by the time the caller reads it.
    return table;
}

// The name must match a row exactly, letter case included: "set-cmp" is found, while "Set-Cmp",
// "setcmp" and an empty name give null. The caller doesn't own the result and must not delete it;
// it stays valid until the table is destroyed at the end of the process. Finding a command doesn't
// mean it can be run, because "help" is a row like the others but has a null run and an empty help
// text, so both need a test before use.
const ZrctlCommand *find(const QString &name)
{
    // The rows are walked by reference, and that matters for more than speed: the address returned
    // below has to be that of the row inside the static vector. With a copy in the loop variable
    // it would be the address of a local that dies with the loop. A plain scan from the first row
    // is enough for a table this short, and it keeps the vector in listing order with no second
    // index to maintain.
    for (const ZrctlCommand &command : all()) {
        // The first match wins, so each name should appear in one row only; a second row with the
        // same name would still be listed by all but could not be reached from here. For "info"
        // the loop passes over "list", matches the second row and returns its address without
        // looking at the rest. No prefix or abbreviation is accepted, so "table" matches neither
        // table-get nor table-put.
        if (command.name == name)
            return &command;
    }
    // Reached only after every row has been compared. Null is the sole sign of an unknown name:
    // nothing is printed here and no fallback row is chosen, so the message and the exit code are
    // left to the caller. It differs from the result for "help", which is a valid pointer to a row
    // whose run is null. Dereferencing the result without a test would be undefined behaviour for
    // a mistyped command.
    return nullptr;
}

} // namespace ZrctlCommands
