/*
 * Runs one bias sweep by sending a single Sweep command and building points from the spectra that
 * come back. start() checks the settings and plans the set points, send() waits for the
 * subscriptions and issues the command, and accepted() lets updated() begin taking points at the
 * module's updates. Once a final result shows and the device is no longer MOVING, ended() reads
 * the spectra a last time and finish() reports. The flags running, taken, stopSent and ending hold
 * how far this has got, and late callbacks test running first because the sweep may be over by
 * then.
 */
#include "TangoSweep.h"

#include "measure/SweepFile.h"
#include "zrlab/TangoRecords.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using TangoRecords::microamperesPerAmpere;
using TangoRecords::millivoltsPerVolt;
// Enough digits that the server reads back the number the settings hold.
constexpr int argumentDigits = 12;
// SweepResult's place in SweepData::updates; the spectra's counts follow from 1 on, which is where
// updated() starts its loop.
constexpr int resultColumn = 0;

QString number(double value)
{
    // With 12 significant digits a sum such as 0.1 + 0.2 goes out as 0.3, not as
    // 0.30000000000000004.
    return QString::number(value, 'g', argumentDigits);
}

} // namespace

TangoSweep::TangoSweep(TangoSource &source, quint8 address, QObject *parent)
    : LabSweep(parent), source(&source), address(address)
{
    // Connected for the object's whole life and for the updates of any module; updated() drops
    // those of other addresses and those before Sweep was accepted.
    connect(&source, &TangoSource::moduleUpdated, this, &TangoSweep::updated);
}

TangoSweep::~TangoSweep()
{
    // source is a QPointer, null once the source is gone; otherwise the module must not keep
    // pointing at a sweep that no longer exists.
    if (running && source)
        source->setProcedure(address, nullptr);
}

std::optional<QString> TangoSweep::arguments(const BiasSweep::Settings &s, QString &error)
{
    // The argument has no key for the reset short or the normal threshold, so only their default
    // values can pass. Another value is refused here, since the server would otherwise sweep
    // without it and nobody would be told.
    const BiasSweep::Settings defaults;
    if (s.resetShortMs != defaults.resetShortMs) {
        error = QStringLiteral("zrtango resets a latched detector with its own %1 ms short").arg(defaults.resetShortMs);
        return std::nullopt;
    }
    if (s.normalThresholdV != defaults.normalThresholdV) {
        error = QStringLiteral("zrtango tells a normal detector by its own threshold, %1 mV")
                    .arg(defaults.normalThresholdV * millivoltsPerVolt);
        return std::nullopt;
    }
    // An unset returnUa is checked as 0.0 and so passes.
    for (double v : {s.fromUa, s.toUa, s.stepUa, s.returnUa.value_or(0.0)}) {
        if (!std::isfinite(v)) {
            error = QStringLiteral("a bias or step that is no number");
            return std::nullopt;
        }
    }
    QStringList pairs;
    pairs << QStringLiteral("from=") + number(s.fromUa) << QStringLiteral("to=") + number(s.toUa)
          << QStringLiteral("step=") + number(s.stepUa) << QStringLiteral("settle=%1").arg(s.settleMs)
          << QStringLiteral("samples=%1").arg(s.samples) << QStringLiteral("interval=%1").arg(s.sampleIntervalMs)
          << QStringLiteral("back=") + (s.back ? QStringLiteral("yes") : QStringLiteral("no"))
          << QStringLiteral("on_latch=") + SweepFile::latchPolicyName(s.onLatch);
    if (s.returnUa)
        pairs << QStringLiteral("return=") + number(*s.returnUa);
    error.clear();
    return pairs.join(QLatin1Char(' '));
}

std::optional<BiasSweep::Result> TangoSweep::resultOf(const QString &text)
{
    using R = BiasSweep::Result;
    // Both count as still running, so updated() goes on waiting when it meets them.
    if (text == QLatin1String("queued") || text == QLatin1String("none"))
        return R::Running;
    for (R r : {R::Running, R::Done, R::Stopped, R::StoppedOnLatch, R::Refused, R::NoAnswer, R::Mismatch,
                R::LeftNormal}) {
        if (text == SweepFile::resultName(r))
            return r;
    }
    return std::nullopt;
}

void TangoSweep::start(const BiasSweep::Settings &sweepSettings)
{
    if (running)
        return;
    running = true;
    outcome = BiasSweep::Result::Running;
    lastError.clear();
    measured.clear();
    taken = stopAsked = stopSent = ending = false;
    settings = sweepSettings;
    // arguments() runs only if the check passed, and it leaves error empty exactly when it returns
    // a text. So text holds a value wherever it is dereferenced below.
    QString error = BiasSweep::check(settings);
    std::optional<QString> text;
    if (error.isEmpty())
        text = arguments(settings, error);
    if (!error.isEmpty() || !source || source->kindOf(address) != ModuleKind::Sspd) {
        // Refusals go through the event loop, so that finished() never comes while the caller is
        // still inside start().
        finishLater(BiasSweep::Result::Refused,
                    error.isEmpty() ? QStringLiteral("module %1 is no SSPD driver module").arg(address) : error);
        return;
    }
    const Poller::ModuleStatus s = source->status(address);
    if (!s.haveReading || s.stale) {
        finishLater(BiasSweep::Result::Refused,
                    QStringLiteral("module %1 has no fresh reading through zrtango; nothing sent").arg(address));
        return;
    }
    startedAtUa = double(s.sspd.current) * microamperesPerAmpere;
    plan = BiasSweep::setPoints(settings);
    // Counting the plan without its way back tells where that way begins: with 5 forward points,
    // index 4 is the last forward one and index 5 the first that takePoints() marks backward.
    BiasSweep::Settings forward = settings;
    forward.back = false;
    forwardPoints = BiasSweep::setPoints(forward).size();
    send(*text, 0);
}

void TangoSweep::send(const QString &argument, int waitedMs)
{
    if (!running || !source)
        return;
    // A stop asked while waiting for the subscriptions only set the flag; as the server knows of
    // no sweep yet, it can end here without StopSweep.
    if (stopAsked) {
        finish(BiasSweep::Result::Stopped, QStringLiteral("stopped before it was sent; nothing sent"));
        return;
    }
    // The sweep attributes' first events bring the last sweep's points; a
    // count of them taken before they came would take those for this one's.
    if (!source->isSubscribed(address)) {
        // waitedMs adds up the timer pauses: 9000 ms in steps of 40 ms, so it gives up at the
        // 225th repeat.
        if (waitedMs >= subscribedWaitMs) {
            finish(BiasSweep::Result::Refused,
                   QStringLiteral("module %1's events from zrtango did not all come; nothing sent").arg(address));
            return;
        }
        QTimer::singleShot(subscribedCheckMs, this,
                           [this, argument, waitedMs] { send(argument, waitedMs + subscribedCheckMs); });
        return;
    }
    // Must be taken before the command goes out: updated() tells new events from old ones by a
    // count that differs from this copy.
    updatesAtStart = source->sweepData(address).updates;
    source->setProcedure(address, this);
    source->runCommand(address, QStringLiteral("Sweep"), QVariant(argument), this,
                       [this](const QString &failure) { accepted(failure); });
}

void TangoSweep::accepted(const QString &error)
{
    if (!running)
        return;
    if (!error.isEmpty()) {
        finish(BiasSweep::Result::Refused, error);
        return;
    }
    // From here on updated() takes events; before, they could not be told to belong to an accepted
    // sweep.
    taken = true;
    emit rampingToStart(startedAtUa, settings.fromUa);
    // requestStop() sends nothing until Sweep is accepted, so a stop asked in between is sent now.
    if (stopAsked)
        requestStop();
    // Events that came before the command's reply were passed over; this takes what they brought
    // without waiting for another.
    updated(address);
}

void TangoSweep::requestStop()
{
    if (!running)
        return;
    // Asking does not end the sweep: it runs on until the server reports a result, and stopSent
    // keeps a second request from sending StopSweep again.
    stopAsked = true;
    if (!taken || stopSent || !source)
        return;
    stopSent = true;
    source->runCommand(address, QStringLiteral("StopSweep"), QVariant(), this, [this](const QString &error) {
        if (!error.isEmpty() && running)
            lastError = QStringLiteral("StopSweep failed: %1").arg(error);
    });
}

bool TangoSweep::takePoints(const TangoSource::SweepData &d)
{
    const QVector<const QVector<double> *> columns = {&d.currentUa, &d.voltageMv, &d.voltageStdMv, &d.counts,
                                                      &d.countsStd};
    // The spectra can differ in length while their events come in, so only points present in each
    // are taken: with 7 states but 6 voltages, n is at most 6.
    int n = d.states.size();
    for (const QVector<double> *c : columns)
        n = std::min(n, c->size());
    if (d.hasCurrentRead)
        n = std::min(n, d.currentReadUa.size());
    // More points than planned are left out, which also keeps plan.at(i) within range.
    n = std::min(n, plan.size());
    // Starts after the points already taken, so calling this again with the same spectra adds and
    // emits nothing twice.
    for (int i = measured.size(); i < n; ++i) {
        // A point at another set point than the plan's is no point of this sweep.
        if (!RampPlan::agrees(d.currentUa.at(i), plan.at(i)))
            return false;
        BiasSweep::Point p;
        p.index = i;
        p.backward = i >= forwardPoints;
        p.setUa = d.currentUa.at(i);
        // The time the point was taken in here; the spectra carry none.
        p.timeUtc = QDateTime::currentDateTimeUtc();
        p.readings = settings.samples;
        // A server without the means gives the set point, which the module holds.
        p.currentUa = d.hasCurrentRead ? d.currentReadUa.at(i) : p.setUa;
        p.voltageV = d.voltageMv.at(i) / millivoltsPerVolt;
        p.voltageSdV = d.voltageStdMv.at(i) / millivoltsPerVolt;
        p.counts = d.counts.at(i);
        p.countsSd = d.countsStd.at(i);
        const int state = d.states.at(i);
        // A state it does not know counts as the one that needs attention.
        p.state = state == int(DetectorState::State::Shorted)           ? DetectorState::State::Shorted
                  : state == int(DetectorState::State::Superconducting) ? DetectorState::State::Superconducting
                                                                         : DetectorState::State::Normal;
        // Appended before the signals, so a slot that asks for points() finds this one in it.
        measured.append(p);
        emit pointMeasured(p);
        if (p.state == DetectorState::State::Normal)
            emit latched(p);
        emit progress(measured.size(), plan.size());
    }
    return true;
}

void TangoSweep::updated(quint8 at)
{
    if (at != address || !running || !taken || ending || !source)
        return;
    const TangoSource::SweepData d = source->sweepData(address);
    // Each spectrum must have had an event since the start. With one still from the last sweep, a
    // point would mix values of two sweeps.
    bool spectraNew = true;
    for (int c = resultColumn + 1; c < TangoSource::sweepColumns; ++c) {
        if (c == TangoSource::currentReadColumn && !d.hasCurrentRead)
            continue;
        spectraNew = spectraNew && d.updates.value(c) != updatesAtStart.value(c);
    }
    if (spectraNew && !takePoints(d)) {
        finish(BiasSweep::Result::Mismatch, QStringLiteral("zrtango's points are not those of this sweep (another client's?)"));
        return;
    }
    // The text alone is not enough, as the last sweep's final result stays in SweepData until a
    // new event replaces it.
    const bool resultNew = d.updates.value(resultColumn) != updatesAtStart.value(resultColumn);
    const std::optional<BiasSweep::Result> r = resultOf(d.result);
    if (!resultNew || !r || *r == BiasSweep::Result::Running)
        return;
    // Ended once the way back is done too.
    if (source->deviceState(address) == TangoSource::DeviceState::Moving)
        return;
    ended(d.result);
}

void TangoSweep::ended(const QString &resultText)
{
    // Set before the read is asked for, so updates arriving meanwhile neither take points nor
    // start a second ending.
    ending = true;
    // The last points may come after the result: the spectra as they are now.
    source->readSweep(address, this, [this, resultText](const TangoSource::SweepData &d, const QString &error) {
        if (!running)
            return;
        // If the read fails, or shows another result by now, the points taken so far stand and the
        // result is still reported.
        if (error.isEmpty() && d.result == resultText && !takePoints(d)) {
            finish(BiasSweep::Result::Mismatch, QStringLiteral("zrtango's points are not those of this sweep"));
            return;
        }
        const BiasSweep::Result r = resultOf(resultText).value_or(BiasSweep::Result::NoAnswer);
        QString why = lastError;
        // A failed StopSweep noted in lastError takes precedence over this general text.
        if (r != BiasSweep::Result::Done && why.isEmpty())
            why = QStringLiteral("zrtango's sweep ended: %1").arg(resultText);
        finish(r, why);
    });
}

void TangoSweep::finishLater(BiasSweep::Result result, const QString &why)
{
    QTimer::singleShot(0, this, [this, result, why] { finish(result, why); });
}

void TangoSweep::finish(BiasSweep::Result result, const QString &why)
{
    if (!running)
        return;
    // Cleared before the signal, so a slot on finished() may start the next sweep, and a second
    // finish() returns at once.
    running = false;
    outcome = result;
    lastError = why;
    if (source)
        source->setProcedure(address, nullptr);
    emit finished();
}
