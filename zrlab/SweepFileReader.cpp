#include "SweepFileReader.h"

#include "measure/SweepFile.h"

#include <QFile>
#include <QMap>

namespace SweepFileReader {

namespace {

constexpr double voltsPerMillivolt = 1e-3;
// The file is a table of numbers; anything larger is not one.
constexpr qint64 largestFile = 64 * 1024 * 1024;

bool number(const QString &text, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok;
}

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

} // namespace

bool parse(const QString &text, Contents &contents, QString &error)
{
    contents = Contents();
    const QStringList columns = SweepFile::columns();
    QMap<QString, int> at;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            contents.parameterLines << line.mid(line.startsWith(QLatin1String("# ")) ? 2 : 1);
            continue;
        }
        // Every cell of the sweep file is a number, a word or a timestamp: none is quoted.
        const QStringList cells = line.split(QLatin1Char(','));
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
        if (cells.size() < at.size()) {
            error = QStringLiteral("line %1: %2 cells, the header has %3").arg(n + 1).arg(cells.size()).arg(at.size());
            return false;
        }
        auto cell = [&cells, &at](const QString &name) { return cells.at(at.value(name)).trimmed(); };
        BiasSweep::Point p;
        double index = 0, voltageMv = 0, voltageSdMv = 0, readings = 0;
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
        p.voltageV = voltageMv * voltsPerMillivolt;
        p.voltageSdV = voltageSdMv * voltsPerMillivolt;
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
    if (file.size() > largestFile) {
        error = QStringLiteral("%1 is too large for a sweep file").arg(path);
        return false;
    }
    if (!parse(QString::fromUtf8(file.readAll()), contents, error)) {
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    return true;
}

} // namespace SweepFileReader
