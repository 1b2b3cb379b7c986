/*
 * Turns the text argument of a sweep command into sweep settings, or into a sentence that tells
 * the client what is wrong with it. The text is cut into pairs, each key is looked up in one
 * table, and the reader found there converts the value into a working copy of the settings. The
 * caller's settings change only after the whole text has been accepted. The same table supplies
 * the key names and expected values quoted in the error messages.
 */
#include "SweepArguments.h"

#include "measure/SweepFile.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace SweepArguments {

namespace {

const QString fromKey = QStringLiteral("from");
const QString toKey = QStringLiteral("to");

bool toNumber(const QString &text, double &value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Takes an int in base 10: "1.5" and "100ms" fail, as does a number too large for int. A negative
// number passes.
bool toWhole(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool toYesNo(const QString &text, bool &value)
{
    static const QStringList yes{QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("1")};
    static const QStringList no{QStringLiteral("no"), QStringLiteral("false"), QStringLiteral("0")};
    if (yes.contains(text, Qt::CaseInsensitive))
        value = true;
    else if (no.contains(text, Qt::CaseInsensitive))
        value = false;
    else
        return false;
    return true;
}

// Compares with the names SweepFile gives the policies, so the command and the sweep file share
// one spelling. A policy missing from this list can't be chosen.
bool toPolicy(const QString &text, BiasSweep::LatchPolicy &policy)
{
    for (const BiasSweep::LatchPolicy p :
         {BiasSweep::LatchPolicy::Stop, BiasSweep::LatchPolicy::Reset, BiasSweep::LatchPolicy::Continue}) {
        if (text.compare(SweepFile::latchPolicyName(p), Qt::CaseInsensitive) == 0) {
            policy = p;
            return true;
        }
    }
    return false;
}

// What one key takes: a reader of its value into the settings, and what it wants.
struct Key
{
    // In lower case, since parse() lowers a key before looking it up.
    const char *name;
    const char *wants;
    bool (*read)(const QString &text, BiasSweep::Settings &settings);
};

// A new key needs only a row here to be parsed and named in errors; help() has its own text. The
// order is the one keyNames() lists.
const Key keys[] = {
    {"from", "a bias current in uA", [](const QString &t, BiasSweep::Settings &s) { return toNumber(t, s.fromUa); }},
    {"to", "a bias current in uA", [](const QString &t, BiasSweep::Settings &s) { return toNumber(t, s.toUa); }},
    {"step", "a step in uA", [](const QString &t, BiasSweep::Settings &s) { return toNumber(t, s.stepUa); }},
    {"settle", "a whole number of ms", [](const QString &t, BiasSweep::Settings &s) { return toWhole(t, s.settleMs); }},
    {"samples", "a whole number of readings",
     [](const QString &t, BiasSweep::Settings &s) { return toWhole(t, s.samples); }},
    {"interval", "a whole number of ms",
     [](const QString &t, BiasSweep::Settings &s) { return toWhole(t, s.sampleIntervalMs); }},
    {"back", "yes or no", [](const QString &t, BiasSweep::Settings &s) { return toYesNo(t, s.back); }},
    {"on_latch", "stop, reset or continue",
     [](const QString &t, BiasSweep::Settings &s) { return toPolicy(t, s.onLatch); }},
    {"return", "a bias current in uA",
     [](const QString &t, BiasSweep::Settings &s) {
         // The setting is optional, so the number is read into a plain double first and assigned
         // only when valid; without this key it stays as it was.
         double ua = 0.0;
         if (!toNumber(t, ua))
             return false;
         s.returnUa = ua;
         return true;
     }},
};

// The match is exact. The result points into the static table, so it stays valid; null means an
// unknown key.
const Key *keyNamed(const QString &name)
{
    for (const Key &key : keys) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

QString keyNames()
{
    QStringList names;
    for (const Key &key : keys)
        names << QLatin1String(key.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

// Stops at the first problem and returns it.
QString parse(const QString &text, BiasSweep::Settings &settings)
{
    // Pairs are read into this copy, so an error in the last pair leaves none of the earlier ones
    // in settings.
    BiasSweep::Settings read = settings;
    QSet<QString> seen;
    static const QRegularExpression apart(QStringLiteral("[\\s,]+"));
    // A run of spaces and commas counts as one separator: "from=0, to=19" gives two pairs. Hence
    // "step=0,5" is cut into "step=0" and "5", and the "5" is refused; decimals need a point.
    for (const QString &pair : text.split(apart, Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf(QLatin1Char('='));
        // -1 means no equals sign, 0 an empty key such as "=5".
        if (equals <= 0)
            return QStringLiteral("\"%1\" is no key=value pair (keys: %2)").arg(pair, keyNames());
        const QString name = pair.left(equals).toLower();
        // Everything after the first equals sign. An empty value, as in "step=", is left to the
        // key's reader, which refuses it.
        const QString value = pair.mid(equals + 1);
        const Key *key = keyNamed(name);
        if (!key)
            return QStringLiteral("no key \"%1\" (keys: %2)").arg(pair.left(equals), keyNames());
        // The check uses the lowered name, so "From=0 from=1" is a duplicate too.
        if (seen.contains(name))
            return QStringLiteral("%1 is given twice").arg(name);
        seen.insert(name);
        if (!key->read(value, read))
            return QStringLiteral("%1 wants %2, got \"%3\"").arg(name, QLatin1String(key->wants), value);
    }
    if (!seen.contains(fromKey) || !seen.contains(toKey))
        return QStringLiteral("a sweep needs from and to, in uA (for example \"from=0 to=19 step=0.5\")");
    settings = read;
    return QString();
}

// The defaults are taken from a fresh Settings, so the text follows when they change. The arg()
// calls fill %1 to %6 in turn and must keep that order.
QString help()
{
    const BiasSweep::Settings d;
    return QStringLiteral("key=value pairs: from, to (uA, needed); step (uA, default %1); settle (ms, default %2); "
                          "samples (readings per point, default %3); interval (ms between them, default %4); "
                          "back (yes/no, default %5); on_latch (stop, reset or continue, default %6); "
                          "return (uA, default where the bias was)")
        .arg(d.stepUa)
        .arg(d.settleMs)
        .arg(d.samples)
        .arg(d.sampleIntervalMs)
        .arg(d.back ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(SweepFile::latchPolicyName(d.onLatch));
}

} // namespace SweepArguments
