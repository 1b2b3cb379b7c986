/*
 * Mirrors a zrtango server: finds its module devices, subscribes to their attributes, turns events
 * into records and sends writes and commands. Tango calls run as jobs on TangoCaller's thread and
 * use the shared Link; the module table stays on this object's thread. A connection goes from
 * attempt through connected and applyDevices to subscribe. Events then enter at eventArrived and
 * are gathered until flush emits the signals; lost undoes the connection and starts the retry
 * timer. Late arrivals are told by two numbers: epoch changes with each attempt, loss or close,
 * and serial marks one module's lifetime.
 */
#include "TangoSource.h"

#include "zrlab/LabReply.h"
#include "zrlab/TangoCaller.h"
#include "zrlab/TangoLink.h"
#include "zrlab/TangoRamp.h"
#include "zrlab/TangoRecords.h"
#include "zrlab/TangoSweep.h"
#include "zrlab/TangoTarget.h"

#include <tango.h>

#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

using namespace TangoRecords;

namespace {

// The pauses double this many times before they stay at maxRetryMs.
constexpr int maxRetryDoublings = 8;

// The columns are counted from SweepResult: Holder is index 14 and SweepResult 6, so there are 8,
// and SweepCurrentRead at 13 is column 7. An attribute put between them has to move these
// constants too.
static_assert(sHolder - sSweepResult == TangoSource::sweepColumns, "a sweep column per sweep attribute");
static_assert(sSweepCurrentRead - sSweepResult == TangoSource::currentReadColumn, "SweepCurrentRead's column");

// A device's State attribute as it came; Unknown until a valid one has.
TangoSource::DeviceState stateOfValue(const TangoRecords::Value &v)
{
    // The reverse of stateOf in TangoRecords: the number is a DeviceState already, not Tango's own
    // state code.
    return v.have && !v.invalid ? TangoSource::DeviceState(int(v.number)) : TangoSource::DeviceState::Unknown;
}

// The switches' attributes on the SSPD device, by LabSource::Switch.
const char *switchAttribute(LabSource::Switch which)
{
    // The same names serve for the write in setSwitch and for the lookup in hasSwitch, so they
    // must match the server's attribute names.
    switch (which) {
    case LabSource::Switch::Short:
        return "Short";
    case LabSource::Switch::Amplifier:
        return "Amplifier";
    case LabSource::Switch::Comparator:
        return "Comparator";
    case LabSource::Switch::RfKey:
        return "RfKey";
    case LabSource::Switch::CmpLatch:
        return "CmpLatch";
    case LabSource::Switch::Counter:
        return "Counter";
    case LabSource::Switch::ModuleAutoReset:
        return "ModuleAutoReset";
    }
    return "";
}

const char commutatorAttribute[] = "Commutator";

const AttrName unitAttributes[] = {{"ModuleDevices", Shape::Texts, true}};

} // namespace

std::optional<TangoSource::Target> TangoSource::parseUrl(const QString &url, QString &error)
{
    return TangoTarget::parseUrl(url, error);
}

std::optional<TangoSource::Target> TangoSource::ofFamily(const QString &family, const QString &tangoHostEnv,
                                                          QString &error)
{
    return TangoTarget::ofFamily(family, tangoHostEnv, error);
}

QString TangoSource::deviceUrl(const Target &target, const QString &member)
{
    return TangoTarget::deviceUrl(target, member);
}

TangoSource::TangoSource(const Target &target, QObject *parent)
    : LabSource(parent),
      where(target),
      link(std::make_shared<Link>()),
      caller(new TangoCaller(this)),
      burstTimer(new QTimer(this)),
      refreshTimer(new QTimer(this)),
      livenessTimer(new QTimer(this)),
      retryTimer(new QTimer(this))
{
    // One clock gives both lastAnswerMs and elapsedMs, so the age of a reading is the difference
    // of the two.
    clock.start();
    // The first event of a burst starts this timer and later ones do not restart it, so a steady
    // stream of events cannot put off the flush.
    burstTimer->setSingleShot(true);
    burstTimer->setInterval(burstMs);
    connect(burstTimer, &QTimer::timeout, this, &TangoSource::flush);
    refreshTimer->setInterval(defaultPollIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &TangoSource::refreshed);
    livenessTimer->setInterval(livenessCheckMs);
    connect(livenessTimer, &QTimer::timeout, this, &TangoSource::checkLiveness);
    // Single shot, because each failure sets a pause of its own from retryDelayMs.
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &TangoSource::attempt);
}

TangoSource::~TangoSource()
{
    // Unsubscribed before anything here goes: no event can reach it after.
    std::shared_ptr<Link> held = link;
    // Waits for the job that is running, then unsubscribes on the caller's thread, where the other
    // jobs use the Link too. The relays hold a bare pointer to this object, so they have to be
    // gone before its members are.
    caller->shutdown([held] { held->dropAll(); });
}

void TangoSource::open()
{
    if (linkState != State::Disconnected)
        return;
    attempts = 0;
    setState(State::Connecting);
    refreshTimer->start();
    attempt();
}

void TangoSource::close()
{
    if (linkState == State::Disconnected)
        return;
    // Answers and events already on their way carry the old epoch and are thrown away when they
    // arrive.
    ++epoch;
    retryTimer->stop();
    livenessTimer->stop();
    refreshTimer->stop();
    pinging = false;
    dropSubscriptions();
    // Set before the flush below: flushModule finds the source not connected and reports each
    // module stale. The modules stay in the table with their last readings.
    setState(State::Disconnected);
    for (Module &m : modules)
        m.pending = true;
    flush();
}

QString TangoSource::unitText() const
{
    return TangoTarget::familyUrl(where);
}

int TangoSource::retryDelayMs() const
{
    // The first failure has attempts at 1 and so no doubling; the third waits four times
    // firstRetryMs. The limit on doublings also bounds the shift, however long the server stays
    // away.
    const int doublings = std::min(std::max(attempts - 1, 0), maxRetryDoublings);
    return std::min(maxRetryMs, firstRetryMs << doublings);
}

void TangoSource::setState(State next, const QString &error)
{
    // A new error text in the same state is a change too, while a repeat of both emits nothing.
    const bool changed = next != linkState || error != lastError;
    linkState = next;
    lastError = error;
    if (changed)
        emit stateChanged();
}

void TangoSource::attempt()
{
    if (linkState == State::Disconnected)
        return;
    // Only a retry after a loss becomes Reconnecting; the first attempt stays Connecting. The last
    // error is kept so that it can still be shown meanwhile.
    if (linkState == State::Lost)
        setState(State::Reconnecting, lastError);
    // Each attempt gets its own epoch, which outdates the answer of an earlier one still in the
    // queue.
    const quint64 ep = ++epoch;
    struct Answer
    {
        QString error;
        QStringList devices;
    };
    const std::string name = deviceUrl(where, QStringLiteral("unit")).toStdString();
    std::shared_ptr<Link> held = link;
    TangoCaller *via = caller;
    caller->call<Answer>(
        this,
        [held, ep, name, via, this] {
            Answer answer;
            // What is left of the connection before goes first, unit and modules alike. The Link
            // then takes this epoch, by which subscribe's jobs see whether they are still wanted.
            held->dropAll();
            held->epoch = ep;
            try {
                std::string unitName = name; // Tango's calls take their names mutable
                held->unit.proxy = std::make_unique<Tango::DeviceProxy>(unitName);
                held->unit.proxy->set_timeout_millis(callTimeoutMs);
                held->unit.proxy->ping();
                Event base;
                base.epoch = ep;
                // Subscribed before the list is read: a change in between is then in the list,
                // whereas its event may come before connected and be dropped by unitEvent.
                auto relay = std::make_unique<Relay>(via, this, base, Shape::Texts);
                const int id = held->unit.proxy->subscribe_event(unitAttributes[0].name, Tango::CHANGE_EVENT,
                                                                 relay.get());
                // The relay is kept beside its id, since Tango goes on calling it until drop has
                // unsubscribed it.
                held->unit.subscriptions.push_back({id, std::move(relay)});
                Tango::DeviceAttribute devices = held->unit.proxy->read_attribute(unitAttributes[0].name);
                bool invalid = true;
                double number = 0.0;
                QString text;
                QVector<double> numbers;
                QDateTime time;
                copyValue(devices, Shape::Texts, invalid, number, text, answer.devices, numbers, time);
                if (invalid)
                    answer.error = QStringLiteral("the unit device's ModuleDevices cannot be read");
            } catch (const Tango::DevFailed &failure) {
                answer.error = TangoCaller::failureText(failure) + QStringLiteral(" (") + tangoFirstError(failure.errors)
                               + QLatin1Char(')');
            } catch (...) {
                answer.error = QStringLiteral("the unit device cannot be reached");
            }
            // A connection that was only half made is undone here, so that no unit subscription
            // outlives a failed attempt.
            if (!answer.error.isEmpty())
                held->dropAll();
            return answer;
        },
        [this, ep](Answer answer) {
            if (ep != epoch || linkState == State::Disconnected)
                return;
            if (!answer.error.isEmpty()) {
                // Raised before the pause is worked out, as retryDelayMs counts this failure as
                // well.
                ++attempts;
                setState(State::Lost, answer.error);
                retryTimer->start(retryDelayMs());
                return;
            }
            connected(answer.devices);
        });
}

TangoSource::Served TangoSource::servedBy(const Target &target, const QStringList &devices, bool askSspd,
                                          bool askTemp)
{
    // One device of each kind tells for its class. One that cannot be asked
    // leaves it unknown, and a write then gets Tango's own answer.
    Served served;
    // A kind that was not asked for counts as asked already, so the loop passes over its devices.
    bool sspdAsked = !askSspd;
    bool tempAsked = !askTemp;
    const QMap<quint8, QPair<ModuleKind, QString>> wanted = TangoTarget::moduleDevices(devices, target.family);
    for (const QPair<ModuleKind, QString> &device : wanted) {
        const bool sspd = device.first == ModuleKind::Sspd;
        if (sspd ? sspdAsked : tempAsked)
            continue;
        (sspd ? sspdAsked : tempAsked) = true;
        try {
            // Parts of a device name count from 0, so section 2 of "a/b/c" is "c", the member that
            // deviceUrl wants.
            std::string name = deviceUrl(target, device.second.section(QLatin1Char('/'), 2)).toStdString();
            // This proxy lives for one question only. It never enters the Link, as the modules'
            // own proxies are made in subscribe.
            Tango::DeviceProxy proxy(name);
            proxy.set_timeout_millis(callTimeoutMs);
            if (sspd) {
                std::unique_ptr<std::vector<std::string>> names(proxy.get_attribute_list());
                // Set once the list has come, so a device that fails to give it leaves the kind
                // unknown, and hasSwitch then lets writes through.
                served.sspdKnown = true;
                for (const std::string &n : *names)
                    served.sspdAttributes << QString::fromStdString(n);
            } else {
                std::string attribute = commutatorAttribute;
                served.commutatorKnown = true;
                served.commutatorWritable = proxy.attribute_query(attribute).writable != Tango::READ;
            }
        } catch (...) {
            // Not known: as a server that serves it.
        }
    }
    return served;
}

void TangoSource::connected(const QStringList &devices)
{
    // Another server, maybe another version: asked anew.
    served = Served();
    servedAsking = servedSspdAsked = servedTempAsked = false;
    attempts = 0;
    // Comes before applyDevices: the answer to askServed is dropped unless the source is
    // Connected. The attempts were reset above, so the next loss begins again with the shortest
    // pause.
    setState(State::Connected);
    livenessTimer->start();
    applyDevices(devices);
}

void TangoSource::lost(const QString &why)
{
    // The ping and the unit's event stream can both report the same loss. The first one changes
    // the state, so the second does nothing here and is not counted as another attempt.
    if (linkState != State::Connected)
        return;
    ++epoch;
    pinging = false;
    servedAsking = false;
    livenessTimer->stop();
    dropSubscriptions();
    for (Module &m : modules) {
        m.subscribed = false;
        m.subscribing = false;
        // Emptied, so that a module is not fresh again until the new connection has brought each
        // required value; old values must not complete a new reading.
        m.values.fill(Value());
        m.pending = true;
    }
    ++attempts;
    // The state changes before flush, which takes any state but Connected as a reason to mark the
    // modules stale.
    setState(State::Lost, why);
    retryTimer->start(retryDelayMs());
    flush();
}

void TangoSource::checkLiveness()
{
    // One ping at a time: with a server that hangs, pings would otherwise pile up in the caller's
    // queue behind each other's timeouts.
    if (linkState != State::Connected || pinging)
        return;
    pinging = true;
    const quint64 ep = epoch;
    std::shared_ptr<Link> held = link;
    caller->call<QString>(
        this,
        [held] {
            // An empty string stands for an answer, so a missing proxy has to give a text and is
            // handled as a loss.
            if (!held->unit.proxy)
                return QStringLiteral("no unit device");
            try {
                held->unit.proxy->ping();
            } catch (const Tango::DevFailed &failure) {
                return TangoCaller::failureText(failure);
            }
            return QString();
        },
        [this, ep](QString error) {
            if (ep != epoch)
                return;
            pinging = false;
            if (!error.isEmpty()) {
                lost(QStringLiteral("zrtango stopped answering: %1").arg(error));
                return;
            }
            // A module whose subscription failed is tried again.
            for (Module &m : modules) {
                if (!m.subscribed && !m.subscribing)
                    subscribe(m);
            }
        });
}

void TangoSource::dropSubscriptions()
{
    std::shared_ptr<Link> held = link;
    // Runs behind the jobs queued before it and ahead of the next attempt, so it cannot take down
    // a newer connection.
    caller->run([held] { held->dropAll(); });
}

void TangoSource::askServed(bool sspd, bool temp)
{
    servedAsking = true;
    // Marked when asked, not when answered: a device that could not tell is not asked again on
    // this connection, which would keep applyDevices going round.
    servedSspdAsked = servedSspdAsked || sspd;
    servedTempAsked = servedTempAsked || temp;
    const quint64 ep = epoch;
    const Target target = where;
    // The job works on a copy of the list. A newer list may arrive meanwhile, so the answer goes
    // back to applyDevices with latestDevices instead.
    const QStringList devices = latestDevices;
    caller->call<Served>(
        this, [target, devices, sspd, temp] { return servedBy(target, devices, sspd, temp); },
        [this, ep, sspd, temp](Served answer) {
            if (ep != epoch || linkState != State::Connected)
                return;
            servedAsking = false;
            if (sspd) {
                // Only the kind that was asked is overwritten; the answer holds defaults for the
                // other, which may be known already.
                served.sspdKnown = answer.sspdKnown;
                served.sspdAttributes = answer.sspdAttributes;
            }
            if (temp) {
                served.commutatorKnown = answer.commutatorKnown;
                served.commutatorWritable = answer.commutatorWritable;
            }
            applyDevices(latestDevices);
        });
}

void TangoSource::applyDevices(const QStringList &devices)
{
    // Kept even when the method returns early below, because askServed's answer picks it up from
    // here.
    latestDevices = devices;
    const QMap<quint8, QPair<ModuleKind, QString>> wanted = TangoTarget::moduleDevices(devices, where.family);
    // The cards ask what is served when they are made: asked first, once per
    // kind and connection, the modules follow with the answer.
    bool askSspd = false;
    bool askTemp = false;
    for (const QPair<ModuleKind, QString> &w : wanted) {
        askSspd = askSspd || (w.first == ModuleKind::Sspd && !servedSspdAsked);
        askTemp = askTemp || (w.first == ModuleKind::Temperature && !servedTempAsked);
    }
    // The answer under way calls this method again, and asks then for a kind that has turned up
    // since.
    if (servedAsking)
        return;
    if (askSspd || askTemp) {
        askServed(askSspd, askTemp);
        return;
    }
    bool changed = false;
    for (auto it = modules.begin(); it != modules.end();) {
        const auto w = wanted.constFind(it.key());
        // A module stays while its address is listed with the same kind. If the kind changed, it
        // is removed here and made anew in the next loop.
        if (w != wanted.constEnd() && w->first == it->kind) {
            ++it;
            continue;
        }
        const quint64 serial = it->serial;
        std::shared_ptr<Link> held = link;
        // The proxy belongs to the caller's thread, so it is dropped there by serial, while the
        // table entry goes at once.
        caller->run([held, serial] { held->dropModule(serial); });
        it = modules.erase(it);
        changed = true;
    }
    for (auto w = wanted.constBegin(); w != wanted.constEnd(); ++w) {
        if (modules.contains(w.key()))
            continue;
        Module m;
        // A new serial each time: events and answers meant for an earlier module at this address
        // no longer match.
        m.serial = nextSerial++;
        m.address = w.key();
        m.kind = w->first;
        m.device = w->second;
        // One place for each attribute in table order, none having come yet. flushModule indexes
        // these without a further check, so the size must fit the kind.
        m.values.resize(int(attributesOf(m.kind).size()));
        m.status.address = m.address;
        m.status.kind = m.kind;
        m.identity.description = m.kind == ModuleKind::Sspd ? QStringLiteral("SSPD driver (via zrtango)")
                                                            : QStringLiteral("temperature module (via zrtango)");
        modules.insert(m.address, m);
        changed = true;
    }
    // Takes in the new modules and also older ones whose subscription was lost or failed.
    for (Module &m : modules) {
        if (!m.subscribed && !m.subscribing)
            subscribe(m);
    }
    // Emitted after the table is complete, so a slot finds removed modules gone and new ones
    // there.
    if (changed)
        emit modulesChanged();
}

void TangoSource::subscribe(Module &module)
{
    // Keeps applyDevices and checkLiveness from subscribing a second time while the job waits. It
    // also lets writes queue up behind it.
    module.subscribing = true;
    const quint64 ep = epoch;
    const quint64 serial = module.serial;
    const quint8 address = module.address;
    const std::vector<AttrName> names = attributesOf(module.kind);
    const std::string name = deviceUrl(where, module.device.section(QLatin1Char('/'), 2)).toStdString();
    std::shared_ptr<Link> held = link;
    TangoCaller *via = caller;
    caller->call<QString>(
        this,
        [held, ep, serial, address, names, name, via, this] {
            // A later attempt has taken the Link over, and a device added now would belong to no
            // live connection. The answer carries an old epoch as well and is ignored.
            if (held->epoch != ep)
                return QStringLiteral("superseded");
            // Built up locally and put into the Link only when complete, so that proxyOf does not
            // find a device that then fails.
            Link::Device device;
            try {
                std::string deviceName = name;
                device.proxy = std::make_unique<Tango::DeviceProxy>(deviceName);
                device.proxy->set_timeout_millis(callTimeoutMs);
                // Reads ask the device, not Tango's polling buffer.
                device.proxy->set_source(Tango::DEV);
                for (size_t i = 0; i < names.size(); ++i) {
                    Event base;
                    base.epoch = ep;
                    base.serial = serial;
                    base.address = address;
                    // The index in the attribute table is all that tells eventArrived where the
                    // value belongs.
                    base.attribute = int(i);
                    auto relay = std::make_unique<Relay>(via, this, base, names[i].shape);
                    try {
                        const int id = device.proxy->subscribe_event(names[i].name, Tango::CHANGE_EVENT, relay.get());
                        device.subscriptions.push_back({id, std::move(relay)});
                    } catch (const Tango::DevFailed &) {
                        // A server without one of the others still serves the readings.
                        if (names[i].required)
                            throw;
                    }
                }
                // Change events stop while nothing changes: Tango's periodic
                // event of the first reading brings a record with a fresh time
                // then (the others are as their last change said).
                Event tick;
                tick.epoch = ep;
                tick.serial = serial;
                tick.address = address;
                // The same index as the change event of the first attribute, so both kinds of
                // event update one value and mark new data.
                tick.attribute = 0;
                auto relay = std::make_unique<Relay>(via, this, tick, names[0].shape);
                try {
                    const int id = device.proxy->subscribe_event(names[0].name, Tango::PERIODIC_EVENT, relay.get());
                    device.subscriptions.push_back({id, std::move(relay)});
                } catch (const Tango::DevFailed &) {
                    // Without it the readings come as they change.
                }
            } catch (const Tango::DevFailed &failure) {
                // Some attributes may be subscribed by now; drop unsubscribes them before their
                // relays are destroyed with the local device.
                if (device.proxy)
                    device.drop();
                return TangoCaller::failureText(failure);
            } catch (...) {
                if (device.proxy)
                    device.drop();
                return QStringLiteral("the module's device cannot be reached");
            }
            held->dropModule(serial);
            // The relays are held by pointer, so moving the device leaves them at the addresses
            // Tango was given.
            held->modules[serial] = std::move(device);
            return QString();
        },
        [this, ep, serial, address](QString error) {
            const auto it = modules.find(address);
            // The address may hold another module by now, or none; the serial tells whether this
            // answer is still meant for it.
            if (ep != epoch || it == modules.end() || it->serial != serial)
                return;
            it->subscribing = false;
            it->subscribed = error.isEmpty();
            // A failed module is reported stale by the flush that follows, and checkLiveness tries
            // it again after its next good ping.
            it->failed = !error.isEmpty();
            it->pending = true;
            if (!burstTimer->isActive())
                burstTimer->start();
        });
}

void TangoSource::eventArrived(const Event &event)
{
    // Events of a dropped connection can still wait in the event loop; they must not touch the
    // values of the new one.
    if (event.epoch != epoch)
        return;
    if (event.serial == 0) {
        unitEvent(event);
        return;
    }
    const auto it = modules.find(event.address);
    if (it == modules.end() || it->serial != event.serial)
        return;
    Module &m = *it;
    // Has to come before the sweep's branch: Holder's index is above SweepResult's and would be
    // taken for a column there.
    if (m.kind == ModuleKind::Sspd && event.attribute == sHolder) {
        // A server before Holder leaves it unknown: MOVING tells then.
        m.holderKnown = !event.invalid;
        m.holder = event.invalid ? QString() : event.text.trimmed();
    } else if (m.kind == ModuleKind::Sspd && event.attribute >= sSweepResult) {
        // An invalid column leaves the one before it in place and does not count as an update.
        if (event.invalid)
            return;
        SweepData &s = m.sweep;
        // Counted by column from SweepResult: SweepCounts, index 10, raises the counter at 4.
        ++s.updates[event.attribute - sSweepResult];
        switch (event.attribute) {
        case sSweepResult:
            s.result = event.text;
            break;
        case sSweepCurrent:
            s.currentUa = event.numbers;
            break;
        case sSweepVoltage:
            s.voltageMv = event.numbers;
            break;
        case sSweepVoltageStd:
            s.voltageStdMv = event.numbers;
            break;
        case sSweepCounts:
            s.counts = event.numbers;
            break;
        case sSweepCountsStd:
            s.countsStd = event.numbers;
            break;
        case sSweepCurrentRead:
            s.currentReadUa = event.numbers;
            break;
        default:
            // SweepStates is the one index left for this case, the others being named above.
            s.states.clear();
            for (double v : event.numbers)
                s.states.append(int(v));
            break;
        }
    } else if (event.attribute >= 0 && event.attribute < m.values.size()) {
        Value &v = m.values[event.attribute];
        // An invalid event counts as having come: flushModule treats a value that is missing
        // otherwise than one that is bad.
        v.have = true;
        v.invalid = event.invalid;
        v.number = event.number;
        v.timeUtc = event.timeUtc;
        // A status word that no 32 bits hold is no status word.
        if (m.kind == ModuleKind::Sspd && event.attribute == sStatusWord && !validStatusWord(v.number))
            v.invalid = true;
        // State and ComparatorLevel are no measurement: their change updates the module but gives
        // no new record.
        const bool reading = event.attribute != stateIndexOf(m.kind)
                             && !(m.kind == ModuleKind::Sspd && event.attribute == sCmpLevel);
        if (reading)
            m.dataChanged = true;
    }
    m.pending = true;
    if (!burstTimer->isActive())
        burstTimer->start();
}

void TangoSource::unitEvent(const Event &event)
{
    // An event from before connected has run is dropped here.
    if (linkState != State::Connected)
        return;
    // An error event means the device list is no longer followed, which counts as losing the
    // server. A value that merely cannot be used leaves the last list in force.
    if (event.failed) {
        lost(QStringLiteral("zrtango's events stopped: %1").arg(event.error));
        return;
    }
    if (!event.invalid)
        applyDevices(event.texts);
}

void TangoSource::flush()
{
    // The addresses are collected first and looked up again one by one, because a slot called from
    // flushModule may add or remove modules and so invalidate an iterator.
    QVector<quint8> due;
    for (const Module &m : modules) {
        if (m.pending)
            due << m.address;
    }
    for (quint8 address : due) {
        const auto it = modules.find(address);
        if (it != modules.end())
            flushModule(*it);
    }
}

void TangoSource::flushModule(Module &m)
{
    m.pending = false;
    const quint8 address = m.address;
    const int si = stateIndexOf(m.kind);
    const Value &sv = m.values[si];
    const DeviceState ds = stateOfValue(sv);
    // Missing and bad are kept apart. A value that is bad makes the module stale at once; one
    // still missing only keeps a stale module stale and holds back the record.
    bool missing = !sv.have;
    bool bad = linkState != State::Connected || m.failed
               || (sv.have && (sv.invalid || ds == DeviceState::Fault || ds == DeviceState::Unknown));
    const bool off = m.kind == ModuleKind::Temperature && commutatorOff(m.values);
    const bool settling = m.kind == ModuleKind::Temperature && commutatorSettling(m.values);
    const std::vector<AttrName> names = attributesOf(m.kind);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].required)
            continue;
        const Value &v = m.values[int(i)];
        // With Commutator at 0, an INVALID Temperature is passed over, but an INVALID
        // TempSensorVoltage still makes the module stale.
        const bool excused = (off || settling) && excusedWhileOff(int(i));
        if (!v.have && !excused)
            missing = true;
        else if (v.invalid && !excused)
            bad = true;
    }
    // Fresh again only with a whole reading.
    const bool stale = bad || (m.status.stale && missing);
    bool sampled = false;
    ZR7SDM0V1_Data_t sspd{};
    ZR7TDM0V1_Data_t temperature{};
    QDateTime timeUtc;
    // A settling sensor gives no record: the card keeps what it showed.
    if (!stale && !missing && !settling && m.dataChanged) {
        timeUtc = readingTime(m.kind, m.values);
        if (m.kind == ModuleKind::Sspd)
            sspd = sspdRecord(m.values);
        else
            temperature = temperatureRecord(m.values);
        // The stored status changes before the signals below, so a slot that asks for status gets
        // the same record it is handed.
        m.status.haveReading = true;
        m.status.lastAnswerMs = clock.elapsed();
        m.status.lastAnswerUtc = timeUtc;
        m.status.sspd = sspd;
        m.status.temperature = temperature;
        sampled = true;
    }
    // While values are missing or the sensor settles, the mark stays, so the record follows when
    // the rest arrives. A stale module loses it and needs a new reading.
    if ((!missing && !settling) || stale)
        m.dataChanged = false;
    // The device's words for a state are read once as it takes it.
    if (sv.have && m.statusOf != ds) {
        // Remembered before the read is sent, so that the flushes that follow in the same state do
        // not ask again.
        m.statusOf = ds;
        const quint64 serial = m.serial;
        readStatus(address, this, [this, address, serial](const QString &text) {
            const auto it = modules.find(address);
            if (it != modules.end() && it->serial == serial)
                it->statusText = text.trimmed();
        });
    }
    const bool staleChangedNow = stale != m.status.stale;
    m.status.stale = stale;
    // A served Holder decides alone: moving means that it names somebody. Without it the MOVING
    // state has to do. A module whose values are bad counts as not moving either way.
    const bool moving = m.holderKnown ? !m.holder.isEmpty() && !bad : ds == DeviceState::Moving && !bad;
    const bool movingChanged = moving != m.moving || m.holder != m.holderShown;
    m.moving = moving;
    m.holderShown = m.holder;
    bool identityChanged = false;
    if (m.kind == ModuleKind::Sspd) {
        const Value &level = m.values[sCmpLevel];
        const bool known = level.have && !level.invalid;
        // The first valid level is reported, and later ones only if they differ, since a change in
        // another attribute brings the flush here too.
        if (known && (!m.identity.hasCmpLevel || m.identity.cmpLevel != level.number)) {
            m.identity.cmpLevel = level.number;
            m.identity.hasCmpLevel = true;
            identityChanged = true;
        }
    }
    const ModuleKind kind = m.kind;
    // Nothing of m past here: a slot may change the modules.
    if (sampled) {
        if (kind == ModuleKind::Sspd)
            emit sspdSampled(address, timeUtc, sspd);
        else
            emit temperatureSampled(address, timeUtc, temperature);
    }
    // This comes after the record, so a slot that hears of a module being fresh again has already
    // had its reading.
    if (staleChangedNow)
        emit staleChanged(address, stale);
    if (identityChanged)
        emit identityRead(address);
    if (movingChanged)
        emit holdersChanged(address);
    // Emitted last: TangoRamp judges the state in updated by the current that its sampled slot
    // took from the signal above.
    emit moduleUpdated(address);
}

QVector<quint8> TangoSource::addresses() const
{
    return QVector<quint8>::fromList(modules.keys());
}

bool TangoSource::isSubscribed(quint8 address) const
{
    const Module *m = moduleAt(address);
    return m && m->subscribed && linkState == State::Connected;
}

const TangoSource::Module *TangoSource::moduleAt(quint8 address) const
{
    const auto it = modules.constFind(address);
    // The pointer is good only until the table changes, so callers must not keep it across a
    // signal or a job; those carry address and serial instead.
    return it == modules.constEnd() ? nullptr : &*it;
}

TangoSource::Module *TangoSource::sspdModule(quint8 address)
{
    const auto it = modules.find(address);
    // Gives nothing for a module of another kind, so setProcedure ignores an address that holds no
    // SSPD module.
    return it == modules.end() || it->kind != ModuleKind::Sspd ? nullptr : &*it;
}

ModuleKind TangoSource::kindOf(quint8 address) const
{
    const Module *m = moduleAt(address);
    return m ? m->kind : ModuleKind::Unknown;
}

LabSource::Identity TangoSource::identity(quint8 address) const
{
    const Module *m = moduleAt(address);
    return m ? m->identity : Identity();
}

QString TangoSource::settingsKey(quint8 address) const
{
    const Module *m = moduleAt(address);
    // The device name, unlike the serial, stays the same when the module is made anew.
    return m ? m->device : QString();
}

Poller::ModuleStatus TangoSource::status(quint8 address) const
{
    const Module *m = moduleAt(address);
    return m ? m->status : Poller::ModuleStatus();
}

qint64 TangoSource::elapsedMs() const
{
    return clock.elapsed();
}

TangoSource::DeviceState TangoSource::deviceState(quint8 address) const
{
    const Module *m = moduleAt(address);
    // The last state may still be in the values after close, but without a connection it says
    // nothing about the device now.
    if (!m || linkState != State::Connected)
        return DeviceState::Unknown;
    return stateOfValue(m->values[stateIndexOf(m->kind)]);
}

QString TangoSource::serverState(quint8 address) const
{
    if (!moduleAt(address))
        return QString();
    switch (deviceState(address)) {
    case DeviceState::On:
        return QStringLiteral("zrtango: ON");
    case DeviceState::Moving:
        return QStringLiteral("zrtango: MOVING");
    case DeviceState::Alarm:
        return QStringLiteral("zrtango: ALARM");
    case DeviceState::Fault:
        return QStringLiteral("zrtango: FAULT");
    case DeviceState::Unknown:
        return QStringLiteral("zrtango: UNKNOWN");
    case DeviceState::Other:
        break;
    }
    return QStringLiteral("zrtango: another state");
}

QString TangoSource::serverStatus(quint8 address) const
{
    const Module *m = moduleAt(address);
    return m && linkState == State::Connected ? m->statusText : QString();
}

TangoSource::SweepData TangoSource::sweepData(quint8 address) const
{
    const Module *m = moduleAt(address);
    SweepData d = m ? m->sweep : SweepData();
    // Tells whether the server has the column, which an empty list alone would not.
    d.hasCurrentRead = servesSweepCurrentRead();
    return d;
}

bool TangoSource::servesSweepCurrentRead() const
{
    // False until the server has been asked, the opposite of hasSwitch: one unknown name in
    // readSweep's list could fail the whole read, while a refused write reports itself.
    return served.sspdKnown && served.sspdAttributes.contains(QLatin1String(sspdAttributes[sSweepCurrentRead].name));
}

void TangoSource::setProcedure(quint8 address, QObject *procedure)
{
    Module *m = sspdModule(address);
    // Setting the same procedure again emits nothing. A null pointer gives the module up.
    if (!m || m->procedure == procedure)
        return;
    m->procedure = procedure;
    emit holdersChanged(address);
}

LabReply *TangoSource::failLater(const QString &why)
{
    auto *reply = new LabReply(this);
    // Finished from the event loop, so that the caller can connect to the reply it is handed
    // before the failure is reported.
    QTimer::singleShot(0, reply, [reply, why] { reply->finish(false, why); });
    return reply;
}

void TangoSource::writeAttribute(quint8 address, const QString &name, const QVariant &value, QObject *context,
                                 Done done)
{
    const Module *m = moduleAt(address);
    // A module still subscribing is accepted: jobs run in order, so its proxy is in place when
    // this one begins. If subscribing failed, proxyOf finds nothing and the write reports that.
    if (!m || linkState != State::Connected || (!m->subscribed && !m->subscribing)) {
        QTimer::singleShot(0, context, [done] { done(QStringLiteral("zrtango is not connected")); });
        return;
    }
    const quint64 serial = m->serial;
    const std::string attribute = name.toStdString();
    // Only a bool is sent as DevBoolean, with true going through the number as 1.0; any other
    // value is written as a double.
    const bool flag = value.type() == QVariant::Bool;
    const double number = value.toDouble();
    std::shared_ptr<Link> held = link;
    caller->call<QString>(
        context,
        [held, serial, attribute, flag, number] {
            // Looked up when the job runs and not when it is queued, as the module may have been
            // dropped between the two.
            Tango::DeviceProxy *proxy = held->proxyOf(serial);
            if (!proxy)
                return QStringLiteral("zrtango is not connected");
            try {
                Tango::DeviceAttribute written;
                std::string name = attribute;
                written.set_name(name);
                if (flag)
                    written << Tango::DevBoolean(number != 0.0);
                else
                    written << Tango::DevDouble(number);
                proxy->write_attribute(written);
            } catch (const Tango::DevFailed &failure) {
                return TangoCaller::failureText(failure);
            }
            return QString();
        },
        [done](QString error) { done(error); });
}

void TangoSource::runCommand(quint8 address, const QString &name, const QVariant &argument, QObject *context,
                             Done done)
{
    const Module *m = moduleAt(address);
    if (!m || linkState != State::Connected || (!m->subscribed && !m->subscribing)) {
        QTimer::singleShot(0, context, [done] { done(QStringLiteral("zrtango is not connected")); });
        return;
    }
    const quint64 serial = m->serial;
    const std::string command = name.toStdString();
    // The variant's type picks the call: an invalid one sends the command without argument, a
    // string goes as text and anything else as a double.
    const int type = int(argument.type());
    const std::string text = argument.toString().toStdString();
    const double number = argument.toDouble();
    std::shared_ptr<Link> held = link;
    caller->call<QString>(
        context,
        [held, serial, command, type, text, number] {
            Tango::DeviceProxy *proxy = held->proxyOf(serial);
            if (!proxy)
                return QStringLiteral("zrtango is not connected");
            try {
                std::string name = command;
                if (type == QVariant::Invalid) {
                    proxy->command_inout(name);
                } else {
                    Tango::DeviceData in;
                    std::string value = text;
                    if (type == QVariant::String)
                        in << value;
                    else
                        in << Tango::DevDouble(number);
                    proxy->command_inout(name, in);
                }
            } catch (const Tango::DevFailed &failure) {
                return TangoCaller::failureText(failure);
            }
            return QString();
        },
        [done](QString error) { done(error); });
}

void TangoSource::readStatus(quint8 address, QObject *context, std::function<void(const QString &)> done)
{
    const Module *m = moduleAt(address);
    // Serial 0 stands for the unit device, which is not in the map of modules, so an unknown
    // address ends in an empty status and done is still called.
    const quint64 serial = m ? m->serial : 0;
    std::shared_ptr<Link> held = link;
    caller->call<QString>(
        context,
        [held, serial] {
            Tango::DeviceProxy *proxy = held->proxyOf(serial);
            if (!proxy)
                return QString();
            try {
                return QString::fromStdString(proxy->status());
            } catch (const Tango::DevFailed &failure) {
                // The failure text is handed over in place of the status, so the receiver cannot
                // tell the two apart.
                return TangoCaller::failureText(failure);
            }
        },
        [done](QString status) { done(status); });
}

void TangoSource::readSweep(quint8 address, QObject *context,
                            std::function<void(const SweepData &, const QString &)> done)
{
    const Module *m = moduleAt(address);
    const quint64 serial = m && m->kind == ModuleKind::Sspd ? m->serial : 0;
    const bool withCurrentRead = servesSweepCurrentRead();
    std::shared_ptr<Link> held = link;
    using Answer = QPair<SweepData, QString>;
    caller->call<Answer>(
        context,
        [held, serial, withCurrentRead] {
            Answer answer;
            Tango::DeviceProxy *proxy = held->proxyOf(serial);
            if (!proxy) {
                answer.second = QStringLiteral("zrtango is not connected");
                return answer;
            }
            try {
                // An older server is asked for the columns up to SweepStates only, which works
                // because SweepCurrentRead comes after them in the table.
                const int last = withCurrentRead ? int(sSweepCurrentRead) : int(sSweepStates);
                std::vector<std::string> names;
                for (int i = sSweepResult; i <= last; ++i)
                    names.push_back(sspdAttributes[i].name);
                // One call for all columns, whose answers come in the order of the names; the loop
                // below finds each attribute by that position.
                std::unique_ptr<std::vector<Tango::DeviceAttribute>> read(proxy->read_attributes(names));
                if (!read || read->size() != names.size()) {
                    answer.second = QStringLiteral("the sweep's attributes cannot be read");
                    return answer;
                }
                SweepData &s = answer.first;
                s.hasCurrentRead = withCurrentRead;
                // In the order of the indexes from SweepCurrent on: SweepCounts, 10 - 7, is entry
                // 3. The text, the states and SweepCurrentRead are handled apart.
                QVector<double> *columns[] = {&s.currentUa, &s.voltageMv, &s.voltageStdMv, &s.counts, &s.countsStd};
                for (size_t i = 0; i < read->size(); ++i) {
                    bool invalid = true;
                    double number = 0.0;
                    QString text;
                    QStringList texts;
                    QVector<double> numbers;
                    QDateTime time;
                    const int index = sSweepResult + int(i);
                    copyValue((*read)[i], sspdAttributes[index].shape, invalid, number, text, texts, numbers, time);
                    if (invalid) {
                        // One unusable column fails the whole read. The columns before it stay in
                        // the answer, so the receiver has to look at the error first.
                        answer.second = QStringLiteral("zrtango sent no %1").arg(QLatin1String(sspdAttributes[index].name));
                        return answer;
                    }
                    if (index == sSweepResult)
                        s.result = text;
                    else if (index == sSweepStates)
                        for (double v : numbers)
                            s.states.append(int(v));
                    else if (index == sSweepCurrentRead)
                        s.currentReadUa = numbers;
                    else
                        *columns[index - sSweepCurrent] = numbers;
                }
            } catch (const Tango::DevFailed &failure) {
                answer.second = TangoCaller::failureText(failure);
            }
            return answer;
        },
        [done](Answer answer) { done(answer.first, answer.second); });
}

LabReply *TangoSource::setSwitch(quint8 address, Switch which, bool on)
{
    if (!hasSwitch(which))
        return failLater(whyNot(which));
    if (kindOf(address) != ModuleKind::Sspd)
        return failLater(QStringLiteral("module %1 is no SSPD driver module").arg(address));
    auto *reply = new LabReply(this);
    // The reply is also the context, so if it is deleted before the answer comes, the callback
    // that uses it does not run.
    writeAttribute(address, QLatin1String(switchAttribute(which)), QVariant(on), reply, [reply](const QString &error) {
        reply->finish(error.isEmpty(), error);
    });
    return reply;
}

bool TangoSource::hasSwitch(Switch which) const
{
    // Unknown until the server was asked: as one that serves it.
    return !served.sspdKnown || served.sspdAttributes.contains(QLatin1String(switchAttribute(which)));
}

QString TangoSource::whyNot(Switch which) const
{
    if (hasSwitch(which))
        return QString();
    const QString upgrade = QStringLiteral("this zrtango is older and does not serve %1; a newer one does, or use "
                                           "zrctl on the unit");
    switch (which) {
    case Switch::RfKey:
        return upgrade.arg(QStringLiteral("the RF switch"));
    case Switch::CmpLatch:
        return upgrade.arg(QStringLiteral("the comparator latch"));
    case Switch::Counter:
        return upgrade.arg(QStringLiteral("the counter switch"));
    case Switch::ModuleAutoReset:
        return upgrade.arg(QStringLiteral("the module's auto reset"));
    case Switch::Short:
    case Switch::Amplifier:
    case Switch::Comparator:
        break;
    }
    // Reached by the three switches without a text of their own, which are named by their
    // attribute.
    return QStringLiteral("zrtango does not serve the %1 switch").arg(QLatin1String(switchAttribute(which)));
}

LabReply *TangoSource::setCmpLevel(quint8 address, double volts)
{
    if (kindOf(address) != ModuleKind::Sspd)
        return failLater(QStringLiteral("module %1 is no SSPD driver module").arg(address));
    auto *reply = new LabReply(this);
    // The level goes out as given. The identity takes the new one only when the server's event
    // brings it back.
    writeAttribute(address, QStringLiteral("ComparatorLevel"), QVariant(volts), reply,
                   [reply](const QString &error) { reply->finish(error.isEmpty(), error); });
    return reply;
}

LabReply *TangoSource::setCommutator(quint8 address, bool on)
{
    if (kindOf(address) != ModuleKind::Temperature)
        return failLater(QStringLiteral("module %1 is no temperature module").arg(address));
    // Refused only when the server is known to take no writes; while that is unknown, the write
    // goes out and Tango answers.
    if (served.commutatorKnown && !served.commutatorWritable)
        return failLater(QStringLiteral("this zrtango is older: it switches the commutator itself (on while it "
                                        "serves the module) and takes no writes to it"));
    auto *reply = new LabReply(this);
    writeAttribute(address, QLatin1String(commutatorAttribute), QVariant(on), reply,
                   [reply](const QString &error) { reply->finish(error.isEmpty(), error); });
    return reply;
}

LabReply *TangoSource::readSspd(quint8 address)
{
    const Module *m = moduleAt(address);
    if (!m || m->kind != ModuleKind::Sspd)
        return failLater(QStringLiteral("module %1 is no SSPD driver module").arg(address));
    // The same test as in writeAttribute: a read asked for during subscribing waits in the queue
    // behind it.
    if (linkState != State::Connected || (!m->subscribed && !m->subscribing))
        return failLater(QStringLiteral("zrtango is not connected"));
    auto *reply = new LabReply(this);
    const quint64 serial = m->serial;
    std::shared_ptr<Link> held = link;
    using Answer = QPair<std::optional<ZR7SDM0V1_Data_t>, QString>;
    caller->call<Answer>(
        reply,
        [held, serial] {
            Answer answer;
            Tango::DeviceProxy *proxy = held->proxyOf(serial);
            if (!proxy) {
                answer.second = QStringLiteral("zrtango is not connected");
                return answer;
            }
            try {
                std::vector<std::string> names;
                // Current, Voltage, Counts and StatusWord are the first four in the table, so a
                // position in the answer is also the index into values.
                for (int i = sCurrent; i <= sStatusWord; ++i)
                    names.push_back(sspdAttributes[i].name);
                // Goes to the device itself, as subscribe set the proxy's source so, and leaves
                // the module's stored status alone.
                std::unique_ptr<std::vector<Tango::DeviceAttribute>> read(proxy->read_attributes(names));
                if (!read || read->size() != names.size()) {
                    answer.second = QStringLiteral("the module's readings cannot be read");
                    return answer;
                }
                double values[sStatusWord + 1] = {};
                for (size_t i = 0; i < read->size(); ++i) {
                    bool invalid = true;
                    QString text;
                    QStringList texts;
                    QVector<double> numbers;
                    QDateTime time;
                    copyValue((*read)[i], Shape::Scalar, invalid, values[i], text, texts, numbers, time);
                    if (invalid) {
                        answer.second = QStringLiteral("the module did not answer");
                        return answer;
                    }
                }
                // Checked before sspdRecord converts the word to 32 bits; eventArrived makes the
                // same check for events.
                if (!validStatusWord(values[sStatusWord])) {
                    answer.second = QStringLiteral("zrtango sent a status word out of range");
                    return answer;
                }
                answer.first = sspdRecord(values[sCurrent], values[sVoltage], values[sCounts], values[sStatusWord]);
            } catch (const Tango::DevFailed &failure) {
                answer.second = TangoCaller::failureText(failure);
            }
            // With an error set, the optional record is empty, since it is filled only after the
            // last check.
            return answer;
        },
        [reply](Answer answer) { reply->finish(answer.second.isEmpty(), answer.second, answer.first); });
    return reply;
}

LabRamp *TangoSource::newRamp(quint8 address, QObject *parent)
{
    return new TangoRamp(*this, address, parent);
}

LabSweep *TangoSource::newSweep(quint8 address, QObject *parent)
{
    return new TangoSweep(*this, address, parent);
}

QString TangoSource::holderOf(quint8 address, const QObject *own) const
{
    const Module *m = moduleAt(address);
    if (!m || !m->moving)
        return QString();
    // A ramp or sweep that registered itself is not told of its own motion, while anybody else
    // asking gets the holder.
    if (own && m->procedure && own == m->procedure.data())
        return QString();
    // Without a name, as from a server that serves no Holder, the motion is known from MOVING
    // alone.
    return m->holder.isEmpty() ? QStringLiteral("a ramp or sweep in zrtango") : m->holder;
}
