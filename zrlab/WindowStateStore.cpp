/*
 * Keeps the window's state as one group of settings; load() turns numbers it can't use into the
 * "none kept" values of State.
 */
#include "WindowStateStore.h"

#include <QSettings>

namespace WindowStateStore {

namespace {

// load() and save() share these names: changing one leaves values stored earlier unread.
const QString group = QStringLiteral("window");
const QString geometryKey = QStringLiteral("geometry");
const QString stateKey = QStringLiteral("state");
const QString splitterKey = QStringLiteral("splitter");
const QString chosenKey = QStringLiteral("trendQuantities");
const QString offeredKey = QStringLiteral("trendQuantitiesOffered");
const QString trendWindowKey = QStringLiteral("trendWindowMs");
const QString logIntervalKey = QStringLiteral("logIntervalMs");

} // namespace

State load()
{
    // The storage place follows the application's organization and name, so these must be set
    // before.
    QSettings settings;
    settings.beginGroup(group);
    State s;
    s.geometry = settings.value(geometryKey).toByteArray();
    s.windowState = settings.value(stateKey).toByteArray();
    s.splitter = settings.value(splitterKey).toByteArray();
    s.chosen = settings.value(chosenKey).toStringList();
    s.offered = settings.value(offeredKey).toStringList();
    // A settings file edited by hand: a word is no number, and none is kept.
    bool ok = false;
    const qint64 window = settings.value(trendWindowKey).toLongLong(&ok);
    // 0 passes, as the window that shows all the history; a missing key fails the conversion and
    // gives -1.
    s.trendWindowMs = ok && window >= 0 ? window : -1;
    const int interval = settings.value(logIntervalKey).toInt(&ok);
    // Here 0 itself means none, so a stored -5 also ends as 0.
    s.logIntervalMs = ok && interval > 0 ? interval : 0;
    settings.endGroup();
    return s;
}

void save(const State &s)
{
    QSettings settings;
    settings.beginGroup(group);
    // Every field is written, so a State left partly at its defaults overwrites what was kept
    // before.
    settings.setValue(geometryKey, s.geometry);
    settings.setValue(stateKey, s.windowState);
    settings.setValue(splitterKey, s.splitter);
    settings.setValue(chosenKey, s.chosen);
    settings.setValue(offeredKey, s.offered);
    settings.setValue(trendWindowKey, s.trendWindowMs);
    settings.setValue(logIntervalKey, s.logIntervalMs);
    settings.endGroup();
}

} // namespace WindowStateStore
