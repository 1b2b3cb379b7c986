#ifndef BENCHTABLE_H
#define BENCHTABLE_H

#include <QString>
#include <QStringList>
#include <QVector>

// The result table: one row per measure, printed as a Markdown table so that
// a run can be pasted into notes as it is.
class BenchTable
{
public:
    enum class Verdict { Pass, Miss, None };

    struct Row
    {
        QString measure;
        QString figure;
        QString comparison;
        QString ratio;
        QString target;
        Verdict verdict = Verdict::None;
    };

    void addRow(const Row &row) { rows.append(row); }
    // A line printed under the table: how a figure was taken.
    void addNote(const QString &note) { notes.append(note); }
    bool isEmpty() const { return rows.isEmpty(); }
    int missCount() const;

    QString toText() const;

    static Verdict verdictOf(bool met) { return met ? Verdict::Pass : Verdict::Miss; }

private:
    QVector<Row> rows;
    QStringList notes;
};

#endif // BENCHTABLE_H
