/*
 * Turns the text of a sweep's CSV file back into parameter lines and points, then derives
 * settings, module and start time from them. read() checks the file and hands its text to parse(),
 * which fills a Contents; the functions taking parameter lines or a Contents work on that result
 * and need no file. Parsing is strict and stops at the first bad line with a message. Applying
 * settings is lenient: a missing or unfit value leaves what the caller had.
 */
#include "SweepFileReader.h"

#include "drivers/PhysicalUnits.h"
#include "measure/SweepFile.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <cmath>

namespace SweepFileReader {

namespace {

using PhysicalUnits::voltsPerMillivolt;
// The file is a table of numbers; anything larger is not one.
constexpr qint64 largestFile = 64 * 1024 * 1024;

bool number(const QString &text, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    // "nan" and "inf" read as numbers, but no point of a sweep is one.
    return ok && std::isfinite(value);
}

// Compares with the names DetectorState itself gives, so the words are not repeated here. state is
// left alone when none matches.
bool stateOf(const QString &text, DetectorState::State &state)
{
    for (const DetectorState::State s :
         {DetectorState::State::Superconducting, DetectorState::State::Normal, DetectorState::State::Shorted}) {
        if (text == DetectorState::name(s)) {
            state = s;
            return true;
        }
    }
    return false;
}

// The keys of SweepFile::parameterText's lines that are the sweep's settings.
const QString fromKey = QStringLiteral("from_uA");
const QString toKey = QStringLiteral("to_uA");
const QString stepKey = QStringLiteral("step_uA");
const QString settleKey = QStringLiteral("settle_ms");
const QString samplesKey = QStringLiteral("samples");
const QString sampleIntervalKey = QStringLiteral("sample_interval_ms");
const QString backKey = QStringLiteral("back");
const QString onLatchKey = QStringLiteral("on_latch");
const QString startedKey = QStringLiteral("started");
// The space belongs to the separator: the colons inside a time such as 10:20:30 do not split a
// line.
const QString keySeparator = QStringLiteral(": ");

} // namespace

QString fileFilter()
{
    return QStringLiteral("CSV files (*.csv);;All files (*)");
}

QString moduleIdKey()
{
    return QStringLiteral("module_id");
}

QString firmwareKey()
{
    return QStringLiteral("firmware");
}

// Splits at the first separator: "step_uA: 0.5" has it at 7, so the key is "step_uA" and the value
// starts at 9. Lines without a separator, or with nothing before it, are skipped. When a key comes
// twice, the later line wins.
QMap<QString, QString> parameters(const QStringList &parameterLines)
{
    QMap<QString, QString> byKey;
    for (const QString &line : parameterLines) {
        const int at = line.indexOf(keySeparator);
        if (at > 0)
            byKey.insert(line.left(at).trimmed(), line.mid(at + keySeparator.size()).trimmed());
    }
    return byKey;
}

void applySettings(const QStringList &parameterLines, BiasSweep::Settings &s)
{
    const QMap<QString, QString> p = parameters(parameterLines);
    // A missing key is tested for, and the text is read into a local, so that value changes only
    // on a finite number.
    auto number = [&p](const QString &key, double &value) {
        double read = 0.0;
        if (p.contains(key) && SweepFileReader::number(p.value(key), read) && std::isfinite(read))
            value = read;
    };
    // A missing key gives an empty text, which toInt() refuses, so it needs no test of its own.
    // "2.5" is refused too and the old value stays.
    auto whole = [&p](const QString &key, int &value, int lowest) {
        bool ok = false;
        const int read = p.value(key).toInt(&ok);
        if (ok && read >= lowest)
            value = read;
    };
    number(fromKey, s.fromUa);
    number(toKey, s.toUa);
    // Read into a local that starts at 0, so a missing, zero or negative step fails the test below
    // and the caller's step stays.
    double step = 0.0;
    number(stepKey, step);
    if (step > 0.0)
        s.stepUa = step;
    whole(settleKey, s.settleMs, 0);
    whole(samplesKey, s.samples, 1);
    whole(sampleIntervalKey, s.sampleIntervalMs, 0);
    // Tested for both words, since comparing with "yes" alone would turn a missing line into no
    // way back.
    if (p.value(backKey) == QLatin1String("yes") || p.value(backKey) == QLatin1String("no"))
        s.back = p.value(backKey) == QLatin1String("yes");
    for (const BiasSweep::LatchPolicy policy :
         {BiasSweep::LatchPolicy::Stop, BiasSweep::LatchPolicy::Reset, BiasSweep::LatchPolicy::Continue}) {
        if (p.value(onLatchKey) == SweepFile::latchPolicyName(policy))
            s.onLatch = policy;
    }
}

QString moduleIdOf(const Contents &contents)
{
    return parameters(contents.parameterLines).value(moduleIdKey());
}

// "bias sweep of module 12" gives 12. The pattern is tied to the start of the line, and the first
// line that matches decides.
int moduleNumberOf(const Contents &contents)
{
    // The first line of SweepFile::parameterText names the module by its number.
    static const QRegularExpression numbered(QStringLiteral("^bias sweep of module (\\d+)"));
    for (const QString &line : contents.parameterLines) {
        const QRegularExpressionMatch m = numbered.match(line);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return -1;
}

QDateTime startOf(const Contents &contents)
{
    // A missing or unreadable start gives an invalid date, which leads to the first point's time;
    // without points the result is invalid as well.
    const QDateTime started = QDateTime::fromString(parameters(contents.parameterLines).value(startedKey), Qt::ISODateWithMs);
    if (started.isValid())
        return started;
    return contents.points.isEmpty() ? QDateTime() : contents.points.first().timeUtc;
}

bool parse(const QString &text, Contents &contents, QString &error)
{
    // Starts from empty, so nothing of an earlier file remains. After a failure contents still
    // holds the lines read up to the bad one; use it only when this returns true.
    contents = Contents();
    const QStringList columns = SweepFile::columns();
    QMap<QString, int> at;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        // Text handed in directly may still have Windows line ends; left in place, the "\r" would
        // also keep a blank line from counting as empty.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // Taken anywhere in the text, also after the header. One space after the "#" is dropped,
        // further ones stay.
        if (line.startsWith(QLatin1Char('#'))) {
            contents.parameterLines << line.mid(line.startsWith(QLatin1String("# ")) ? 2 : 1);
            continue;
        }
        // Every cell of the sweep file is a number, a word or a timestamp: none is quoted.
        const QStringList cells = line.split(QLatin1Char(','));
        // The first line that is neither blank nor a parameter is the header; an empty map means
        // it has not come yet. Columns are found by name, so their order is free and additional
        // ones do no harm.
        if (at.isEmpty()) {
            for (int i = 0; i < cells.size(); ++i)
                at.insert(cells.at(i).trimmed(), i);
            for (const QString &c : columns) {
                if (!at.contains(c)) {
                    error = QStringLiteral("line %1: the header has no column \"%2\"").arg(n + 1).arg(c);
                    return false;
                }
            }
            continue;
        }
        // More cells than the header has names are accepted; fewer are an error.
        if (cells.size() < at.size()) {
            error = QStringLiteral("line %1: %2 cells, the header has %3").arg(n + 1).arg(cells.size()).arg(at.size());
            return false;
        }
        auto cell = [&cells, &at](const QString &name) { return cells.at(at.value(name)).trimmed(); };
        BiasSweep::Point p;
        double index = 0, voltageMv = 0, voltageSdMv = 0, readings = 0;
        // One unreadable cell fails the whole file rather than dropping the point, so a sweep
        // never comes back with gaps unnoticed.
        const bool ok = number(cell(QStringLiteral("point")), index) && number(cell(QStringLiteral("set_current_uA")), p.setUa)
                        && number(cell(QStringLiteral("current_uA")), p.currentUa)
                        && number(cell(QStringLiteral("voltage_mV")), voltageMv)
                        && number(cell(QStringLiteral("voltage_sd_mV")), voltageSdMv)
                        && number(cell(QStringLiteral("counts")), p.counts)
                        && number(cell(QStringLiteral("counts_sd")), p.countsSd)
                        && number(cell(QStringLiteral("readings")), readings)
                        && stateOf(cell(QStringLiteral("state")), p.state);
        if (!ok) {
            error = QStringLiteral("line %1 is not a point of a sweep").arg(n + 1);
            return false;
        }
        p.index = static_cast<int>(index);
        p.readings = static_cast<int>(readings);
        // The file holds millivolts, a point holds volts: 2.5 in the file becomes 0.0025.
        p.voltageV = voltageMv * voltsPerMillivolt;
        p.voltageSdV = voltageSdMv * voltsPerMillivolt;
        // Direction, reset and timestamp are not part of the check above: any word but "down" or
        // "yes" reads as false, and an unreadable time leaves timeUtc invalid.
        p.backward = cell(QStringLiteral("direction")) == QLatin1String("down");
        p.reset = cell(QStringLiteral("reset")) == QLatin1String("yes");
        p.timeUtc = QDateTime::fromString(cell(QStringLiteral("timestamp_utc")), Qt::ISODateWithMs);
        contents.points.append(p);
    }
    if (at.isEmpty()) {
        error = QStringLiteral("no header line: not a sweep file");
        return false;
    }
    return true;
}

bool read(const QString &path, Contents &contents, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    // Checked before readAll(), which would take the whole file into memory.
    if (file.size() > largestFile) {
        error = QStringLiteral("%1 is too large for a sweep file").arg(path);
        return false;
    }
    if (!parse(QString::fromUtf8(file.readAll()), contents, error)) {
        // Both texts go into one arg() call, so a "%1" or "%2" within the path is not taken for a
        // place to fill.
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    return true;
}

} // namespace SweepFileReader
