/*
 * Turns the repeated --fault texts into a fault set, driven by a table that gives each fault's
 * name, scope, use of a value, slot and writing function. Parsing splits an argument into name,
 * value and address, checks them against the table and against the slots taken by earlier
 * arguments, and only then lets the table's function write the setting. The first argument refused
 * ends the parse with a message that quotes it. The usage text is not generated from the table, so
 * a changed fault has to be edited in both places.
 */
#include "SimFaultOption.h"

#include <QMap>

#include <algorithm>
#include <functional>

namespace {

// Shared by delay, split and list-delay; the usage text repeats the figure.
constexpr int maxDelayMs = 60000;
constexpr int minIntervalMs = 10;
constexpr int maxIntervalMs = 3600000;
constexpr int maxCloseAfterFrames = 1000000;
constexpr int defaultGarbageBytes = 4;
constexpr int maxGarbageBytes = 255;

// AnyModule faults go to every module or, with '@', to one; UnitOnly faults refuse an '@'.
enum class Scope { AnyModule, UnitOnly };
// None refuses even a bare '=', Optional accepts the name alone, and Required refuses it.
enum class Value { None, Optional, Required };

// One row of the fault table. The function in it receives both fault sets and writes only to the
// one that matches the row's scope.
struct FaultKind
{
    const char *name;
    Scope scope;
    Value value;
    // Faults that exclude each other share a slot: one per slot and target.
    const char *slot;
    // Reads the value text (empty when none was given) into the fault sets;
    // false with what it wants in error.
    std::function<bool(const QString &, SimFaults &, SimUnitFaults &, QString &)> apply;
};

// Parses in 64 bits and checks the inclusive range before narrowing, so 4294967300 is refused
// instead of wrapping to 4. A leading '+' is refused although the conversion would take it. On
// failure value is left untouched.
bool readInt(const QString &text, int min, int max, int &value)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < min || v > max || text.startsWith(QLatin1Char('+')))
        return false;
    value = static_cast<int>(v);
    return true;
}

// Milliseconds, frame counts, byte counts: a whole number in a range.
auto whole(int min, int max, const char *what, std::function<void(int, SimFaults &, SimUnitFaults &)> set)
{
    // Captured by copy, because the checker lives on in the static table after this call has
    // returned. The message starts with "wants" since the parser puts the fault's name in front:
    // delay=70000 ends in "delay wants milliseconds from 0 to 60000".
    return [=](const QString &text, SimFaults &f, SimUnitFaults &u, QString &error) {
        int v = 0;
        if (!readInt(text, min, max, v)) {
            error = QStringLiteral("wants %1 from %2 to %3").arg(QLatin1String(what)).arg(min).arg(max);
            return false;
        }
        set(v, f, u);
        return true;
    };
}

// For faults without a value. The text can be ignored here because the parser has already refused
// any '=' for them.
auto flag(std::function<void(SimFaults &, SimUnitFaults &)> set)
{
    return [=](const QString &, SimFaults &f, SimUnitFaults &u, QString &) {
        set(f, u);
        return true;
    };
}

const std::vector<FaultKind> &faultKinds()
{
    // Built once, on the first call, and unchanged after that, so references and iterators into it
    // stay valid. The order of the rows is the order of the names in the "unknown fault" message.
    static const std::vector<FaultKind> kinds = {
        {"silent", Scope::AnyModule, Value::None, "silent", flag([](SimFaults &f, SimUnitFaults &) { f.silent = true; })},
        {"delay", Scope::AnyModule, Value::Required, "delay",
         whole(0, maxDelayMs, "milliseconds", [](int v, SimFaults &f, SimUnitFaults &) { f.delayMs = v; })},
        {"drop", Scope::AnyModule, Value::Required, "drop",
         [](const QString &text, SimFaults &f, SimUnitFaults &, QString &error) {
             bool ok = false;
             const double share = text.toDouble(&ok);
             if (!ok || !(share >= 0.0 && share <= 1.0)) {
                 error = QStringLiteral("wants a share from 0 to 1, e.g. drop=0.3");
                 return false;
             }
             f.dropShare = share;
             return true;
         }},
        {"short", Scope::AnyModule, Value::None, "length",
         flag([](SimFaults &f, SimUnitFaults &) { f.length = SimFaults::Length::Short; })},
        {"long", Scope::AnyModule, Value::None, "length",
         flag([](SimFaults &f, SimUnitFaults &) { f.length = SimFaults::Length::Long; })},
        {"split", Scope::AnyModule, Value::Required, "split",
         whole(0, maxDelayMs, "a pause in milliseconds", [](int v, SimFaults &f, SimUnitFaults &) { f.splitPauseMs = v; })},
        {"stale", Scope::AnyModule, Value::None, "stale", flag([](SimFaults &f, SimUnitFaults &) { f.stale = true; })},
        {"garbage", Scope::AnyModule, Value::Optional, "garbage",
         [](const QString &text, SimFaults &f, SimUnitFaults &u, QString &error) {
             // Empty means that no '=' was given, as the parser refuses "garbage=" before it gets
             // here.
             if (text.isEmpty()) {
                 f.garbageBytes = defaultGarbageBytes;
                 return true;
             }
             // Builds the range checker and calls it at once, which gives garbage=N the same
             // limits check and wording as the other whole numbers.
             return whole(1, maxGarbageBytes, "a byte count",
                          [](int v, SimFaults &f, SimUnitFaults &) { f.garbageBytes = v; })(text, f, u, error);
         }},
        {"close-after", Scope::UnitOnly, Value::Required, "close-after",
         whole(1, maxCloseAfterFrames, "a frame count",
               [](int v, SimFaults &, SimUnitFaults &u) { u.closeAfterFrames = v; })},
        {"push-list", Scope::UnitOnly, Value::Required, "push-list",
         whole(minIntervalMs, maxIntervalMs, "an interval in milliseconds",
               [](int v, SimFaults &, SimUnitFaults &u) { u.pushListEveryMs = v; })},
        {"garbage-every", Scope::UnitOnly, Value::Required, "garbage-every",
         whole(minIntervalMs, maxIntervalMs, "an interval in milliseconds",
               [](int v, SimFaults &, SimUnitFaults &u) { u.garbageEveryMs = v; })},
        {"list-delay", Scope::UnitOnly, Value::Required, "list",
         whole(0, maxDelayMs, "milliseconds", [](int v, SimFaults &, SimUnitFaults &u) { u.listDelayMs = v; })},
        {"no-list", Scope::UnitOnly, Value::None, "list",
         flag([](SimFaults &, SimUnitFaults &u) { u.noList = true; })},
    };
    return kinds;
}

QString knownNames()
{
    QStringList names;
    for (const FaultKind &k : faultKinds())
        names << QLatin1String(k.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

// Arguments are taken in order, and each is checked against those before it. The set is cleared
// first and filled as the arguments pass, so after a false return it still holds the faults
// accepted earlier and should not be used. The error text is written only on failure.
bool SimFaultOption::parse(const QStringList &arguments, const std::vector<quint8> &moduleAddresses, SimFaultSet &faults,
                         QString &error)
{
    faults = SimFaultSet();
    // The fault given for each slot ("length", "length@3"): its name.
    QMap<QString, QString> taken;
    for (const QString &argument : arguments) {
        const auto fail = [&](const QString &why) {
            error = QStringLiteral("--fault \"%1\": %2").arg(argument, why);
            return false;
        };

        QString rest = argument;
        bool forModule = false;
        quint8 address = 0;
        // The address is cut off before the '=' is looked for: delay=200@12 leaves address 12 and
        // "delay=200". The other way round, "200@12" would end up as the value.
        const int at = rest.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            int number = 0;
            if (!readInt(rest.mid(at + 1), 0, 255, number))
                return fail(QStringLiteral("the address after '@' must be a bus address from 0 to 255"));
            address = static_cast<quint8>(number);
            forModule = true;
            if (std::find(moduleAddresses.begin(), moduleAddresses.end(), address) == moduleAddresses.end())
                return fail(QStringLiteral("the unit has no module at bus address %1").arg(address));
            rest = rest.left(at);
        }
        // The position is kept because "garbage" and "garbage=" both give an empty value, and only
        // the first is allowed.
        const int eq = rest.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? rest : rest.left(eq);
        const QString value = eq < 0 ? QString() : rest.mid(eq + 1);

        const auto &kinds = faultKinds();
        const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                       [&](const FaultKind &k) { return name == QLatin1String(k.name); });
        if (kind == kinds.end())
            return fail(QStringLiteral("unknown fault \"%1\"; known faults: %2").arg(name, knownNames()));
        if (eq >= 0 && value.isEmpty())
            return fail(QStringLiteral("nothing after '='"));
        if (kind->value == Value::None && eq >= 0)
            return fail(QStringLiteral("%1 takes no value").arg(name));
        if (kind->value == Value::Required && value.isEmpty())
            return fail(QStringLiteral("%1 needs a value, as in %1=N").arg(name));
        if (kind->scope == Scope::UnitOnly && forModule)
            return fail(QStringLiteral("%1 is a fault of the whole unit and takes no '@ADDRESS'").arg(name));

        const QString slot = QLatin1String(kind->slot);
        // The slot is tracked per target: short takes "length" and short@3 takes "length@3". A
        // second delay for the same target is therefore refused, and so is long after short.
        const QString key = slot + (forModule ? QStringLiteral("@%1").arg(address) : QString());
        if (taken.contains(key))
            return fail(QStringLiteral("this fault, or one that excludes it, is already given for %1")
                            .arg(forModule ? QStringLiteral("module %1").arg(address) : QStringLiteral("the unit")));
        // A module's faults add to the unit-wide ones, so two faults that
        // exclude each other cannot be split between the two either.
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            // A module's fault is compared with the unit-wide key of its slot, a unit-wide fault
            // with that slot's key for each module. The '@' in the prefix keeps "garbage" from
            // matching "garbage-every".
            const bool otherScope = forModule ? it.key() == slot : it.key().startsWith(slot + QLatin1Char('@'));
            // The same fault may be given in both scopes, so delay=100 and delay=200@12 go
            // together, while short followed by long@3 is refused.
            if (!otherScope || it.value() == name)
                continue;
            return fail(QStringLiteral("excludes %1, already given for %2")
                            .arg(it.value(),
                                 forModule ? QStringLiteral("every module")
                                           : QStringLiteral("module %1").arg(it.key().mid(slot.size() + 1))));
        }
        taken.insert(key, name);

        // Several faults for one target gather in the same set: delay=5@3 and stale@3 both land in
        // module 3's. For a fault of the whole unit this target is passed along but not written.
        SimFaults &target = forModule ? faults.perModule[address] : faults.allModules;
        QString why;
        if (!kind->apply(value, target, faults.unit, why))
            return fail(QStringLiteral("%1 %2").arg(name, why));
    }
    return true;
}

QString SimFaultOption::usage()
{
    // The limits and the default are typed out here, so a change to the constants at the top, such
    // as the 60000 ms or the 255 bytes, needs the same change in this text.
    return QStringLiteral(
        "Faults (--fault FAULT, repeatable; FAULT is NAME[=VALUE][@ADDR]):\n"
        "  With @ADDR an answer fault hits only the module at bus address ADDR,\n"
        "  without it every module; a module's own faults add to the unit's.\n"
        "  Answer faults:\n"
        "    silent          no answer at all\n"
        "    delay=MS        every answer leaves MS ms after its request (0 to\n"
        "                    60000); answers never overtake each other\n"
        "    drop=SHARE      lose this share (0 to 1) of the answers; which ones\n"
        "                    follows from --seed\n"
        "    short           answer data one byte short (last byte cut, length\n"
        "                    byte to match); answers without data stay as they are\n"
        "    long            answer data one byte long (a zero byte appended)\n"
        "    split=MS        every answer in two writes, MS ms apart\n"
        "    stale           the module's previous answer (before its first one:\n"
        "                    a zeroed frame of the same size) in front of the\n"
        "                    right one, in the same write\n"
        "    garbage[=N]     N random bytes (default 4, at most 255) in front of\n"
        "                    every answer, in the same write\n"
        "  Faults of the whole unit (no @ADDR):\n"
        "    close-after=N   close each connection once N frames came in on it\n"
        "                    (the answer to the last one still goes out)\n"
        "    push-list=MS    write a command-0 frame with the module list to\n"
        "                    every connection every MS ms (at least 10), unasked\n"
        "    garbage-every=MS  write 4 random bytes to every connection every\n"
        "                    MS ms (at least 10), unasked\n"
        "    list-delay=MS   answer the module list query MS ms late\n"
        "    no-list         never answer the module list query\n"
        "  Examples: --fault silent@3  --fault delay=200@12  --fault drop=0.3\n"
        "            --fault split=50 --fault stale@3 --fault close-after=20\n");
}
