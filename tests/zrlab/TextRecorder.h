#ifndef TEXTRECORDER_H
#define TEXTRECORDER_H

// A paint device that keeps where every text painted on it lies, in its
// own pixels: a picture's labels can then be checked for overlaps without
// reading pixels. Everything else painted is dropped.

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

namespace labtest {

struct PaintedText
{
    QString text;
    QRectF rect;
    // Part of it fell outside the clip: what is seen is cut.
    bool cut = false;
    QRectF clip;
};

class TextRecorder : public QPaintDevice
{
public:
    TextRecorder(const QSize &pixels, int dpi) : pixels(pixels), dotsPerInch(dpi), engine(new Engine(this)) {}
    ~TextRecorder() override = default;

    QPaintEngine *paintEngine() const override { return engine.get(); }
    const QVector<PaintedText> &texts() const { return painted; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        constexpr double mmPerInch = 25.4;
        switch (metric) {
        case PdmWidth:
            return pixels.width();
        case PdmHeight:
            return pixels.height();
        case PdmWidthMM:
            return int(pixels.width() * mmPerInch / dotsPerInch);
        case PdmHeightMM:
            return int(pixels.height() * mmPerInch / dotsPerInch);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dotsPerInch;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        static constexpr double visibleShare = 0.85;

        explicit Engine(TextRecorder *device) : QPaintEngine(QPaintEngine::AllFeatures), device(device) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override
        {
            if (item.text().trimmed().isEmpty())
                return;
            const QFontMetricsF metrics(item.font(), device);
            // The ink of the text, not its line: two lines may touch, their letters not.
            const QRectF ink = metrics.tightBoundingRect(item.text()).translated(at);
            const QRectF onDevice = painter()->deviceTransform().mapRect(ink);
            // A widget painted is clipped to itself (the system clip), and
            // a painter may clip further. The ink may stick out of the line
            // by a pixel or two (a comma's tail), which the eye does not
            // miss; a text that loses more than a few letters' worth is cut.
            QRectF clip(QPointF(0, 0), QSizeF(device->pixels));
            if (!systemClip().isEmpty())
                clip &= QRectF(systemClip().boundingRect());
            if (painter()->hasClipping())
                clip &= painter()->deviceTransform().mapRect(painter()->clipBoundingRect());
            const QRectF seen = clip & onDevice;
            // Along the line of text: the longer side of its ink.
            const bool upright = onDevice.height() > onDevice.width();
            const bool cut = upright ? seen.height() < visibleShare * onDevice.height()
                                     : seen.width() < visibleShare * onDevice.width() || seen.height() <= 0;
            device->painted.append({item.text(), onDevice, cut, clip});
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder *device;
    };

    QSize pixels;
    int dotsPerInch;
    std::unique_ptr<Engine> engine;
    QVector<PaintedText> painted;
};

// The first text cut by its clip, for a failure's message; empty when none is.
inline QString cutOf(const QVector<PaintedText> &texts)
{
    for (const PaintedText &t : texts) {
        if (t.cut)
            return QStringLiteral("\"%1\" at (%2,%3 %4x%5) is cut by (%6,%7 %8x%9)")
                .arg(t.text)
                .arg(t.rect.x())
                .arg(t.rect.y())
                .arg(t.rect.width())
                .arg(t.rect.height())
                .arg(t.clip.x())
                .arg(t.clip.y())
                .arg(t.clip.width())
                .arg(t.clip.height());
    }
    return QString();
}

// "a" over "b", for a failure's message; empty when no two overlap.
inline QString overlapOf(const QVector<PaintedText> &texts)
{
    for (int i = 0; i < texts.size(); ++i) {
        for (int j = i + 1; j < texts.size(); ++j) {
            if (texts.at(i).rect.intersects(texts.at(j).rect))
                return QStringLiteral("\"%1\" at (%2,%3 %4x%5) over \"%6\" at (%7,%8 %9x%10)")
                    .arg(texts.at(i).text)
                    .arg(texts.at(i).rect.x())
                    .arg(texts.at(i).rect.y())
                    .arg(texts.at(i).rect.width())
                    .arg(texts.at(i).rect.height())
                    .arg(texts.at(j).text)
                    .arg(texts.at(j).rect.x())
                    .arg(texts.at(j).rect.y())
                    .arg(texts.at(j).rect.width())
                    .arg(texts.at(j).rect.height());
        }
    }
    return QString();
}

} // namespace labtest

#endif // TEXTRECORDER_H
