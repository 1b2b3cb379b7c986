/*
 * Turns coefficient pairs into named text lines and back, with pairNames giving the names and
 * their order for a module kind. Both directions match a name to its pair by list index, so the
 * same name list has to be used for writing, reading and the record. read collects the values in a
 * vector of its own and assigns pairs after the whole text has passed, so a mistake leaves the
 * caller's pairs unchanged.
 */
#include "EepromFile.h"

#include "zrctl/NumberText.h"

#include <QList>
#include <QRegularExpression>

namespace EepromFile {

namespace {

constexpr int valuesPerPair = 2;
// Far above any constants file; a bigger one is not one.
constexpr int maxFileSize = 64 * 1024;

} // namespace

QStringList pairNames(ModuleKind kind)
{
    switch (kind) {
    // The position of a name selects its pair, so reordering a list here would put values under
    // the wrong names.
    case ModuleKind::Sspd:
        return {QStringLiteral("currentAdcCoeff"), QStringLiteral("voltageAdcCoeff"),
                QStringLiteral("currentDacCoeff"), QStringLiteral("cmpReferenceCoeff")};
    case ModuleKind::Temperature:
        return {QStringLiteral("tempSensorCurrentAdcCoeff"), QStringLiteral("tempSensorCurrentDacCoeff"),
                QStringLiteral("tempSensorVoltageCoeff"),    QStringLiteral("pressSensorVoltagePCoeff"),
                QStringLiteral("pressSensorVoltageNCoeff"),  QStringLiteral("pressSensorCoeff")};
    case ModuleKind::Unknown:
        break;
    }
    return {};
}

QByteArray write(const QStringList &names, const QVector<CoeffPair_t> &pairs, const QStringList &comments)
{
    QString text;
    for (const QString &comment : comments)
        text += QStringLiteral("# ") + comment + QLatin1Char('\n');
    // Stops at the end of the shorter list; surplus names or pairs are left out without an error.
    for (int i = 0; i < names.size() && i < pairs.size(); ++i) {
        text += names.at(i) + QStringLiteral(" = ") + NumberText::fromFloat(pairs.at(i).value[0])
                + QLatin1Char(' ') + NumberText::fromFloat(pairs.at(i).value[1]) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool read(const QByteArray &text, const QStringList &names, QVector<CoeffPair_t> &pairs, QString &error)
{
    // Checked before the text is split into lines. Exactly 65536 bytes still pass.
    if (text.size() > maxFileSize) {
        error = QStringLiteral("the file is larger than %1 bytes; a constants file is far smaller").arg(maxFileSize);
        return false;
    }
    QVector<CoeffPair_t> values(names.size());
    // Holds the line that gave each name. Zero can mean "not given yet" because line numbers start
    // at 1.
    QVector<int> givenOnLine(names.size(), 0);
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        // Trimming also removes the carriage return that a CRLF line ending leaves after the split
        // at '\n'.
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            error = QStringLiteral("line %1: expected \"name = value0 value1\"").arg(lineNumber);
            return false;
        }
        const QString name = line.left(eq).trimmed();
        const int index = names.indexOf(name);
        // An unknown name can be as long as its line, so the message quotes its first 60
        // characters.
        if (index < 0) {
            error = QStringLiteral("line %1: unknown name \"%2\"; this module has %3")
                        .arg(lineNumber)
                        .arg(name.left(60), names.join(QStringLiteral(", ")));
            return false;
        }
        if (givenOnLine.at(index) != 0) {
            error = QStringLiteral("line %1: %2 was already given on line %3")
                        .arg(lineNumber)
                        .arg(name)
                        .arg(givenOnLine.at(index));
            return false;
        }
        // Skipping empty parts matters for the usual "name = 1 2": the text after '=' starts with
        // a space, which would otherwise count as a third, empty field.
        const QStringList fields =
            line.mid(eq + 1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() != valuesPerPair) {
            error = QStringLiteral("line %1: %2 needs two values, got %3").arg(lineNumber).arg(name).arg(fields.size());
            return false;
        }
        for (int v = 0; v < valuesPerPair; ++v) {
            if (!NumberText::toFloat(fields.at(v), values[index].value[v])) {
                error = QStringLiteral("line %1: \"%2\" is not a number in the float range")
                            .arg(lineNumber)
                            .arg(fields.at(v).left(40));
                return false;
            }
        }
        givenOnLine[index] = lineNumber;
    }
    // Gathers the missing names so that one message lists them together. An empty file ends here
    // too, with the whole name list.
    QStringList missing;
    for (int i = 0; i < names.size(); ++i) {
        if (givenOnLine.at(i) == 0)
            missing << names.at(i);
    }
    if (!missing.isEmpty()) {
        error = QStringLiteral("no value for %1").arg(missing.join(QStringLiteral(", ")));
        return false;
    }
    pairs = values;
    return true;
}

} // namespace EepromFile
