/*
 * Tests the path a measured value takes from storage to a plot: SampleRing holds the newest
 * samples of one quantity, History keeps such samples under a name for each quantity, and
 * MinMaxDecimation thins a time span to at most two points per column. The ring tests check order,
 * times and memory. The decimation tests recompute each column's extremes independently and
 * compare. The last test ties the parts together by requiring History::decimated to match
 * decimating a copied span.
 */
#include "measure/History.h"
#include "measure/MinMaxDecimation.h"
#include "measure/SampleRing.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using Samples = QVector<HistorySample>;

// A quiet signal with a spike and a dip: one sample a millisecond.
Samples spiky(int count, int spikeAt, int dipAt)
{
    // The sine stays within ±1, so the 100 and -100 are sure to be extremes of their columns. An
    // index outside 0 to count - 1 simply leaves its mark out, and if both are equal the dip wins.
    Samples s;
    for (int i = 0; i < count; ++i) {
        double v = std::sin(i * 0.01);
        if (i == spikeAt)
            v = 100.0;
        if (i == dipAt)
            v = -100.0;
        s.append({1000 + i, v});
    }
    return s;
}

} // namespace

class HistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void ringKeepsTheNewestInOrder_data();
    void ringKeepsTheNewestInOrder();
    void ringSurvivesTimesBeyondItsOffsetRange();
    void betweenSelectsInclusiveSpan();
    void historyBoundIsStated();
    void decimationKeepsExtremes_data();
    void decimationKeepsExtremes();
    void decimationEdges();
    void decimationReadsTheRingInPlace_data();
    void decimationReadsTheRingInPlace();
};

void HistoryTest::ringKeepsTheNewestInOrder_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::newRow("not full") << 10 << 7;
    QTest::newRow("exactly full") << 10 << 10;
    QTest::newRow("wrapped once") << 10 << 13;
    QTest::newRow("wrapped many times") << 7 << 100;
}

void HistoryTest::ringKeepsTheNewestInOrder()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    SampleRing ring(capacity);
    // The start time is far beyond 32 bits and the step is 500 ms, so a time cut short in storage
    // would show when it is read back.
    for (int i = 0; i < appended; ++i)
        ring.append(1'700'000'000'000LL + 500 * i, i * 0.5);
    const int kept = std::min(capacity, appended);
    QCOMPARE(ring.size(), kept);
    QVERIFY(ring.memoryBytes() <= qint64(capacity) * SampleRing::bytesPerSample);
    // Index 0 is the oldest sample kept. With capacity 10 and 13 appended, first is 3, so at(0)
    // must give the start plus 1500 ms and the value 1.5.
    const int first = appended - kept;
    for (int i = 0; i < kept; ++i) {
        QCOMPARE(ring.at(i).timeMs, 1'700'000'000'000LL + 500 * (first + i));
        QCOMPARE(ring.at(i).value, (first + i) * 0.5);
    }
}

void HistoryTest::ringSurvivesTimesBeyondItsOffsetRange()
{
    // Samples 30 days apart: the base moves, nothing older than 49 days is kept
    // alongside the newest, and what is kept keeps its time.
    constexpr qint64 day = 24LL * 3600 * 1000;
    // The capacity of 8 is never reached by five samples, so those lost are lost through age
    // alone. With the newest at day 120, day 90 is kept and day 60 is too old.
    SampleRing ring(8);
    for (int i = 0; i < 5; ++i)
        ring.append(i * 30 * day, i);
    QCOMPARE(ring.size(), 2);
    QCOMPARE(ring.at(0).timeMs, 3 * 30 * day);
    QCOMPARE(ring.at(1).timeMs, 4 * 30 * day);

    // A clock that stepped back is held at the newest time: the ring stays ordered.
    ring.append(0, 9.0);
    QCOMPARE(ring.at(2).timeMs, 4 * 30 * day);
    // Only the time is held; the late sample itself is stored with its own value.
    QCOMPARE(ring.at(2).value, 9.0);
}

void HistoryTest::betweenSelectsInclusiveSpan()
{
    // Eight samples into five places leave the times 300 to 700. The span 400 to 600 therefore
    // lies inside what is kept, and 0 to 250 wholly before it.
    History history(5);
    for (int i = 0; i < 8; ++i)
        history.append(QStringLiteral("m3_voltage"), i * 100, i);
    const Samples s = history.samples(QStringLiteral("m3_voltage"), 400, 600);
    QCOMPARE(s, (Samples{{400, 4}, {500, 5}, {600, 6}}));
    QCOMPARE(history.samples(QStringLiteral("m3_voltage"), 0, 250), Samples{}); // overwritten
    QCOMPARE(history.samples(QStringLiteral("unknown")), Samples{});
}

void HistoryTest::historyBoundIsStated()
{
    // 172800 is 24 h of 3600 s at two samples a second.
    QCOMPARE(History::defaultCapacity, 172800);
    // 16 SSPD modules, three quantities each, 24 h at 2 Hz.
    QCOMPARE(History::boundBytes(48), qint64(48) * 172800 * 8);
    // Five times more samples than fit: memory must stay within the bound for one quantity,
    // however many are appended.
    History history(1000);
    for (int i = 0; i < 5000; ++i)
        history.append(QStringLiteral("q"), i, i);
    QVERIFY(history.memoryBytes() <= History::boundBytes(1, 1000));
}

void HistoryTest::decimationKeepsExtremes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("spikeAt");
    QTest::addColumn<int>("dipAt");
    QTest::newRow("many samples per column") << 100000 << 300 << 12345 << 54321;
    // Each column covers 1000 samples here, so 500 and 501 both fall into the first one, which has
    // to return both.
    QTest::newRow("spike and dip in one column") << 10000 << 10 << 500 << 501;
    QTest::newRow("at the span's ends") << 5000 << 7 << 0 << 4999;
    // No column gets more than one sample, so each sample comes back once and most columns stay
    // empty.
    QTest::newRow("fewer samples than columns") << 50 << 800 << 10 << 20;
}

void HistoryTest::decimationKeepsExtremes()
{
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, spikeAt);
    QFETCH(int, dipAt);
    const Samples samples = spiky(count, spikeAt, dipAt);
    // The span ends exactly on the last sample. The column formula below divides by to - from + 1
    // to keep that sample in range: with 5000 samples and 7 columns, 4999 * 7 / 5000 gives column
    // 6, while dividing by 4999 would give 7, past the end.
    const qint64 from = samples.first().timeMs;
    const qint64 to = samples.last().timeMs;
    const Samples points = MinMaxDecimation::decimate(samples, from, to, columns);

    QVERIFY(points.contains(samples.at(spikeAt)));
    QVERIFY(points.contains(samples.at(dipAt)));
    QVERIFY(points.size() <= 2 * columns);
    QVERIFY(points.size() <= samples.size());
    // Every column's extremes survive, in time order, and nothing else.
    const auto columnOf = [&](qint64 t) { return int(double(t - from) * columns / double(to - from + 1)); };
    // A column without samples keeps lowest at plus and highest at minus infinity, and the last
    // loop recognises it by lowest being above highest.
    QVector<double> lowest(columns, std::numeric_limits<double>::infinity());
    QVector<double> highest(columns, -std::numeric_limits<double>::infinity());
    for (const HistorySample &s : samples) {
        lowest[columnOf(s.timeMs)] = std::min(lowest[columnOf(s.timeMs)], s.value);
        highest[columnOf(s.timeMs)] = std::max(highest[columnOf(s.timeMs)], s.value);
    }
    QVector<int> perColumn(columns, 0);
    for (int i = 0; i < points.size(); ++i) {
        // Strictly rising times also rule out the same sample being returned twice, as both
        // minimum and maximum.
        if (i > 0)
            QVERIFY(points.at(i - 1).timeMs < points.at(i).timeMs);
        const int c = columnOf(points.at(i).timeMs);
        QVERIFY(++perColumn[c] <= 2);
        QVERIFY(points.at(i).value == lowest[c] || points.at(i).value == highest[c]);
    }
    // An empty column gives no point, one whose values are all equal gives one, and any other
    // gives exactly two.
    for (int c = 0; c < columns; ++c) {
        const bool any = lowest[c] <= highest[c];
        QCOMPARE(perColumn[c] > 0, any);
        QCOMPARE(perColumn[c] == 2, any && lowest[c] != highest[c]);
    }
}

void HistoryTest::decimationEdges()
{
    const Samples s{{0, 1}, {10, std::numeric_limits<double>::quiet_NaN()}, {20, 3}, {30, 2}};
    // No columns, or a span that ends before it starts, gives an empty result.
    QCOMPARE(MinMaxDecimation::decimate(s, 0, 30, 0), Samples{});
    QCOMPARE(MinMaxDecimation::decimate(s, 30, 0, 4), Samples{});
    // Outside the span and not finite: left out.
    QCOMPARE(MinMaxDecimation::decimate(s, 5, 25, 1), (Samples{{20, 3}}));
    // One column: its minimum and maximum, in the order they came.
    QCOMPARE(MinMaxDecimation::decimate(s, 0, 30, 1), (Samples{{0, 1}, {20, 3}}));
}

void HistoryTest::decimationReadsTheRingInPlace_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("fromIndex"); // of the appended samples
    QTest::addColumn<int>("toIndex");
    QTest::addColumn<int>("columns");
    QTest::newRow("not full, all of it") << 5000 << 3000 << 0 << 2999 << 100;
    // The silence leaves out the indexes 701 to 819 and 1701 to 1819, so 2262 samples are stored
    // and the oldest of the 1000 kept is index 1381. The span from 1600 lies wholly within them.
    QTest::newRow("wrapped, the span across the wrap") << 1000 << 2500 << 1600 << 2400 << 37;
    QTest::newRow("span from before the oldest to past the newest") << 1000 << 2500 << 0 << 4000 << 64;
    QTest::newRow("one column") << 1000 << 1700 << 800 << 1600 << 1;
    // With 100 samples the spike and dip indexes are negative, so this case is a plain sine.
    QTest::newRow("more columns than samples") << 64 << 100 << 40 << 99 << 500;
}

void HistoryTest::decimationReadsTheRingInPlace()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    QFETCH(int, fromIndex);
    QFETCH(int, toIndex);
    QFETCH(int, columns);
    // Every 500 ms, with a spike, a dip and a silence of a minute.
    const Samples all = spiky(appended, appended - 300, appended - 200);
    History history(capacity);
    for (const HistorySample &s : all) {
        // Drops the 119 samples strictly between 700 and 820 of each thousand, a gap of 120 steps
        // of 500 ms.
        if (s.timeMs % 1000 > 700 && s.timeMs % 1000 < 820)
            continue;
        // Subtracting 1000 gives back the sample's index, which is what fromIndex and toIndex
        // count, dropped samples included.
        history.append(QStringLiteral("q"), 1'700'000'000'000LL + 500 * (s.timeMs - 1000), s.value);
    }
    const qint64 from = 1'700'000'000'000LL + 500LL * fromIndex;
    const qint64 to = 1'700'000'000'000LL + 500LL * toIndex;
    const Samples copied = MinMaxDecimation::decimate(history.samples(QStringLiteral("q"), from, to), from, to, columns);
    // Two empty results would compare equal and prove nothing.
    QVERIFY(!copied.isEmpty());
    QCOMPARE(history.decimated(QStringLiteral("q"), from, to, columns), copied);
    QCOMPARE(history.decimated(QStringLiteral("unknown"), from, to, columns), Samples{});
}

QTEST_GUILESS_MAIN(HistoryTest)
#include "tst_history.moc"
