#include "FakeSource.h"
#include "LabTestSupport.h"
#include "TextRecorder.h"

#include "measure/UnitLink.h"
#include "zrlab/DirectSource.h"
#include "zrlab/HistoryRecorder.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/PictureSizeDialog.h"
#include "zrlab/TrendExport.h"
#include "zrlab/TrendView.h"

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_map.h>
#include <qwt_text.h>

#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using namespace labtest;

namespace {

constexpr quint8 firstSspd = 3;
constexpr quint8 secondSspd = 5;
constexpr quint8 temperature = 12;
constexpr qint64 everyMs = 500;
constexpr qint64 spanMs = 50000;
constexpr qint64 minuteMs = 60000;
constexpr qint64 endStepMs = 1000;

// A trend of its own, fed by the test: two SSPD modules and a temperature
// module, 50 s of readings every 500 ms ending now, with values that say
// which reading they are (the voltage of reading i is i mV).
struct Trends
{
    DirectSource source{QHostAddress(QHostAddress::LocalHost), UnitLink::defaultPort};
    HistoryRecorder recorder{source};
    std::unique_ptr<TrendView> view;
    qint64 startMs = 0;

    explicit Trends(qint64 silenceFromMs = -1, qint64 silenceToMs = -1)
    {
        startMs = (QDateTime::currentMSecsSinceEpoch() - spanMs) / everyMs * everyMs;
        for (qint64 t = 0; t <= spanMs; t += everyMs) {
            const int i = int(t / everyMs);
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(startMs + t, Qt::UTC);
            ZR7SDM0V1_Data_t sspd{};
            sspd.current = 10e-6f;
            sspd.voltage = float(i) * 1e-3f;
            sspd.counts = float(1000 + i);
            recorder.recordSspd(firstSspd, at, sspd);
            sspd.voltage = float(2 * i) * 1e-3f;
            recorder.recordSspd(secondSspd, at, sspd);
            if (t >= silenceFromMs && t <= silenceToMs)
                continue;
            ZR7TDM0V1_Data_t temp{};
            temp.commutatorOn = 1;
            temp.temperature = 4.0f + float(i) * 0.01f;
            recorder.recordTemperature(temperature, at, temp);
        }
        view = std::make_unique<TrendView>(recorder);
        view->setWindowMs(minuteMs);
        view->setPaused(true);
    }

    QString key(quint8 address, const char *quantity) const
    {
        return LabQuantities::historyKey(address, QLatin1String(quantity));
    }

    QMap<QString, QColor> curveColours() const
    {
        QMap<QString, QColor> colours;
        for (QwtPlot *plot : view->plotsShown())
            for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
                colours.insert(item->title().text(), static_cast<QwtPlotCurve *>(item)->pen().color());
        return colours;
    }
};

QString plain(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

class LabTrendsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { isolateSettings(); }

    void aQuantityKeepsItsColour();
    void readoutIsEveryCurveAtTheCursorsTime();
    void labelsNeverOverlap_data();
    void labelsNeverOverlap();
    void pngHasTheSizeAndResolutionChosen();
    void gapsFollowTheSource_data();
    void gapsFollowTheSource();
};

void LabTrendsTest::aQuantityKeepsItsColour()
{
    Trends t;
    t.view->setChosen({t.key(secondSspd, "voltage_mV"), t.key(temperature, "temperature_K")});
    const QMap<QString, QColor> before = t.curveColours();
    QCOMPARE(before.size(), 2);

    // Ticking quantities that sort before them (and plot above them)
    // recolours neither; unticked and ticked again, a curve has its colour back.
    t.view->setChosen({t.key(firstSspd, "current_uA"), t.key(firstSspd, "voltage_mV"), t.key(secondSspd, "voltage_mV"),
                       t.key(temperature, "temperature_K")});
    const QMap<QString, QColor> more = t.curveColours();
    QCOMPARE(more.size(), 4);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(more.value(it.key()), it.value());
    t.view->setChosen({t.key(temperature, "temperature_K")});
    t.view->setChosen({t.key(secondSspd, "voltage_mV"), t.key(temperature, "temperature_K")});
    QCOMPARE(t.curveColours(), before);

    // No two quantities share a colour, not even with every one of them shown.
    t.view->setChosen(t.recorder.descriptions().keys());
    const QList<QColor> all = t.curveColours().values();
    QCOMPARE(all.size(), t.recorder.descriptions().size());
    for (int i = 0; i < all.size(); ++i)
        for (int j = i + 1; j < all.size(); ++j)
            QVERIFY2(all.at(i) != all.at(j), qPrintable(all.at(i).name()));
}

void LabTrendsTest::readoutIsEveryCurveAtTheCursorsTime()
{
    // The temperature module was silent for 10 s in the middle.
    constexpr qint64 silentFrom = 20000;
    constexpr qint64 silentTo = 30000;
    Trends t(silentFrom, silentTo);
    t.view->setChosen({t.key(firstSspd, "voltage_mV"), t.key(secondSspd, "voltage_mV"), t.key(firstSspd, "counts"),
                       t.key(temperature, "temperature_K")});
    t.view->resize(1200, 600);
    t.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.view.get()));
    t.view->redraw();
    auto *readout = t.view->findChild<QLabel *>(QStringLiteral("lbCursor"));

    // The pointer over the counts plot, low on it: the voltages and the
    // temperature are read at its time all the same, none at its height.
    auto pointAt = [&t](qint64 timeMs) {
        QwtPlot *plot = t.view->plotsShown().at(1);
        const double x = plot->canvasMap(QwtPlot::xBottom).transform(double(timeMs));
        const QPointF at(x, plot->canvas()->height() - 5);
        QMouseEvent move(QEvent::MouseMove, at, plot->canvas()->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot->canvas(), &move);
    };
    constexpr int reading = 12;
    pointAt(t.startMs + reading * everyMs);
    const QString text = plain(readout->text());
    QVERIFY2(text.contains(QStringLiteral("m3 voltage 12.000 mV")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("m5 voltage 24.000 mV")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("m3 counts 1012")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("m12 temperature 4.120 K")), qPrintable(text));
    // The time pointed at, to a pixel's worth.
    const QTime pointed = QTime::fromString(text.section(QLatin1Char(' '), 0, 0), QStringLiteral("HH:mm:ss.z"));
    // Each value beside a square of its curve's colour.
    QVERIFY2(readout->text().contains(QStringLiteral("color:%1\">■</span> m5 voltage")
                                          .arg(t.view->colourOf(t.key(secondSspd, "voltage_mV")).name())),
             qPrintable(readout->text()));
    const QTime expected = QDateTime::fromMSecsSinceEpoch(t.startMs + reading * everyMs).time();
    QVERIFY2(pointed.isValid() && std::abs(pointed.msecsTo(expected)) < everyMs / 2, qPrintable(text));

    // Where a module was silent it has no value, the others have theirs.
    constexpr int silentReading = 50;
    pointAt(t.startMs + silentReading * everyMs);
    const QString silent = plain(readout->text());
    QVERIFY2(silent.contains(QStringLiteral("m12 temperature —")), qPrintable(silent));
    QVERIFY2(silent.contains(QStringLiteral("m5 voltage 100.000 mV")), qPrintable(silent));
}

void LabTrendsTest::labelsNeverOverlap_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("dpi"); // 0: on the screen
    QTest::addColumn<QStringList>("quantities");

    const QStringList six{QStringLiteral("m3_voltage_mV"), QStringLiteral("m3_counts"), QStringLiteral("m12_temperature_K"),
                          QStringLiteral("m3_current_uA"), QStringLiteral("m12_pressure_mbar"),
                          QStringLiteral("m12_tempSensorVoltage_V")};
    // The lowest plot, with the time axis below it, has the least room for its title.
    const QStringList countsLowest{QStringLiteral("m3_voltage_mV"), QStringLiteral("m5_counts")};
    QTest::newRow("screen, roomy") << QSize(1400, 900) << 0 << QStringList(six.mid(0, 4));
    QTest::newRow("screen, squeezed to the least") << QSize(420, 10) << 0 << six;
    QTest::newRow("screen, squeezed, counts lowest") << QSize(420, 10) << 0 << countsLowest;
    QTest::newRow("picture for print") << QSize(2400, 1500) << 300 << QStringList(six.mid(0, 4));
    QTest::newRow("small picture at a high resolution") << QSize(700, 450) << 300 << six;
    QTest::newRow("wide flat picture") << QSize(1600, 300) << 96 << QStringList(six.mid(0, 3));
}

void LabTrendsTest::labelsNeverOverlap()
{
    QFETCH(QSize, size);
    QFETCH(int, dpi);
    QFETCH(QStringList, quantities);

    Trends t;
    t.view->setChosen(quantities);
    QCOMPARE(t.view->chosen().size(), quantities.size());
    t.view->resize(size);
    t.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.view.get()));
    QCoreApplication::processEvents();

    // Windows ending across a minute: one that ends on a round minute has
    // a labelled tick at its very end, whose label overhangs the canvas most.
    const qint64 roundMs = (t.startMs + spanMs) / minuteMs * minuteMs;
    for (qint64 endMs = roundMs; endMs < roundMs + minuteMs; endMs += endStepMs) {
        const QString end = QDateTime::fromMSecsSinceEpoch(endMs).time().toString(QStringLiteral("HH:mm:ss"));
        t.view->pauseAt(endMs);
        std::unique_ptr<TextRecorder> recorder;
        QWidget *area = t.view->findChild<QWidget *>(QStringLiteral("plotArea"));
        if (dpi == 0) {
            recorder = std::make_unique<TextRecorder>(area->size(), area->logicalDpiX());
            area->render(recorder.get());
        } else {
            recorder = std::make_unique<TextRecorder>(size, dpi);
            QPainter painter(recorder.get());
            TrendExport::renderPlots(painter, t.view->plotsShown(), QRectF(QPointF(0, 0), QSizeF(size)));
        }
        const QVector<PaintedText> &texts = recorder->texts();
        // Every plot has its legend, its unit and more than one value label, and the lowest its times.
        QVERIFY2(texts.size() >= t.view->plotCount() * 3 + 2, qPrintable(QString::number(texts.size())));
        const QString overlap = overlapOf(texts);
        QVERIFY2(overlap.isEmpty(), qPrintable(QStringLiteral("ending %1: %2").arg(end, overlap)));
        const QString cut = cutOf(texts);
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("ending %1: %2").arg(end, cut)));
        // Titles and labels fitted or not, the stacked plots' time axes line up.
        if (dpi == 0) {
            for (QwtPlot *plot : t.view->plotsShown()) {
                QWidget *first = t.view->plotsShown().first()->canvas();
                QCOMPARE(plot->canvas()->mapTo(area, QPoint(0, 0)).x(), first->mapTo(area, QPoint(0, 0)).x());
                QCOMPARE(plot->canvas()->width(), first->width());
            }
        }
    }
}

void LabTrendsTest::pngHasTheSizeAndResolutionChosen()
{
    Trends t;
    t.view->resize(900, 500);
    t.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.view.get()));
    t.view->redraw();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.png"));

    // PNG… asks for the size, then where; the trends go on meanwhile.
    t.view->findChild<QPushButton *>(QStringLiteral("pbExportPng"))->click();
    auto *size = t.view->findChild<PictureSizeDialog *>();
    QVERIFY(size && size->isVisible());
    size->findChild<QSpinBox *>(QStringLiteral("sbWidth"))->setValue(1234);
    size->findChild<QSpinBox *>(QStringLiteral("sbHeight"))->setValue(567);
    size->findChild<QSpinBox *>(QStringLiteral("sbDpi"))->setValue(200);
    size->accept();
    QFileDialog *where = nullptr;
    QTRY_VERIFY((where = t.view->findChild<QFileDialog *>(QStringLiteral("saveFileDialog"))) != nullptr);
    QVERIFY2(QFileInfo(where->selectedFiles().value(0)).fileName().startsWith(QStringLiteral("trend-m3-m5-m12-")),
             qPrintable(where->selectedFiles().value(0)));
    where->selectFile(path);
    QMetaObject::invokeMethod(where, "accept");
    QTRY_VERIFY(QFileInfo::exists(path));

    const QImage png(path);
    QCOMPARE(png.size(), QSize(1234, 567));
    QCOMPARE(qRound(png.dotsPerMeterX() * 0.0254), 200);
    // Something is drawn: the curves' colours are in it.
    const QColor curve = t.view->colourOf(t.key(firstSspd, "voltage_mV"));
    bool found = false;
    for (int y = 0; y < png.height() && !found; ++y)
        for (int x = 0; x < png.width() && !found; ++x)
            found = png.pixelColor(x, y) == curve;
    QVERIFY(found);

    // The next picture starts from the size chosen last.
    QTRY_VERIFY(t.view->findChildren<PictureSizeDialog *>().isEmpty());
    PictureSizeDialog again;
    QCOMPARE(again.pixels(), QSize(1234, 567));
    QCOMPARE(again.dpi(), 200);

    QString error;
    QVERIFY(!t.view->exportPng(dir.filePath(QStringLiteral("no/such/folder/trend.png")), QSize(400, 300), 96, error));
    QVERIFY2(error.contains(QStringLiteral("cannot write")), qPrintable(error));
}

QTEST_MAIN(LabTrendsTest)
void LabTrendsTest::gapsFollowTheSource_data()
{
    QTest::addColumn<int>("silenceMs"); // the source's longest silence of a live module; 0: two polls
    QTest::addColumn<int>("everyMs");   // the readings' spacing
    QTest::addColumn<bool>("joined");

    QTest::newRow("direct link, a reading a poll") << 0 << 500 << true;
    QTest::newRow("direct link, silent for longer than two polls") << 0 << 1200 << false;
    // Through Tango a value that stands still comes once a second.
    QTest::newRow("a reading a second, late by a fifth, where that is the pace") << 1500 << 1200 << true;
    QTest::newRow("silent for longer than that pace") << 1500 << 2000 << false;
}

void LabTrendsTest::gapsFollowTheSource()
{
    QFETCH(int, silenceMs);
    QFETCH(int, everyMs);
    QFETCH(bool, joined);

    FakeSource source;
    source.silenceMs = silenceMs;
    HistoryRecorder recorder(source);
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    constexpr int readings = 20;
    for (int i = readings; i >= 0; --i) {
        ZR7TDM0V1_Data_t temp{};
        temp.commutatorOn = 1;
        temp.temperature = 4.2f;
        recorder.recordTemperature(temperature, QDateTime::fromMSecsSinceEpoch(endMs - i * everyMs, Qt::UTC), temp);
    }
    TrendView view(recorder);
    view.setChosen({LabQuantities::historyKey(temperature, QStringLiteral("temperature_K"))});
    view.setWindowMs(minuteMs);
    view.resize(900, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.pauseAt(endMs);
    // Half way between two readings: on the line, or in a gap.
    const QString between = plain(view.readoutAt(endMs - everyMs * 5 - everyMs / 2));
    QVERIFY2(between.contains(QStringLiteral("m12 temperature 4.200 K")) == joined, qPrintable(between));
}

#include "tst_labtrends.moc"
