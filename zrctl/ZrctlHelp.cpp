/*
 * Puts together the help texts as plain strings and prints nothing itself. texts maps a command
 * name to its usage text, to which withCommon has already added the options that all commands
 * share. of looks a name up there and appends the exit codes, and for a name without an entry it
 * returns what general builds. The two shared blocks, commonOptions and exitCodes, are written
 * once and used for both kinds of help, so a change to either shows up everywhere. The pieces rely
 * on each block ending with a newline.
 */
#include "ZrctlHelp.h"

#include <QMap>

namespace ZrctlHelp {

namespace {

// Descriptions start after 18 characters, the same column as in the commands' own option lines,
// because withCommon and general place this block under or beside such text. "  --port N" is 10
// characters and so gets 8 spaces. It must keep its final newline, since whatever follows is
// appended directly.
const char *const commonOptions =
    "  --host ADDRESS  the control unit's IPv4 address, four decimal groups\n"
    "                  (default 127.0.0.1; 192.168.010.001 is 192.168.10.1)\n"
    "  --port N        the unit's TCP port (default 9876)\n"
    "  -h, --help      this help\n";

// The numbers are typed out and not taken from ZrctlExitCode, so a value changed in that enum has
// to be changed here by hand. 130 is 128 + 2, SIGINT being signal 2. The heading is part of the
// block, so callers add only the blank line before it.
const char *const exitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the unit or a module did not answer (the message names the request),\n"
    "       answered something unusable, or is not what the command needs\n"
    "  2    a usage mistake, a bad input file or an output file that cannot be\n"
    "       written; no frame was sent to a module\n"
    "  130  Ctrl-C stopped a current ramp or a sweep before its end\n";

// Expects a text that ends with a newline, as each entry in texts does. The newline that opens the
// "Options:" piece then makes a blank line; without the one at the end of the text, the heading
// would follow the last sentence with no gap.
QString withCommon(const char *text)
{
    // QStringLiteral takes only a literal, so the two values that arrive as pointers go through
    // fromLatin1 at run time. That reads one byte as one character, which fits these ASCII texts;
    // a character stored as several UTF-8 bytes would come out as several wrong ones.
    return QString::fromLatin1(text) + QStringLiteral("\nOptions:\n") + QString::fromLatin1(commonOptions);
}

// The keys are the command names as typed, and "help" has no entry, which is how it ends up with
// the general text in of. The reference stays valid for the rest of the run, because the map is a
// static that nothing changes after it is built.
const QMap<QString, QString> &texts()
{
    // Built on the first call, when withCommon runs once for each entry; later calls only look
    // things up. QMap sorts by key, so the order of the entries here has no effect on what a user
    // sees. Keys must be unique, as a later entry with the same key would replace the earlier one
    // without a message.
    static const QMap<QString, QString> table = {
        {QStringLiteral("list"),
         withCommon("Usage: zrctl list [--json]\n"
                    "Prints the unit's module list, one module a line: bus address, type\n"
                    "text and kind (SSPD driver, temperature or unknown), separated by tabs.\n"
                    "  --json          one JSON object {\"modules\": [...]} instead\n")},
        {QStringLiteral("info"),
         withCommon("Usage: zrctl info ADDR [--json]\n"
                    "Prints a module's identity: type, modification, hardware and firmware\n"
                    "version, description and 12-byte identifier (hex), codes 6 to 10 and 5.\n"
                    "  --json          one JSON object instead\n")},
        {QStringLiteral("read"),
         withCommon("Usage: zrctl read ADDR [--json]\n"
                    "Reads a module's data record (code 16) and prints it with units.\n"
                    "SSPD driver: current (uA), voltage (mV), counts, the short, amplifier\n"
                    "and comparator states (status bits 0x02, 0x04, 0x10) and the status word.\n"
                    "Temperature: temperature (K), pressure (mbar), temperature sensor voltage\n"
                    "(V), pressure sensor difference P - N (mV) and the commutator state; with\n"
                    "the commutator off the module measures nothing (zrctl switch ADDR\n"
                    "commutator on).\n"
                    "  --json          one JSON object instead, keys such as \"current_uA\"\n")},
        {QStringLiteral("set-current"),
         withCommon("Usage: zrctl set-current ADDR UA [--step UA [--rate UA_PER_S]]\n"
                    "Sets the bias current of an SSPD driver module (code 18) to UA\n"
                    "microamperes, from -99.99 to 99.99; other values are refused before\n"
                    "anything is sent. Prints the module's reading after the write.\n"
                    "  --step UA       ramp from the module's present current (read with\n"
                    "                  code 16) in equal steps of at most UA (0.01 or more),\n"
                    "                  reading the data record after each step and printing\n"
                    "                  a line per step\n"
                    "  --rate UA_PER_S the ramp's speed, 0.001 or more (default 1 uA/s): each\n"
                    "                  step waits its size divided by the rate before the next\n"
                    "Ctrl-C stops a ramp where it is: the current stays at the last step,\n"
                    "zrctl says \"ramp stopped at X uA\" and exits with 130. A second Ctrl-C\n"
                    "ends zrctl at once.\n")},
        {QStringLiteral("set-cmp"),
         withCommon("Usage: zrctl set-cmp ADDR LEVEL\n"
                    "Sets the comparator reference level of an SSPD driver module (code 32),\n"
                    "from 0 to 2.5; other values are refused before anything is sent.\n")},
        {QStringLiteral("switch"),
         withCommon("Usage: zrctl switch ADDR NAME on|off\n"
                    "Switches one switch of a module (on, off, 1 or 0). SSPD driver module:\n"
                    "  short      short switch (code 23)\n"
                    "  amp        amplifier (code 24)\n"
                    "  rf         RF key (code 25)\n"
                    "  latch      comparator latch (code 26)\n"
                    "  counter    counter (code 27)\n"
                    "  autoreset  auto reset (code 28)\n"
                    "  comparator the comparator as the panel switches it: the status word's\n"
                    "             bits 0x38 (read with code 21, written with code 22)\n"
                    "Temperature module:\n"
                    "  commutator the sensor commutator (code 25)\n")},
        {QStringLiteral("log"),
         withCommon("Usage: zrctl log ADDR... [--interval MS] [--count N] [--out FILE] [--force]\n"
                    "Reads the data record of every module named, once per interval, and\n"
                    "writes one CSV row per round: the UTC time (ISO 8601), then each module's\n"
                    "quantities. The header names every column with the module and the unit,\n"
                    "such as m3_current_uA. Every row is flushed at once. A module that does\n"
                    "not answer leaves its cells empty for that row, with a message on\n"
                    "standard error; the log goes on. Ctrl-C ends the log after the row in\n"
                    "progress, with exit code 0.\n"
                    "  --interval MS   time between rows, 50 to 86400000 (default 1000)\n"
                    "  --count N       stop after N rows (default: until Ctrl-C)\n"
                    "  --out FILE      write to FILE instead of standard output\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n")},
        {QStringLiteral("sweep"),
         withCommon("Usage: zrctl sweep ADDR FROM TO --step UA [--settle MS] [--samples N] [--back]\n"
                    "                  [--on-latch stop|reset|continue] [--rate UA_PER_S]\n"
                    "                  [--out FILE [--force]] [--json]\n"
                    "A bias sweep of an SSPD driver module: ramps from the present current to\n"
                    "FROM, then sets FROM to TO (uA, -99.99 to 99.99) in equal steps of at\n"
                    "most UA; at each point waits the settle time and takes N readings of the\n"
                    "data record: the mean and standard deviation of voltage and counts and\n"
                    "the detector's state (shorted, superconducting, or normal above 1 mV).\n"
                    "At the end, also after Ctrl-C or a latch, it ramps back to where it\n"
                    "started. Writes CSV: '#' lines with the parameters, a header, one row\n"
                    "per point, each flushed at once.\n"
                    "  --step UA       distance between points, 0.01 or more (required)\n"
                    "  --settle MS     wait after each set point, 0 to 3600000 (default 100)\n"
                    "  --samples N     readings per point, 1 to 10000 (default 5)\n"
                    "  --back          sweep back from TO to FROM as well\n"
                    "  --on-latch P    when the detector goes normal: stop the sweep (default),\n"
                    "                  reset it (short on 200 ms, off) and go on, or continue\n"
                    "  --rate UA_PER_S speed of the ramps to the start and back (default 10)\n"
                    "  --out FILE      write the CSV to FILE instead of standard output\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n"
                    "  --json          the points as one JSON object on standard output\n"
                    "Exit code 130 when Ctrl-C stopped the sweep; the points so far are kept.\n")},
        {QStringLiteral("watch"),
         withCommon("Usage: zrctl watch ADDR... [--interval MS] [--count N]\n"
                    "Polls the data record of every module named, each once per interval,\n"
                    "until Ctrl-C. On a terminal one line per module is rewritten in place;\n"
                    "otherwise each refresh is one line: the UTC time, then the modules,\n"
                    "separated by ' | '. A module without an answer for two intervals is\n"
                    "marked [stale: S s old]. A lost unit is tried again until it is back.\n"
                    "  --interval MS   time between readings of a module (default 1000)\n"
                    "  --count N       stop after N refreshes (default: until Ctrl-C)\n")},
        {QStringLiteral("table-get"),
         withCommon("Usage: zrctl table-get ADDR FILE [--force]\n"
                    "Reads the 100-entry temperature table of a temperature module (code 40,\n"
                    "ten chunks) and saves it as CSV: a header line \"value0,value1\", then one\n"
                    "row of two numbers per entry, each written so that it reads back to the\n"
                    "same bits. FILE \"-\" is standard output. A progress bar is drawn on\n"
                    "standard error when it is a terminal. Nothing is saved unless every\n"
                    "chunk came back whole.\n"
                    "  --force         replace FILE if it exists (it is never replaced otherwise)\n")},
        {QStringLiteral("table-put"),
         withCommon("Usage: zrctl table-put ADDR FILE\n"
                    "Writes a CSV table as table-get saves it (header line optional, blank\n"
                    "lines ignored) into a temperature module (code 41, ten chunks), then\n"
                    "reads it back and compares every entry bit for bit. A file that does not\n"
                    "hold exactly 100 rows of two numbers is refused with a message naming\n"
                    "the line, and nothing is sent. FILE \"-\" is standard input.\n")},
        {QStringLiteral("eeprom-get"),
         withCommon("Usage: zrctl eeprom-get ADDR\n"
                    "Prints a module's EEPROM constants (SSPD driver: code 41, four pairs;\n"
                    "temperature: code 26, six pairs) one named pair a line,\n"
                    "  currentAdcCoeff = 2.49999994e-08 -1.20000004e-07\n"
                    "after two comment lines starting with '#'. Each number reads back to the\n"
                    "same bits; a NaN is written as its bit pattern (0x7fc00000).\n")},
        {QStringLiteral("eeprom-put"),
         withCommon("Usage: zrctl eeprom-put ADDR FILE\n"
                    "Writes the EEPROM constants in FILE, as eeprom-get prints them, into the\n"
                    "module (SSPD driver: code 42; temperature: code 27), reads them back and\n"
                    "compares them bit for bit (exit 1 when they differ). Every pair of the\n"
                    "module's kind must be named once; '#' lines and blank lines are ignored.\n"
                    "An unknown, repeated or missing name or a bad number is refused with a\n"
                    "message naming the line, and nothing is sent. FILE \"-\" is standard input.\n")},
    };
    // Returns the static map itself and not a copy. of depends on this, because it calls texts
    // twice and compares an iterator from one call with the end from the other, which is only
    // valid within one container.
    return table;
}

} // namespace

// The command list in this text is written by hand and not drawn from the keys of texts, so a new
// command needs a line here as well as an entry there. Summaries start after 27 characters, a
// column set by the longest synopsis, "switch ADDR NAME on|off": 2 + 23 + 2. A longer one would
// mean moving the whole column.
QString general()
{
    // The literal ends with its own heading for the options, so commonOptions is appended directly
    // and withCommon, which brings a different heading, isn't used. commonOptions ends its last
    // line itself, so the extra newline after it becomes the blank line before the exit codes.
    return QStringLiteral(
               "Usage: zrctl COMMAND [ARGUMENTS] [OPTIONS]\n"
               "Talks to a control unit on TCP port 9876 and to its SSPD driver and\n"
               "temperature modules, for scripts, logs and calibration.\n"
               "\n"
               "Commands:\n"
               "  list                     the unit's modules: address, type and kind\n"
               "  info ADDR                a module's identity\n"
               "  read ADDR                a module's data record with units\n"
               "  set-current ADDR UA      the SSPD bias current, at once or as a ramp\n"
               "  set-cmp ADDR LEVEL       the SSPD comparator level, 0 to 2.5\n"
               "  switch ADDR NAME on|off  an SSPD switch or the temperature commutator\n"
               "  log ADDR...              data records of modules as CSV, row by row\n"
               "  sweep ADDR FROM TO       a bias sweep of an SSPD module as CSV\n"
               "  watch ADDR...            modules' readings, refreshed until Ctrl-C\n"
               "  table-get ADDR FILE      the temperature table into a CSV file\n"
               "  table-put ADDR FILE      a CSV file into the temperature table\n"
               "  eeprom-get ADDR          a module's EEPROM constants\n"
               "  eeprom-put ADDR FILE     EEPROM constants from a file, checked\n"
               "  help [COMMAND]           this help, or a command's\n"
               "\n"
               "ADDR is a module's bus address, 0 to 255, as zrctl list shows it. Every\n"
               "command first reads the unit's module list (about half a second) to learn\n"
               "the module's kind. zrctl COMMAND --help tells more.\n"
               "\n"
               "Options of every command:\n")
           + QString::fromLatin1(commonOptions) + QLatin1Char('\n') + QString::fromLatin1(exitCodes);
}

// Always gives a text to show. An unknown name, an empty one and "help" all get the general help,
// so the result doesn't tell a caller whether the command exists; that has to be checked elsewhere
// if it matters for the exit code.
QString of(const QString &command)
{
    // Looking up by iterator keeps "no entry" apart from "entry found" and leaves the map as it
    // is, whereas indexing a non-const map would insert an empty text for each unknown name. The
    // match is exact, letter case included.
    const auto it = texts().constFind(command);
    // This test has to come before it.value(), since reading through the end iterator is
    // undefined. The general text already contains the exit codes, so it is returned as it is;
    // passing it on to the line below would print them twice.
    if (it == texts().constEnd())
        return general();
    // The entry already holds usage and options, so only the exit codes are missing. For "set-cmp"
    // the result is the usage text, a blank line, "Options:" with the common lines, a blank line
    // and "Exit codes:" with its list. The sum is a new string, so the stored entry stays
    // unchanged for the next call, and it ends with a newline of its own.
    return it.value() + QLatin1Char('\n') + QString::fromLatin1(exitCodes);
}

} // namespace ZrctlHelp
