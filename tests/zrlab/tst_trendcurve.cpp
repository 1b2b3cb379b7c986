#include "zrlab/TrendCurve.h"

#include <qwt_scale_map.h>

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

constexpr int canvasWidth = 300;
constexpr int canvasHeight = 120;
const QColor ink(0x1f77b4);

// Rows painted in each column: [top, bottom], or top > bottom where none.
struct ColumnRows
{
    QVector<int> top;
    QVector<int> bottom;
};

ColumnRows painted(const QImage &image)
{
    ColumnRows rows{QVector<int>(image.width(), image.height()), QVector<int>(image.width(), -1)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == ink) {
                rows.top[x] = std::min(rows.top[x], y);
                rows.bottom[x] = std::max(rows.bottom[x], y);
            }
    return rows;
}

QImage blank()
{
    QImage image(canvasWidth, canvasHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The curve as the plot's canvas draws it: x in ms over the width, y over the height.
struct Drawing
{
    TrendCurve curve{QStringLiteral("trace")};
    QwtScaleMap xMap;
    QwtScaleMap yMap;

    Drawing(const QVector<QPointF> &points, double xSpan, double yLow, double yHigh, double gapMs)
    {
        curve.setSamples(points);
        curve.setGapMs(gapMs);
        curve.setPen(ink, 1.0);
        curve.setRenderHint(QwtPlotItem::RenderAntialiased, false);
        xMap.setScaleInterval(0.0, xSpan);
        xMap.setPaintInterval(0.0, canvasWidth - 1);
        yMap.setScaleInterval(yLow, yHigh);
        yMap.setPaintInterval(canvasHeight - 1, 0.0);
    }

    void draw(QPainter &painter) const
    {
        curve.draw(&painter, xMap, yMap, QRectF(0, 0, canvasWidth, canvasHeight));
    }

    // On the raster engine, as on screen.
    QImage onScreen() const
    {
        QImage image = blank();
        QPainter painter(&image);
        draw(painter);
        return image;
    }

    // Each run between gaps stroked by Qwt's own curve, lone points as dots:
    // the lines as they were drawn on screen before.
    QImage stroked(double gapMs) const
    {
        QImage image = blank();
        QPainter painter(&image);
        const QVector<QPointF> points = static_cast<const QwtPointSeriesData *>(curve.data())->samples();
        int first = 0;
        for (int i = 1; i <= points.size(); ++i) {
            if (i < points.size() && points.at(i).x() - points.at(i - 1).x() <= gapMs)
                continue;
            QwtPlotCurve run;
            run.setSamples(points.mid(first, i - first));
            run.setPen(ink, 1.0);
            run.setStyle(i - first == 1 ? QwtPlotCurve::Dots : QwtPlotCurve::Lines);
            run.draw(&painter, xMap, yMap, QRectF(0, 0, canvasWidth, canvasHeight));
            first = i;
        }
        return image;
    }
};

// Min/max pairs a pixel column apart, as the decimation gives them.
QVector<QPointF> dense(int columns, double msPerColumn, int spikeAt, int gapFrom, int gapTo)
{
    std::mt19937 noise(3);
    std::normal_distribution<double> value(0.0, 1.0);
    QVector<QPointF> points;
    for (int c = 0; c < columns; ++c) {
        if (c >= gapFrom && c < gapTo)
            continue;
        const double a = c == spikeAt ? 40.0 : value(noise);
        points.append({c * msPerColumn + 0.2 * msPerColumn, a});
        points.append({c * msPerColumn + 0.7 * msPerColumn, value(noise)});
    }
    return points;
}

} // namespace

class TrendCurveTest : public QObject
{
    Q_OBJECT

private slots:
    void screenDrawsWhatTheLinesDraw_data();
    void screenDrawsWhatTheLinesDraw();
    void spikeAndGapSurviveOnScreen();
};

void TrendCurveTest::screenDrawsWhatTheLinesDraw_data()
{
    QTest::addColumn<QVector<QPointF>>("points");
    QTest::addColumn<double>("yLow");
    QTest::addColumn<double>("yHigh");

    QTest::newRow("two points a column") << dense(canvasWidth, 10.0, -1, -1, -1) << -4.0 << 4.0;
    QTest::newRow("a gap of 50 columns") << dense(canvasWidth, 10.0, 100, 150, 200) << -4.0 << 45.0;
    QTest::newRow("sparse: shallow and steep lines")
        << QVector<QPointF>{{0, 0}, {400, 1}, {430, -3}, {1500, 2}, {1520, 2.5}, {2990, -1}} << -4.0 << 4.0;
    QTest::newRow("values far off the canvas")
        << QVector<QPointF>{{0, 0}, {10, 1e9}, {20, -1e9}, {30, 1}, {500, 1e12}, {600, 0}} << -4.0 << 4.0;
}

void TrendCurveTest::screenDrawsWhatTheLinesDraw()
{
    QFETCH(QVector<QPointF>, points);
    QFETCH(double, yLow);
    QFETCH(double, yHigh);
    constexpr double gapMs = 100.0;
    const Drawing drawing(points, canvasWidth * 10.0, yLow, yHigh, gapMs);
    const ColumnRows screen = painted(drawing.onScreen());
    const ColumnRows lines = painted(drawing.stroked(gapMs));
    // Column by column, the same rows within two pixels: the raster engine's
    // strokes reach a pixel or two further where a line turns back or is cut
    // at the canvas's edge, and may leave out a line's lone end pixel.
    constexpr int tolerance = 2;
    const auto inBoth = [&](int x) {
        return x >= 0 && x < canvasWidth && screen.top[x] <= screen.bottom[x] && lines.top[x] <= lines.bottom[x];
    };
    for (int x = 0; x < canvasWidth; ++x) {
        const QByteArray where = QStringLiteral("column %1: rows %2-%3 on screen, %4-%5 stroked")
                                     .arg(x)
                                     .arg(screen.top[x])
                                     .arg(screen.bottom[x])
                                     .arg(lines.top[x])
                                     .arg(lines.bottom[x])
                                     .toUtf8();
        const bool onScreen = screen.top[x] <= screen.bottom[x];
        const bool stroked = lines.top[x] <= lines.bottom[x];
        if (onScreen != stroked) {
            const ColumnRows &one = onScreen ? screen : lines;
            QVERIFY2(one.top[x] == one.bottom[x] && (inBoth(x - 1) || inBoth(x + 1)), where.constData());
            continue;
        }
        if (!onScreen)
            continue;
        QVERIFY2(std::abs(screen.top[x] - lines.top[x]) <= tolerance, where.constData());
        QVERIFY2(std::abs(screen.bottom[x] - lines.bottom[x]) <= tolerance, where.constData());
    }
}

void TrendCurveTest::spikeAndGapSurviveOnScreen()
{
    constexpr int spikeColumn = 100;
    const Drawing drawing(dense(canvasWidth, 10.0, spikeColumn, 150, 200), canvasWidth * 10.0, -4.0, 45.0, 100.0);
    const ColumnRows screen = painted(drawing.onScreen());
    const int spikeX = qRound(drawing.xMap.transform(spikeColumn * 10.0 + 2.0));
    const int spikeY = qRound(drawing.yMap.transform(40.0));
    QCOMPARE(screen.top[spikeX], spikeY);
    // Nothing is drawn across the silence: only its edge columns hold the
    // last and first points.
    const int silentFrom = qRound(drawing.xMap.transform(150 * 10.0)) + 1;
    const int silentTo = qRound(drawing.xMap.transform(200 * 10.0)) - 1;
    for (int x = silentFrom; x <= silentTo; ++x)
        QVERIFY2(screen.top[x] > screen.bottom[x], QByteArray::number(x).constData());
}

QTEST_MAIN(TrendCurveTest)
#include "tst_trendcurve.moc"
