/*
 * Hands out curve colours by key: the first ten keys take the palette in order, later ones a
 * computed hue.
 */
#include "TrendColours.h"

#include <QVector>

#include <cmath>

namespace {

const QVector<QColor> &palette()
{
    static const QVector<QColor> colours{QColor(0x1f77b4), QColor(0xd62728), QColor(0x2ca02c), QColor(0x9467bd),
                                         QColor(0xff7f0e), QColor(0x8c564b), QColor(0xe377c2), QColor(0x17becf),
                                         QColor(0xbcbd22), QColor(0x7f7f7f)};
    return colours;
}

// Past the palette, hues a golden angle apart stay distinct the longest.
constexpr double goldenTurn = 0.6180339887;
constexpr double laterSaturation = 0.8;
constexpr double laterValue = 0.75;

} // namespace

QColor TrendColours::of(const QString &historyKey)
{
    const auto it = given.constFind(historyKey);
    if (it != given.constEnd())
        return it.value();
    // Keys are not removed, so the count is the next unused index.
    const int n = given.size();
    QColor colour;
    if (n < palette().size()) {
        colour = palette().at(n);
    } else {
        // The 11th key gets hue 0, the 12th 0.618, the 13th 1.236 - 1 = 0.236: fmod keeps the hue
        // within fromHsvF's range.
        double hue = std::fmod(double(n - palette().size()) * goldenTurn, 1.0);
        colour = QColor::fromHsvF(hue, laterSaturation, laterValue);
    }
    given.insert(historyKey, colour);
    return colour;
}
