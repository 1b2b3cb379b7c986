#include "measure/CsvWriter.h"

#include <QTemporaryDir>
#include <QtTest>

class CsvWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void neverReplacesWithoutForce();
    void everyLineIsOnDiskAtOnce();
    void cellsAreQuoted_data();
    void cellsAreQuoted();
    void timestampsAreIsoUtc();
};

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

void CsvWriterTest::neverReplacesWithoutForce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    CsvWriter writer;
    QString error;
    QVERIFY(!writer.open(path, false, error));
    QVERIFY2(error.contains(QStringLiteral("--force")), qPrintable(error));
    QVERIFY(!writer.row({QStringLiteral("x")}));
    QCOMPARE(contents(path), QByteArray("precious\n"));

    QVERIFY2(writer.open(path, true, error), qPrintable(error));
    QVERIFY(writer.row({QStringLiteral("new")}));
    QCOMPARE(contents(path), QByteArray("new\n"));

    QVERIFY(!writer.open(dir.filePath(QStringLiteral("no/such/dir/x.csv")), false, error));
    QVERIFY(error.startsWith(QStringLiteral("cannot create")));
}

void CsvWriterTest::everyLineIsOnDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sweep.csv"));
    CsvWriter writer;
    QString error;
    QVERIFY(writer.open(path, false, error));
    QVERIFY(writer.comment(QStringLiteral("from_uA: 0\nto_uA: 25")));
    QVERIFY(writer.row({QStringLiteral("a"), QStringLiteral("b")}));
    // Still open: another reader sees every line already.
    QCOMPARE(contents(path), QByteArray("# from_uA: 0\n# to_uA: 25\na,b\n"));
}

void CsvWriterTest::cellsAreQuoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "12.5" << "12.5";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line end") << "two\nlines" << "\"two\nlines\"";
}

void CsvWriterTest::cellsAreQuoted()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(CsvWriter::cell(text), cell);
}

void CsvWriterTest::timestampsAreIsoUtc()
{
    const QDateTime local(QDate(2024, 5, 1), QTime(14, 0, 0, 125), Qt::OffsetFromUTC, 2 * 3600);
    QCOMPARE(CsvWriter::timestamp(local), QStringLiteral("2024-05-01T12:00:00.125Z"));
    QCOMPARE(CsvWriter::column(QStringLiteral("voltage"), QStringLiteral("mV")), QStringLiteral("voltage_mV"));
}

QTEST_GUILESS_MAIN(CsvWriterTest)
#include "tst_csvwriter.moc"
