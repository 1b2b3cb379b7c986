#ifndef LOGROWS_H
#define LOGROWS_H

#include "measure/CommutatorSettle.h"
#include "modulelist/ModuleKind.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QTimer;
class UnitLink;
class UnitReply;

// The rows of a log, made on the link's replies and a timer: one row per
// interval, each module asked once for its data record per row. Modules
// never wait for each other: a row is written once every module in it has
// answered (or failed), or once the next row is due and some module is
// free to be asked for it. A module that has not answered by then gets
// empty cells in this row and is not asked again until its request has
// ended; an answer that comes after its row was written is dropped, so a
// row holds only readings that answer its own requests. When no module is
// free (a log of one slow module), the row waits for its answer and the
// next one starts anew from then, as a round that was slow.
//
// A temperature module whose commutator is off, or was switched on just now
// and still settles, measures nothing: its temperature and pressure cells
// stay empty (it reads 0 K and 0 mbar, or what the settling sensor gives).
//
// A row's time is its first request's time: when the first of its requests
// left, which is its first module's unless that module's queue held the
// request back (a late answer with its code still expected); while the unit
// is away nothing leaves, and the row takes the time it was opened.
class LogRows : public QObject
{
    Q_OBJECT
public:
    // A module of the log: named by its listed number, reached at its bus address.
    struct Module
    {
        int number = 0;
        quint8 address = 0;
        ModuleKind kind = ModuleKind::Unknown;
    };

    LogRows(UnitLink &link, const QVector<Module> &modules, int intervalMs, QObject *parent = nullptr);

    void start();
    // No row is opened after this; the open one is still finished and
    // written. finished() follows.
    void stop();
    bool isStopping() const { return stopping; }

signals:
    // The cells of every module in turn (its quantities' texts; empty
    // where the module gave none), without the time.
    void rowReady(const QDateTime &timeUtc, const QStringList &cells);
    // Why a module's cells in the row about to be written are empty.
    void readFailed(const QString &message);
    void finished();

private:
    struct State
    {
        UnitReply *pending = nullptr; // valid until its finished()
        int row = 0;                  // the row it was asked for
        bool inRow = false;           // asked for the open row
        bool done = false;            // its read for the open row has ended
        QDateTime sentAt;
        QStringList cells;
        QString failure;
    };

    bool anyFree() const;
    // anew: the grid starts from now (after a slow round).
    void openRow(bool anew);
    void readEnded(int index, UnitReply *reply);
    void tick();
    // atDue: the next row's time has just come.
    void maybeClose(bool atDue);
    void closeRow(bool atDue);
    void end();

    UnitLink &link;
    QVector<Module> modules;
    QVector<State> states;
    int intervalMs;
    QTimer *timer;
    QElapsedTimer clock;
    qint64 nextDueMs = 0;
    int row = 0;
    bool rowOpen = false;
    bool overdue = false;
    bool openWhenFree = false;
    bool stopping = false;
    bool ended = false;
    int waiting = 0;
    QDateTime openedAt;
    CommutatorSettle commutators;
};

#endif // LOGROWS_H
