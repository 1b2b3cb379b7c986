#include "LogRows.h"

#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/ModuleReading.h"
#include "measure/UnitLink.h"
#include "zrctl/ModuleRequest.h"

#include <QTimer>

#include <algorithm>

namespace {

const QString dataRequest = QStringLiteral("data request");
// Both kinds read their data record with this code.
constexpr quint8 dataCode = cZr7SdM0Driver::codeData;

// What the module did not measure (its commutator off or settling) has no
// text, so its cells stay empty; the sensor voltages and the commutator's
// state are what it read.
QStringList temperatureCells(const ZR7TDM0V1_Data_t &record, bool settling)
{
    QStringList cells;
    for (const ModuleReading::Quantity &q : ModuleReading::ofTemperature(record, settling))
        cells << q.text;
    return cells;
}

int recordSize(ModuleKind kind)
{
    return kind == ModuleKind::Sspd ? int(sizeof(ZR7SDM0V1_Data_t)) : int(sizeof(ZR7TDM0V1_Data_t));
}

} // namespace

LogRows::LogRows(UnitLink &link, const QVector<Module> &modules, int intervalMs, QObject *parent)
    : QObject(parent), link(link), modules(modules), states(modules.size()), intervalMs(intervalMs),
      timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &LogRows::tick);
}

void LogRows::start()
{
    clock.start();
    nextDueMs = 0;
    openRow(false);
}

void LogRows::stop()
{
    stopping = true;
    if (!rowOpen)
        end();
}

bool LogRows::anyFree() const
{
    return std::any_of(states.cbegin(), states.cend(), [](const State &s) { return !s.pending; });
}

void LogRows::openRow(bool anew)
{
    if (stopping) {
        end();
        return;
    }
    // Only the modules still asked for an earlier row: the row waits until
    // one of them is free rather than being a row of nothing.
    if (!anyFree()) {
        openWhenFree = true;
        return;
    }
    openWhenFree = false;
    rowOpen = true;
    overdue = false;
    ++row;
    openedAt = QDateTime::currentDateTimeUtc();
    const qint64 now = clock.elapsed();
    // Rows keep to the interval's grid; after a slow round the grid starts anew.
    if (anew)
        nextDueMs = now;
    nextDueMs += intervalMs;
    timer->start(int(std::max<qint64>(0, nextDueMs - now)));
    waiting = 0;
    for (int i = 0; i < modules.size(); ++i) {
        State &state = states[i];
        state.cells.clear();
        state.sentAt = QDateTime();
        state.failure.clear();
        state.done = false;
        state.inRow = !state.pending;
        if (!state.inRow) {
            state.failure = ModuleRequest::noAnswerText(modules.at(i).number, dataRequest, dataCode)
                            + QStringLiteral(" of an earlier row yet; not asked again for this one");
            continue;
        }
        const Module &module = modules.at(i);
        UnitReply *reply =
            module.kind == ModuleKind::Sspd ? link.readSspd(module.address) : link.readTemperature(module.address);
        state.pending = reply;
        state.row = row;
        ++waiting;
        connect(reply, &UnitReply::finished, this, [this, i, reply] { readEnded(i, reply); });
    }
}

void LogRows::readEnded(int index, UnitReply *reply)
{
    State &state = states[index];
    state.pending = nullptr;
    if (rowOpen && state.inRow && state.row == row) {
        const Module &module = modules.at(index);
        const ModuleRequest::Answer answer = ModuleRequest::answerOf(*reply);
        state.sentAt = answer.sentAt;
        state.done = true;
        --waiting;
        if (module.kind == ModuleKind::Sspd) {
            ZR7SDM0V1_Data_t record{};
            if (answer.take(record))
                for (const ModuleReading::Quantity &q : ModuleReading::ofSspd(record))
                    state.cells << q.text;
        } else {
            ZR7TDM0V1_Data_t record{};
            if (answer.take(record)) {
                const bool settling = commutators.take(module.address, answer.answeredAt, record)
                                      == CommutatorSettle::State::Settling;
                state.cells = temperatureCells(record, settling);
            }
        }
        if (state.cells.isEmpty())
            state.failure = ModuleRequest::failureText(link, module.number, dataRequest, dataCode, answer,
                                                       recordSize(module.kind));
    }
    // Otherwise it answers a row written already (its cells stayed empty
    // and were reported): dropped.
    if (openWhenFree)
        openRow(true);
    else
        maybeClose(false);
}

void LogRows::tick()
{
    overdue = true;
    if (rowOpen)
        maybeClose(true);
    else
        openRow(false);
}

void LogRows::maybeClose(bool atDue)
{
    if (!rowOpen)
        return;
    if (waiting == 0 || (overdue && anyFree()))
        closeRow(atDue);
}

void LogRows::closeRow(bool atDue)
{
    rowOpen = false;
    QDateTime timeUtc;
    QStringList cells;
    for (int i = 0; i < modules.size(); ++i) {
        State &state = states[i];
        if (state.inRow && !state.done) {
            // Still on its way: its time is known once it has left.
            if (state.pending)
                state.sentAt = state.pending->sentAt();
            state.failure = ModuleRequest::noAnswerText(modules.at(i).number, dataRequest, dataCode)
                            + QStringLiteral(" within the interval (%1 ms)").arg(intervalMs);
        }
        if (state.inRow && state.sentAt.isValid() && (!timeUtc.isValid() || state.sentAt < timeUtc))
            timeUtc = state.sentAt;
        if (state.cells.isEmpty()) {
            for (int k = 0; k < ModuleReading::keys(modules.at(i).kind).size(); ++k)
                state.cells << QString();
        }
        cells << state.cells;
        state.inRow = false;
    }
    for (const State &state : qAsConst(states)) {
        if (!state.failure.isEmpty())
            emit readFailed(state.failure);
    }
    emit rowReady(timeUtc.isValid() ? timeUtc : openedAt, cells);
    if (stopping) {
        end();
        return;
    }
    // Due already: at its time the next row keeps to the grid; after a slow
    // round (its last answer came after the next row was due) it starts anew.
    if (overdue)
        openRow(!atDue);
}

void LogRows::end()
{
    if (ended)
        return;
    ended = true;
    timer->stop();
    emit finished();
}
