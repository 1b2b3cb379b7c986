/*
 * Gathers result rows and prints them as a Markdown table with padded columns. toText() turns each
 * row into cells, takes the widest cell of a column as its width, and sends header, rule and body
 * through lineOf() with the same widths, so the bars line up. Notes follow the table after a blank
 * line.
 */
#include "BenchTable.h"

#include <algorithm>
#include <array>

namespace {

// The header and the body rows in toText() must list their cells in the same order; a cell left
// out would simply print empty.
constexpr int columnCount = 6;

QString verdictText(BenchTable::Verdict verdict)
{
    switch (verdict) {
    case BenchTable::Verdict::Pass:
        return QStringLiteral("PASS");
    case BenchTable::Verdict::Miss:
        return QStringLiteral("MISS");
    case BenchTable::Verdict::None:
        break;
    }
    // Reached for None, a row that has no target to meet.
    return QStringLiteral("-");
}

QString lineOf(const std::array<QString, columnCount> &cells, const std::array<int, columnCount> &widths)
{
    QString line = QStringLiteral("|");
    for (int i = 0; i < columnCount; ++i)
        line += QLatin1Char(' ') + cells[i].leftJustified(widths[i]) + QStringLiteral(" |");
    return line;
}

} // namespace

int BenchTable::missCount() const
{
    // Rows with the verdict None count neither as met nor as missed.
    return static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                          [](const Row &row) { return row.verdict == Verdict::Miss; }));
}

QString BenchTable::toText() const
{
    const std::array<QString, columnCount> header{QStringLiteral("measure"), QStringLiteral("figure (median)"),
                                                   QStringLiteral("compared with"), QStringLiteral("ratio"),
                                                   QStringLiteral("target"), QStringLiteral("result")};
    std::vector<std::array<QString, columnCount>> body;
    for (const Row &row : rows)
        body.push_back({row.measure, row.figure, row.comparison, row.ratio, row.target, verdictText(row.verdict)});

    std::array<int, columnCount> widths{};
    for (int i = 0; i < columnCount; ++i) {
        // Starting from the header gives every column a width even when there are no rows.
        widths[i] = header[i].size();
        for (const auto &cells : body)
            widths[i] = std::max(widths[i], static_cast<int>(cells[i].size()));
    }

    QString text = lineOf(header, widths) + QLatin1Char('\n');
    std::array<QString, columnCount> rule;
    for (int i = 0; i < columnCount; ++i)
        rule[i] = QString(widths[i], QLatin1Char('-'));
    text += lineOf(rule, widths) + QLatin1Char('\n');
    for (const auto &cells : body)
        text += lineOf(cells, widths) + QLatin1Char('\n');
    // The table ends with a newline, so the newline before the first note makes the blank line;
    // before later notes it only ends the previous one. The last note is closed below.
    for (const QString &note : notes)
        text += QLatin1Char('\n') + note;
    if (!notes.isEmpty())
        text += QLatin1Char('\n');
    return text;
}
