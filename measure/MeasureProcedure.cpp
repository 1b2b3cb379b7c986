#include "MeasureProcedure.h"

#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <QHash>
#include <QTimer>

namespace {

// Who holds which module of which link. Everything runs on one thread.
QHash<const UnitLink *, QHash<quint8, MeasureProcedure *>> &holders()
{
    static QHash<const UnitLink *, QHash<quint8, MeasureProcedure *>> table;
    return table;
}

} // namespace

MeasureProcedure::MeasureProcedure(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : QObject(parent), link(link), clock(clock), moduleAddress(address)
{
}

MeasureProcedure::~MeasureProcedure()
{
    if (claimed) {
        auto &ofLink = holders()[&link];
        ofLink.remove(moduleAddress);
        if (ofLink.isEmpty())
            holders().remove(&link);
    }
}

MeasureProcedure *MeasureProcedure::holderOf(const UnitLink &link, quint8 address)
{
    const auto it = holders().constFind(&link);
    return it == holders().constEnd() ? nullptr : it->value(address, nullptr);
}

bool MeasureProcedure::claimModule()
{
    if (partOf || claimed)
        return true;
    MeasureProcedure *holder = holderOf(link, moduleAddress);
    if (holder && holder != this) {
        lastError = QStringLiteral("module %1 is busy with another ramp or sweep; stop it first").arg(moduleAddress);
        return false;
    }
    holders()[&link].insert(moduleAddress, this);
    claimed = true;
    return true;
}

void MeasureProcedure::requestStop()
{
    stopAsked = true;
    stopRequested();
    // A pause ends at once: from the event loop, as the pause would have.
    if (pending) {
        const quint64 id = pauseId;
        QTimer::singleShot(0, this, [this, id] {
            if (id != pauseId || !pending)
                return;
            ++pauseId;
            std::exchange(pending, nullptr)();
        });
    }
}

bool MeasureProcedure::stopping() const
{
    return stopAsked || (stopCondition && stopCondition());
}

void MeasureProcedure::pause(int ms, std::function<void()> then)
{
    // No pause at all (a settle time of 0, a ramp behind its rate): the
    // next step goes now. Steps come from replies, so this never recurses
    // deeper than one step.
    if (ms <= 0 && !stopping()) {
        ++pauseId;
        pending = nullptr;
        then();
        return;
    }
    const quint64 id = ++pauseId;
    pending = std::move(then);
    clock.after(stopping() ? 0 : ms, this, [this, id] {
        if (id != pauseId || !pending)
            return;
        ++pauseId;
        std::exchange(pending, nullptr)();
    });
}

void MeasureProcedure::end()
{
    ++pauseId;
    pending = nullptr;
    running = false;
    if (claimed) {
        auto &ofLink = holders()[&link];
        ofLink.remove(moduleAddress);
        if (ofLink.isEmpty())
            holders().remove(&link);
        claimed = false;
    }
    emit finished();
}
