/*
 * Checks what CsvWriter leaves on disk, in a named pipe and in /dev/full, reading the destination
 * back while the writer is still open. A regular file is held back until its first row or close(),
 * so the tests drive open, comment, header, row and close in differing orders and look at the
 * directory after each sequence. Pipes and devices get each line at once instead. Failures are
 * judged by the returned bool together with the error text, from open's argument or from
 * errorText().
 */
#include "measure/CsvWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class CsvWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void neverReplacesWithoutForce();
    void fileAppearsWithItsFirstRow_data();
    void fileAppearsWithItsFirstRow();
    void everyLineIsOnDiskAtOnce();
    void pipeWrittenInPlace();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void cellsAreQuoted_data();
    void cellsAreQuoted();
    void timestampsAreIsoUtc();
};

namespace {

// A file that cannot be opened gives a marker instead of an empty array, so a missing file never
// compares equal to an empty one.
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
        // The inner scope closes the file, which flushes QFile's buffer, so the bytes are on disk
        // before the writer looks.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    CsvWriter writer;
    QString error;
    QVERIFY(!writer.open(path, false, error));
    QVERIFY2(error.contains(QStringLiteral("exists already; give --force")), qPrintable(error));
    // After a refused open the writer has no destination: a row must fail too, and must not touch
    // the file.
    QVERIFY(!writer.row({QStringLiteral("x")}));
    QCOMPARE(contents(path), QByteArray("precious\n"));

    // The same writer can be opened again after a failure. With force the old content is replaced
    // as a whole, not appended to.
    QVERIFY2(writer.open(path, true, error), qPrintable(error));
    QVERIFY(writer.row({QStringLiteral("new")}));
    QCOMPARE(contents(path), QByteArray("new\n"));

    QVERIFY(!writer.open(dir.filePath(QStringLiteral("no/such/dir/x.csv")), false, error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot write")), qPrintable(error));

    // Another program makes the file after the check, before the first row: kept too.
    const QString later = dir.filePath(QStringLiteral("later.csv"));
    // No file is there yet, so open succeeds without force. The header is only held back, which
    // leaves the first row to find out that the path has been taken meanwhile.
    QVERIFY(writer.open(later, false, error));
    QVERIFY(writer.header({QStringLiteral("x")}));
    {
        QFile f(later);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("theirs\n");
    }
    QVERIFY(!writer.row({QStringLiteral("1")}));
    QVERIFY2(writer.errorText().contains(QStringLiteral("exists already")), qPrintable(writer.errorText()));
    QCOMPARE(contents(later), QByteArray("theirs\n"));
}

void CsvWriterTest::fileAppearsWithItsFirstRow_data()
{
    QTest::addColumn<bool>("oldFile");
    // c: a comment, h: the header, r: a row, x: close()
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QByteArray>("onDisk"); // empty: no file
    const QByteArray old("old\n");
    // The letters are run in order on one writer. In "chr" the comment gives "# a", the header
    // "x,y" and the row "1,2", and all three lines show up together at the r.
    QTest::newRow("comment and header wait for the first row") << false << "ch" << QByteArray();
    QTest::newRow("the first row brings them") << false << "chr" << QByteArray("# a\nx,y\n1,2\n");
    QTest::newRow("an old file stays until the first row") << true << "ch" << old;
    QTest::newRow("an old file is replaced by the first row") << true << "chr" << QByteArray("# a\nx,y\n1,2\n");
    QTest::newRow("closed without a row: what it holds") << false << "chx" << QByteArray("# a\nx,y\n");
    QTest::newRow("closed after its rows") << false << "chrrx" << QByteArray("# a\nx,y\n1,2\n1,2\n");
    // close() counts as success even with nothing to write, and then it neither creates an empty
    // file nor clears an old one.
    QTest::newRow("closed with nothing written: no file") << false << "x" << QByteArray();
    QTest::newRow("closed with nothing written: the old file stays") << true << "x" << old;
}

void CsvWriterTest::fileAppearsWithItsFirstRow()
{
    QFETCH(bool, oldFile);
    QFETCH(QString, steps);
    QFETCH(QByteArray, onDisk);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    if (oldFile) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old\n");
    }
    {
        CsvWriter writer;
        QString error;
        // Force is given in every case, because the cases with an old file could not be opened
        // otherwise.
        QVERIFY2(writer.open(path, true, error), qPrintable(error));
        for (const QChar step : steps) {
            // Each letter other than c, h and r ends up at close().
            const bool ok = step == QLatin1Char('c')   ? writer.comment(QStringLiteral("a"))
                            : step == QLatin1Char('h') ? writer.header({QStringLiteral("x"), QStringLiteral("y")})
                            : step == QLatin1Char('r') ? writer.row({QStringLiteral("1"), QStringLiteral("2")})
                                                       : writer.close();
            QVERIFY2(ok, qPrintable(writer.errorText()));
        }
        // Still open: what a reader sees now.
        QCOMPARE(QFile::exists(path), !onDisk.isEmpty());
        // The content is compared only where a file is expected; for the other cases its absence
        // was the whole check.
        if (!onDisk.isEmpty())
            QCOMPARE(contents(path), onDisk);
    }
    // Gone with the writer: the temporary file of one that never had a row.
    const QStringList expected = onDisk.isEmpty() ? QStringList() : QStringList{QStringLiteral("log.csv")};
    // Destroying the writer is not the same as close(): "ch" leaves nothing behind, while "chx"
    // leaves the file. Hidden entries are listed as well, so a leftover temporary file with a
    // leading dot would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
}

void CsvWriterTest::everyLineIsOnDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sweep.csv"));
    CsvWriter writer;
    QString error;
    QVERIFY(writer.open(path, false, error));
    // A line break inside a comment must not let the rest pass for data: each of the two lines
    // gets its own "# ".
    QVERIFY(writer.comment(QStringLiteral("from_uA: 0\nto_uA: 25")));
    QVERIFY(writer.row({QStringLiteral("a"), QStringLiteral("b")}));
    // Still open: another reader sees every line already.
    QCOMPARE(contents(path), QByteArray("# from_uA: 0\n# to_uA: 25\na,b\n"));
    // Once the first row has put the file in place, later rows and comments go straight to it, in
    // the order of the calls.
    QVERIFY(writer.row({QStringLiteral("c"), QStringLiteral("d")}));
    QVERIFY(writer.comment(QStringLiteral("result: done")));
    QCOMPARE(contents(path), QByteArray("# from_uA: 0\n# to_uA: 25\na,b\nc,d\n# result: done\n"));
}

namespace {

// A named pipe in dir with a reader on it, so that opening it for writing does not wait.
struct Pipe
{
    QString path;
    // Stays -1 when the pipe could not be made or opened; the tests check for that before they go
    // on.
    int reader = -1;

    explicit Pipe(const QTemporaryDir &dir) : path(dir.filePath(QStringLiteral("pipe")))
    {
        // Without O_NONBLOCK, opening the read end would wait for a writer, which this same thread
        // opens only later.
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    }
    ~Pipe() { closeReader(); }
    void closeReader()
    {
        // The exchange marks the reader as closed, so the destructor does not close the same
        // number again after a test has called closeReader().
        if (reader >= 0)
            ::close(std::exchange(reader, -1));
    }
    QByteArray read() const
    {
        // Takes out up to 4096 bytes that are waiting, so the next call sees only what was written
        // since. An empty pipe, a closed one and an error all give an empty array.
        QByteArray got(4096, '\0');
        const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
        return n > 0 ? got.left(int(n)) : QByteArray();
    }
};

} // namespace

// A pipe (or a device) is written in place from the first line: replacing
// it through a temporary file would leave a plain file where it was.
void CsvWriterTest::pipeWrittenInPlace()
{
    QTemporaryDir dir;
    Pipe pipe(dir);
    QVERIFY(pipe.reader >= 0);
    CsvWriter writer;
    QString error;
    // An existing pipe counts as an existing file: without force it is refused like any other.
    QVERIFY(!writer.open(pipe.path, false, error));
    QVERIFY2(writer.open(pipe.path, true, error), qPrintable(error));
    QVERIFY(writer.comment(QStringLiteral("a")));
    QVERIFY(writer.header({QStringLiteral("x")}));
    // No row has been written yet, but both lines have arrived: nothing is held back for a pipe.
    QCOMPARE(pipe.read(), QByteArray("# a\nx\n"));
    QVERIFY(writer.row({QStringLiteral("1")}));
    QCOMPARE(pipe.read(), QByteArray("1\n"));
    QVERIFY(QFileInfo(pipe.path).exists() && !QFileInfo(pipe.path).isFile());
    // QDir::System is what makes the listing include a pipe. The single entry also shows that no
    // temporary file was put beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{QStringLiteral("pipe")});
}

void CsvWriterTest::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("asStream");
    QTest::addColumn<QString>("reason");
    // The reasons are the system's own texts for ENOSPC and EPIPE. The word "pipe" is swapped for
    // the real path in the test, since that lies in a temporary directory known only at run time.
    QTest::newRow("a full device") << "/dev/full" << false << "No space left on device";
    QTest::newRow("a full standard output") << "/dev/full" << true << "No space left on device";
    QTest::newRow("a pipe whose reader went away") << "pipe" << false << "Broken pipe";
    QTest::newRow("standard output into such a pipe") << "pipe" << true << "Broken pipe";
}

// A write that does not get through is a failure with its reason, also a
// broken pipe: with SIGPIPE ignored, as zrctl ignores it, the program goes
// on to say so and end by itself.
void CsvWriterTest::failedWriteIsReported()
{
    QFETCH(QString, destination);
    QFETCH(bool, asStream);
    QFETCH(QString, reason);
    QVERIFY2(QFileInfo(QStringLiteral("/dev/full")).exists(), "this test needs /dev/full");
    QTemporaryDir dir;
    Pipe pipe(dir);
    QVERIFY(pipe.reader >= 0);
    const QString path = destination == QLatin1String("pipe") ? pipe.path : destination;
    // Both results are carried out of the scope below and checked after the signal handler is
    // restored: a failing QVERIFY returns at once and would leave SIGPIPE ignored for the tests
    // that follow.
    bool written = true;
    QString why;
    // Until the files are closed: closing one tries its last bytes again.
    const auto ignored = ::signal(SIGPIPE, SIG_IGN);
    {
        CsvWriter writer;
        QFile device(path);
        QTextStream stream(&device);
        QString error;
        if (asStream && device.open(QIODevice::WriteOnly))
            writer.attach(stream);
        else if (!asStream)
            writer.open(path, true, error);
        // The reader leaves only after the write end is open, as opening a pipe that has no reader
        // would wait or fail. From here on each write to it gives EPIPE.
        pipe.closeReader();
        // Either call may be the one that fails; if the comment does, the row is not tried and the
        // reason is the comment's.
        written = writer.comment(QStringLiteral("a")) && writer.row({QStringLiteral("1")});
        why = writer.errorText();
    }
    ::signal(SIGPIPE, ignored);
    QVERIFY(!written);
    QVERIFY2(why.contains(reason), qPrintable(why));
}

void CsvWriterTest::cellsAreQuoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "12.5" << "12.5";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    // Quotes inside a cell are doubled and the whole cell is wrapped in another pair, so a reader
    // can tell them from the closing one.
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
    // 14:00 at two hours ahead of UTC is 12:00 UTC. The 125 ms must survive the conversion, and
    // the fixed offset keeps the result independent of the machine's time zone.
    const QDateTime local(QDate(2024, 5, 1), QTime(14, 0, 0, 125), Qt::OffsetFromUTC, 2 * 3600);
    QCOMPARE(CsvWriter::timestamp(local), QStringLiteral("2024-05-01T12:00:00.125Z"));
    QCOMPARE(CsvWriter::column(QStringLiteral("voltage"), QStringLiteral("mV")), QStringLiteral("voltage_mV"));
}

QTEST_GUILESS_MAIN(CsvWriterTest)
#include "tst_csvwriter.moc"
