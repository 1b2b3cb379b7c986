/*
 * Exercises the sweep window in two ways: against a simulated unit started through LabUnit, where
 * a sweep is set up, run, saved and read back, and on its own, where it shows files that the cases
 * write to temporary folders. Live cases go from openedSweep() to setSettings() with quickSweep()
 * and then to sweepAndWait(), in that order. File cases build their input with writeFile() or by
 * hand and check what the window reports and the curves it draws. Cases share no fixture: each
 * builds its own unit or window, so they don't depend on the order they run in.
 */
#include "LabTestSupport.h"

#include "SimSspdModule.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepFileReader.h"
#include "zrlab/SweepWindow.h"

#include "measure/SweepFile.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_text.h>

#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QPushButton>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace labtest;

class LabSweepTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each row of a data-driven one,
    // so the settings are isolated anew every time.
    void init() { isolateSettings(); }

    void sweepEndToEnd();
    void sweepFileOpensAgain();
    void sweepOutsideTheLimitsIsRefused();
    void openedFileShowsItsOwnSettings_data();
    void openedFileShowsItsOwnSettings();
    void overlaysAreLabelledAndCanGo();
    void badFilesAreRefused_data();
    void badFilesAreRefused();
    void savingProposesTheModuleAndTime();
};

namespace {

// Starts from the window's own settings, so fields not named here keep what the window holds. From
// 0 to 24 uA in steps of 1 gives 25 points, on both sides of the 20 uA where the simulated
// detector latches.
BiasSweep::Settings quickSweep(const SweepWindow *window)
{
    BiasSweep::Settings s = window->settings();
    s.fromUa = 0.0;
    s.toUa = 24.0;
    s.stepUa = 1.0;
    s.settleMs = 0;
    s.samples = 2;
    s.sampleIntervalMs = 0;
    // The points from about 20 uA upwards are latched. The sweep has to carry on through them, or
    // it would not deliver all 25 points.
    s.onLatch = BiasSweep::LatchPolicy::Continue;
    return s;
}

// Returns nullptr when the card or its identifier doesn't appear in time, so callers check the
// result before using it.
SweepWindow *openedSweep(LabUnit &lab)
{
    if (!QTest::qWaitFor([&lab] { return lab.window->sspdCard(sspdAddress) != nullptr; }, readingWaitMs))
        return nullptr;
    // Asks the card without a null check, which holds only because the wait above has seen it. The
    // identifier must be known before a sweep is saved: sweepEndToEnd() looks for it in the file's
    // module_id line.
    if (!QTest::qWaitFor([&lab] { return !lab.window->sspdCard(sspdAddress)->udidHex().isEmpty(); }, readingWaitMs))
        return nullptr;
    return lab.window->openSweep(sspdAddress);
}

// Two points, one superconducting and one normal at 21 uA and 42 mV. The first is stamped
// 21:05:01, and that time labels the file when no comment gives a start.
const char *const pointsOfAFile =
    "timestamp_utc,point,direction,set_current_uA,current_uA,voltage_mV,voltage_sd_mV,counts,counts_sd,readings,state,reset\n"
    "2026-12-20T21:05:01.000Z,0,up,0,0,0.001,0.0005,3,1,5,superconducting,no\n"
    "2026-12-20T21:05:02.000Z,1,up,21,21,42,0.1,0,0,5,normal,no\n";

// Turns each line of comments into a "# " line ahead of the points. Returns an empty path if the
// file can't be created. The QFile closes as it goes out of scope, so the data is on disk before
// the caller opens the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QString &comments, const char *points = pointsOfAFile)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    // Skipping empty parts matters for an empty comments string: it gives no comment line at all,
    // so the file begins with its header.
    for (const QString &line : comments.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        file.write(QStringLiteral("# %1\n").arg(line).toUtf8());
    // Writes up to the terminating NUL, so points must be plain text. badFilesAreRefused() writes
    // its binary row from a QByteArray instead.
    file.write(points);
    return path;
}

// Takes the object name of a plot that exists in the window. Grids and markers are left out by the
// item type. The list comes in Qwt's stacking order, so callers ask whether it contains a title
// and not where.
QStringList curveTitles(const SweepWindow &window, const char *plot)
{
    QStringList titles;
    for (QwtPlotItem *item : window.findChild<QwtPlot *>(QLatin1String(plot))->itemList(QwtPlotItem::Rtti_PlotCurve))
        titles << item->title().text();
    return titles;
}

} // namespace

// Follows one sweep all the way: measured points, progress bar, restored bias and status text,
// then the CSV read back and the picture loaded again.
void LabSweepTest::sweepEndToEnd()
{
    LabUnit lab;
    START_LAB(lab.start());
    SweepWindow *window = openedSweep(lab);
    QVERIFY(window);
    window->setSettings(quickSweep(window));
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Done);

    const QVector<BiasSweep::Point> points = window->points();
    // Both ends count: (24 - 0) / 1 + 1 = 25.
    QCOMPARE(points.size(), 25);
    // Below the critical current (20 uA) the detector is superconducting,
    // above it latched normal.
    for (const BiasSweep::Point &p : points) {
        QCOMPARE(p.readings, 2);
        const auto expected = p.setUa < 20.0 ? DetectorState::State::Superconducting : DetectorState::State::Normal;
        // At exactly 20 uA the line above expects Normal, since 20 < 20 is false, but either state
        // is accepted there. The text shown on a failure is the current of the offending point.
        QVERIFY2(p.state == expected || qFuzzyCompare(p.setUa, 20.0), qPrintable(QString::number(p.setUa)));
    }
    // The last point, at 24 uA, is latched normal, so it must show more than 1 mV.
    QVERIFY(points.last().voltageV > 1e-3);
    QCOMPARE(window->findChild<QProgressBar *>()->value(), window->findChild<QProgressBar *>()->maximum());
    // The bias goes back to where it was.
    QCOMPARE(double(lab.sim()->current()), 0.0);
    QVERIFY2(window->statusText().startsWith(QStringLiteral("done: 25 points")), qPrintable(window->statusText()));

    QTemporaryDir dir;
    QString error;
    const QString csv = dir.filePath(QStringLiteral("sweep.csv"));
    QVERIFY2(window->saveCsv(csv, error), qPrintable(error));
    SweepFileReader::Contents contents;
    // Reads the file with the reader the window's files go through, so writer and reader are held
    // to the same format.
    QVERIFY2(SweepFileReader::read(csv, contents, error), qPrintable(error));
    QCOMPARE(contents.points.size(), points.size());
    QVERIFY(contents.parameterLines.contains(QStringLiteral("on_latch: continue")));
    // The file names its module for a comparison with others.
    QVERIFY(contents.parameterLines.contains(QStringLiteral("module_id: %1").arg(lab.window->sspdCard(sspdAddress)->udidHex())));
    for (int i = 0; i < points.size(); ++i) {
        // QCOMPARE compares doubles by relative difference, so the point at 0 uA has to come back
        // as exactly zero.
        QCOMPARE(contents.points.at(i).setUa, points.at(i).setUa);
        QCOMPARE(contents.points.at(i).state, points.at(i).state);
    }
    const QString png = dir.filePath(QStringLiteral("sweep.png"));
    QVERIFY2(window->saveImage(png, error), qPrintable(error));
    // QImage is null, with width 0, for a file it can't load, so this also catches a missing or
    // damaged picture.
    QVERIFY(QImage(png).width() > 100);
}

void LabSweepTest::sweepFileOpensAgain()
{
    // A file as zrctl sweep writes it: parameters, header, points.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zrctl.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write("# bias sweep of module 3 on the unit at 127.0.0.1:9876\n"
               "# on_latch: stop\n"
               "timestamp_utc,point,direction,set_current_uA,current_uA,voltage_mV,voltage_sd_mV,counts,counts_sd,readings,state,reset\n"
               "2026-01-02T03:04:05.000Z,0,up,0,0,0.001,0.0005,3,1,5,superconducting,no\n"
               "2026-01-02T03:04:06.000Z,1,up,21,21,42,0.1,0,0,5,normal,no\n");
    // Flushes the buffered text; the window opens the file through a handle of its own.
    file.close();

    // No LabUnit is started here: a window without one is enough to show files.
    SweepWindow window(nullptr, 0, {});
    QString error;
    QVERIFY2(window.open(path, error), qPrintable(error));
    QCOMPARE(window.points().size(), 2);
    QCOMPARE(window.points().at(1).state, DetectorState::State::Normal);
    // The file holds millivolts and the points volts: 42 mV becomes 0.042 V.
    QCOMPARE(window.points().at(1).voltageV, 0.042);

    const QString broken = dir.filePath(QStringLiteral("broken.csv"));
    QFile out(broken);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Text));
    // The row matches its short header, so the missing columns are the only thing wrong with this
    // file.
    out.write("timestamp_utc,point\n1,2\n");
    out.close();
    QVERIFY(!window.open(broken, error));
    QVERIFY2(error.contains(QStringLiteral("no column")), qPrintable(error));
    QCOMPARE(window.points().size(), 2); // what was shown stays
}

// Puts the card's upper limit at 15 uA and asks for a sweep to 24 uA. The sweep must be refused as
// a whole, not run up to 15 uA and stopped there.
void LabSweepTest::sweepOutsideTheLimitsIsRefused()
{
    LabUnit lab;
    START_LAB(lab.start());
    QVERIFY(QTest::qWaitFor([&lab] { return lab.window->sspdCard(sspdAddress) != nullptr; }, readingWaitMs));
    SspdCard *card = lab.window->sspdCard(sspdAddress);
    auto *high = card->findChild<QDoubleSpinBox *>(QStringLiteral("sbHigh"));
    high->setValue(15.0);
    // setValue() doesn't emit editingFinished(), which a user causes by leaving the field, so the
    // test emits it.
    emit high->editingFinished();
    SweepWindow *window = lab.window->openSweep(sspdAddress);
    QVERIFY(window);
    window->setSettings(quickSweep(window));
    // Gathers one empty entry for each set-current frame that reaches the module; only the number
    // of entries counts. It is connected just before the sweep, so earlier traffic stays out.
    QVector<QByteArray> frames;
    connect(lab.simulator.get(), &zrSimulator::frameReceived, this,
            [&frames](quint8 address, quint8 command, const QByteArray &) {
                if (address == sspdAddress && command == setCurrentCode)
                    frames << QByteArray();
            });
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Refused);
    QVERIFY(frames.isEmpty());
    QVERIFY2(window->statusText().startsWith(QStringLiteral("refused: ")), qPrintable(window->statusText()));
}

void LabSweepTest::openedFileShowsItsOwnSettings_data()
{
    QTest::addColumn<bool>("fromSweepFile");
    QTest::addColumn<QString>("comments");

    // Written by the sweep file's own writer, as zrctl sweep and the window write it.
    QTest::newRow("as written") << true << QString();
    // Values no sweep has: the window's own stay.
    QTest::newRow("edited by hand, badly") << false
                                           << QStringLiteral("step_uA: -1\nsamples: many\nsettle_ms: -5\n"
                                                             "on_latch: explode\nback: perhaps\nfrom_uA: nan");
}

// Opens a file whose parameter lines are either good or nonsense. Both files must open; the good
// one brings its settings with it, the other leaves the window's as they were.
void LabSweepTest::openedFileShowsItsOwnSettings()
{
    QFETCH(bool, fromSweepFile);
    QFETCH(QString, comments);

    SweepWindow window(nullptr, 0, {});
    // Read before open(), which may replace them.
    const BiasSweep::Settings defaults = window.settings();
    BiasSweep::Settings written = defaults;
    // The points in the file lie at 0 and 21 uA, so a range of -2.5 to 31.75 uA can only come from
    // the parameter lines.
    written.fromUa = -2.5;
    written.toUa = 31.75;
    written.stepUa = 0.25;
    written.settleMs = 250;
    written.samples = 12;
    written.sampleIntervalMs = 125;
    // Negated so that a value read from the file can be told from a default that was kept.
    written.back = !defaults.back;
    written.onLatch = BiasSweep::LatchPolicy::Continue;
    if (fromSweepFile)
        comments = SweepFile::parameterText(written, QStringLiteral("127.0.0.1:9876"), sspdAddress,
                                            QDateTime::currentDateTimeUtc(), 0.0);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("sweep.csv"), comments);
    QString error;
    QVERIFY2(window.open(path, error), qPrintable(error));
    const BiasSweep::Settings shown = window.settings();
    const BiasSweep::Settings expected = fromSweepFile ? written : defaults;
    QCOMPARE(shown.fromUa, expected.fromUa);
    QCOMPARE(shown.toUa, expected.toUa);
    QCOMPARE(shown.stepUa, expected.stepUa);
    QCOMPARE(shown.settleMs, expected.settleMs);
    QCOMPARE(shown.samples, expected.samples);
    QCOMPARE(shown.sampleIntervalMs, expected.sampleIntervalMs);
    QCOMPARE(shown.back, expected.back);
    QCOMPARE(shown.onLatch, expected.onLatch);
    // The form has to show the same step that settings() reports.
    QCOMPARE(window.findChild<QDoubleSpinBox *>(QStringLiteral("sbStep"))->value(), expected.stepUa);
}

// Lays three files over a shown sweep, each named from a different source: module number and
// start, first point alone, and identifier with start. The file already shown may be an overlay as
// well.
void LabSweepTest::overlaysAreLabelledAndCanGo()
{
    QTemporaryDir dir;
    const QString mine = writeFile(dir, QStringLiteral("mine.csv"),
                                   QStringLiteral("bias sweep of module 3 on the unit at 127.0.0.1:9876\n"
                                                  "started: 2026-12-20T21:05:00.000Z\nmodule_id: 5a5253494d0700000003"));
    const QString zrctls = writeFile(dir, QStringLiteral("zrctl.csv"),
                                     QStringLiteral("bias sweep of module 4 on the unit at 127.0.0.1:9876\n"
                                                    "started: 2026-12-21T08:30:00.000Z"));
    const QString bare = writeFile(dir, QStringLiteral("bare.csv"), QString());
    const QString broken = writeFile(dir, QStringLiteral("broken.csv"), QString(), "timestamp_utc,point\n1,2\n");

    SweepWindow window(nullptr, 0, {});
    QString error;
    QVERIFY2(window.open(mine, error), qPrintable(error));
    // Labels carry local time to the minute. Converting here keeps the expected text right in
    // whatever time zone the test runs.
    auto local = [](const char *utc) {
        return QDateTime::fromString(QLatin1String(utc), Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    for (const QString &path : {zrctls, bare, mine})
        QVERIFY2(window.addOverlay(path, error), qPrintable(error));
    // By the identifier the file names, else by the module's number; with its start (or first point).
    const QStringList labels{QStringLiteral("module 4 %1").arg(local("2026-12-21T08:30:00Z")),
                             local("2026-12-20T21:05:01Z"),
                             QStringLiteral("5a5253494d0700000003 %1").arg(local("2026-12-20T21:05:00Z"))};
    QCOMPARE(window.overlayLabels(), labels);
    for (const char *plot : {"countsPlot", "voltagePlot"})
        for (const QString &label : labels)
            QVERIFY2(curveTitles(window, plot).contains(label), qPrintable(label));
    // The sweep shown is named the same way.
    QVERIFY(curveTitles(window, "countsPlot").contains(labels.last()));

    // A file that can't be read is not added, and the overlays already there stay.
    QVERIFY(!window.addOverlay(broken, error));
    QVERIFY2(error.contains(QStringLiteral("no column")), qPrintable(error));
    QCOMPARE(window.overlayLabels(), labels);

    // Index 1 in the order the files were added is the bare one, so the first and third labels
    // remain.
    window.removeOverlay(1);
    // The inner parentheses keep the macro from splitting the braced list at its comma.
    QCOMPARE(window.overlayLabels(), (QStringList{labels.at(0), labels.at(2)}));
    QVERIFY(!curveTitles(window, "voltagePlot").contains(labels.at(1)));
    window.clearOverlays();
    QVERIFY(window.overlayLabels().isEmpty());
    QVERIFY(!curveTitles(window, "countsPlot").contains(labels.at(0)));
    // The sweep shown stays.
    QCOMPARE(window.points().size(), 2);
}

void LabSweepTest::badFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("says");

    const QByteArray header =
        "timestamp_utc,point,direction,set_current_uA,current_uA,voltage_mV,voltage_sd_mV,counts,counts_sd,readings,state,reset\n";
    QTest::newRow("empty") << QByteArray() << "no header line";
    QTest::newRow("only parameters") << QByteArray("# step_uA: 0.5\n") << "no header line";
    QTest::newRow("a column missing") << QByteArray("timestamp_utc,point\n1,2\n") << "no column";
    // Four cells where the header names twelve.
    QTest::newRow("a row cut short") << header + "2026-12-20T21:05:01.000Z,0,up,0\n" << "line 2: 4 cells";
    QTest::newRow("not a number") << header + "2026-12-20T21:05:01.000Z,0,up,zero,0,0,0,0,0,5,superconducting,no\n"
                                  << "line 2 is not a point";
    QTest::newRow("nan") << header + "2026-12-20T21:05:01.000Z,0,up,0,0,nan,0,0,0,5,superconducting,no\n"
                         << "line 2 is not a point";
    QTest::newRow("a state no detector has") << header + "2026-12-20T21:05:01.000Z,0,up,0,0,0,0,0,0,5,boiling,no\n"
                                             << "line 2 is not a point";
    // The length is given because the bytes include NULs, at which a plain C string would end.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "no column";
}

void LabSweepTest::badFilesAreRefused()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.csv"));
    QFile file(path);
    // Opened without the Text flag so that the bytes arrive unchanged on platforms that translate
    // line ends.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    SweepWindow window(nullptr, 0, {});
    QString error;
    QVERIFY(!window.open(path, error));
    // open() must name the file first and then the reason; for an overlay only the reason is
    // checked.
    QVERIFY2(error.startsWith(path) && error.contains(says), qPrintable(error));
    QVERIFY(!window.addOverlay(path, error));
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY(window.points().isEmpty() && window.overlayLabels().isEmpty());
}

void LabSweepTest::savingProposesTheModuleAndTime()
{
    LabUnit lab;
    START_LAB(lab.start());
    SweepWindow *window = openedSweep(lab);
    QVERIFY(window);
    window->setSettings(quickSweep(window));
    QCOMPARE(sweepAndWait(window), BiasSweep::Result::Done);
    const QDateTime started = window->points().first().timeUtc.toLocalTime();
    // Save CSV… asks with the name proposed, and writes where the user says.
    window->findChild<QPushButton *>(QStringLiteral("pbSaveCsv"))->click();
    auto *dialog = window->findChild<QFileDialog *>(QStringLiteral("saveFileDialog"));
    // click() has to return while the dialog is still open, or the test couldn't reach it here.
    QVERIFY(dialog && dialog->isVisible());
    // value(0) gives an empty string if nothing is selected, so the comparison below fails instead
    // of reading past the list.
    const QString name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
    // The minute the sweep started, or the next when it started at its very end.
    QVERIFY2(name == QStringLiteral("sspd3-%1.csv").arg(started.toString(QStringLiteral("yyyyMMdd-HHmm")))
                 || name == QStringLiteral("sspd3-%1.csv").arg(started.addSecs(-60).toString(QStringLiteral("yyyyMMdd-HHmm"))),
             qPrintable(name));
    QTemporaryDir dir;
    // Given without a suffix; the file is looked for below as mine.csv, so saving must add it.
    const QString saved = dir.filePath(QStringLiteral("mine"));
    dialog->selectFile(saved);
    // QFileDialog makes accept() protected, but it is still a slot and can be invoked by name.
    QMetaObject::invokeMethod(dialog, "accept");
    // Waits until the dialog is deleted. The picture's dialog has the same object name, and the
    // search below could otherwise find this one.
    QTRY_VERIFY(window->findChildren<QFileDialog *>().isEmpty());
    SweepFileReader::Contents contents;
    QString error;
    QVERIFY2(SweepFileReader::read(saved + QStringLiteral(".csv"), contents, error), qPrintable(error));
    QCOMPARE(contents.points.size(), window->points().size());
    // The next dialog starts in the folder saved to.
    window->findChild<QPushButton *>(QStringLiteral("pbSaveImage"))->click();
    dialog = window->findChild<QFileDialog *>(QStringLiteral("saveFileDialog"));
    QVERIFY(dialog);
    QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).absolutePath(), QFileInfo(saved).absolutePath());
    // Closes the second dialog without writing a picture.
    dialog->reject();

    // A file shown: its module and its start.
    const QString path = writeFile(dir, QStringLiteral("old.csv"),
                                   QStringLiteral("bias sweep of module 7 on the unit at 127.0.0.1:9876\n"
                                                  "started: 2026-12-20T21:05:00.000Z"));
    QVERIFY2(window->open(path, error), qPrintable(error));
    // Shows that the name follows the file and not the unit: the window belongs to module 3, but
    // the file's comment says module 7, so sspd7 is proposed, with the start in local time.
    const QString stamp = QDateTime(QDate(2026, 12, 20), QTime(21, 5), Qt::UTC).toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    QCOMPARE(window->proposedFileName(QStringLiteral(".png")), QStringLiteral("sspd7-%1.png").arg(stamp));
}

// Supplies main() with the application object that widgets need. The moc file is included because
// the test class is declared in this source file.
QTEST_MAIN(LabSweepTest)
#include "tst_labsweep.moc"
