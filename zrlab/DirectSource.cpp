/*
 * Runs the workbench's requests over one UnitLink and answers each with a LabReply that is
 * returned at once and finished later, when the unit's answer or failure arrives. Most commands
 * are a single request; the comparator switch and the comparator level chain two, the second sent
 * from the first one's finished() handler. Polled readings take another path: the Poller asks
 * through the same link and its signals are passed on unchanged. Ramps and sweeps made here share
 * the link as well, and report through holdersChanged() when a module is taken or freed.
 */
#include "DirectSource.h"

#include "drivers/AbstractDriver.h"
#include "drivers/DeviceValue.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/BiasSweep.h"
#include "measure/MeasureProcedure.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrlab/DirectRamp.h"
#include "zrlab/DirectSweep.h"
#include "zrlab/LabReply.h"
#include "zrlab/ModuleIdentity.h"

namespace {

// A value written with its read code + 1 (DeviceValue).
constexpr quint8 codeSetCmpReferenceLevel = ZR7SDM0V1_Param::cmpReferenceLevelWriteCode;
// The comparator has no on/off command of its own: it is a group of the status word.
constexpr quint8 viaStatusWord = 0;

// Each switch's on/off command (as zrctl switches them).
quint8 switchCode(LabSource::Switch which)
{
    switch (which) {
    case LabSource::Switch::Short:
        return cZr7SdM0Driver::codeShortEnable;
    case LabSource::Switch::Amplifier:
        return cZr7SdM0Driver::codeAmpEnable;
    case LabSource::Switch::Comparator:
        // Zero is a marker that setSwitch() tests for, not a command to send, so no switch with
        // its own command may use code 0.
        return viaStatusWord;
    case LabSource::Switch::RfKey:
        return cZr7SdM0Driver::codeRfKeyEnable;
    case LabSource::Switch::CmpLatch:
        return cZr7SdM0Driver::codeCmpLatchEnable;
    case LabSource::Switch::Counter:
        return cZr7SdM0Driver::codeCounterEnable;
    case LabSource::Switch::ModuleAutoReset:
        return cZr7SdM0Driver::codeAutoResetEnable;
    }
    // Reached only by a value without a case above. A Switch added without its case would be
    // handled by setSwitch() as if it were the comparator.
    return viaStatusWord;
}

// Why a read did not give its value: unanswered, or answered with the wrong size.
UnitOutcome readFailure(const UnitReply &read)
{
    // Callers come here after isAnswered() or take() has failed, so an answered read is one whose
    // bytes did not fit the expected type.
    return read.isAnswered() ? UnitOutcome::BadAnswer : read.outcome();
}

// The reply ends as the write did.
void passOutcome(UnitReply *write, LabReply *reply)
{
    // The write is already issued when this connection is made, so finished() has to come after
    // the issuing call returns; otherwise the reply would stay unfinished. With reply as the
    // context object, nothing runs once the reply is deleted.
    QObject::connect(write, &UnitReply::finished, reply, [write, reply] {
        reply->finish(write->isAnswered(), write->isAnswered() ? QString() : UnitLink::outcomeText(write->outcome()));
    });
}

LabSource::State stateOf(UnitLink::State state)
{
    switch (state) {
    case UnitLink::State::Disconnected:
        return LabSource::State::Disconnected;
    case UnitLink::State::Connecting:
        return LabSource::State::Connecting;
    case UnitLink::State::Connected:
        return LabSource::State::Connected;
    case UnitLink::State::Lost:
        return LabSource::State::Lost;
    case UnitLink::State::Reconnecting:
        return LabSource::State::Reconnecting;
    }
    return LabSource::State::Disconnected;
}

} // namespace

DirectSource::DirectSource(const QHostAddress &host, quint16 port, QObject *parent)
    : LabSource(parent), link(new UnitLink(host, port, this)), modulePoller(new Poller(*link, this))
{
    connect(link, &UnitLink::stateChanged, this, &LabSource::stateChanged);
    connect(link, &UnitLink::modulesChanged, this, &LabSource::modulesChanged);
    connect(modulePoller, &Poller::sspdSampled, this, &LabSource::sspdSampled);
    connect(modulePoller, &Poller::temperatureSampled, this, &LabSource::temperatureSampled);
    connect(modulePoller, &Poller::staleChanged, this, &LabSource::staleChanged);
    connect(modulePoller, &Poller::slowQuantitiesRead, this, &LabSource::identityRead);
    connect(modulePoller, &Poller::refreshed, this, &LabSource::refreshed);
}

// Both are children of this object, but leaving them to ~QObject could delete the link while the
// poller still refers to it. Deleting a child here also takes it off the parent's list, so it is
// not deleted twice.
DirectSource::~DirectSource()
{
    // The poller asks through the link: it goes first.
    delete modulePoller;
    delete link;
}

void DirectSource::open()
{
    // Polling is started before the link opens and, in close(), stopped before the link closes, so
    // it covers the whole time between the two.
    modulePoller->start();
    link->open();
}

void DirectSource::close()
{
    modulePoller->stop();
    link->close();
}

LabSource::State DirectSource::state() const
{
    return stateOf(link->state());
}

QString DirectSource::unitText() const
{
    return link->unitText();
}

QString DirectSource::errorText() const
{
    return link->errorText();
}

int DirectSource::retryDelayMs() const
{
    return link->retryDelayMs();
}

QVector<quint8> DirectSource::addresses() const
{
    return link->addresses();
}

ModuleKind DirectSource::kindOf(quint8 address) const
{
    return link->kindOf(address);
}

LabSource::Identity DirectSource::identity(quint8 address) const
{
    Identity id;
    id.udidHex = ModuleIdentity::udidHex(*link, address);
    id.firmware = ModuleIdentity::firmware(*link, address);
    if (const AbstractDriver *driver = link->driver(address))
        id.description = driver->getDeviceDescription()->value();
    // The type as the unit lists it; a module listed above 255 is reached at its low 8 bits.
    for (const ModuleListParser::Entry &entry : link->modules()) {
        // An entry numbered 259 matches address 3, since 259 - 256 = 3. If 3 and 259 are both
        // listed, the one listed first gives the text.
        if (quint8(entry.number) == address) {
            id.typeText = entry.typeText;
            break;
        }
    }
    // The parameters are read with the identity.
    const cZr7SdM0Driver *sspd = link->sspd(address);
    // An empty UDID means the identity has not been read, and then the driver's level is no
    // reading either; hasCmpLevel is left unset so that it is not shown as one.
    if (sspd && !id.udidHex.isEmpty()) {
        id.cmpLevel = double(sspd->cmpReferenceLevel()->value());
        id.hasCmpLevel = true;
    }
    return id;
}

QString DirectSource::settingsKey(quint8 address) const
{
    // The key follows the module's UDID, not its address, and is empty as long as the UDID is.
    return ModuleIdentity::udidHex(*link, address);
}

Poller::ModuleStatus DirectSource::status(quint8 address) const
{
    return modulePoller->status(address);
}

qint64 DirectSource::elapsedMs() const
{
    return modulePoller->elapsedMs();
}

int DirectSource::pollIntervalMs() const
{
    return modulePoller->interval();
}

LabReply *DirectSource::finishOnAnswer(UnitReply *write)
{
    auto *reply = new LabReply(this);
    passOutcome(write, reply);
    return reply;
}

LabReply *DirectSource::setSwitch(quint8 address, Switch which, bool on)
{
    const quint8 code = switchCode(which);
    if (code != viaStatusWord)
        return finishOnAnswer(link->setSwitch(address, code, on));
    // The group is written as a whole status word: read it, change the group, write it back.
    auto *reply = new LabReply(this);
    UnitReply *read = link->request(address, cZr7SdM0Driver::codeStatus, QByteArray(), int(sizeof(quint32)),
                                    ModuleKind::Sspd);
    // If the reply is deleted before the status arrives, this handler is dropped and the status
    // word is not written.
    connect(read, &UnitReply::finished, reply, [this, reply, address, on, read] { writeStatus(reply, address, on, read); });
    return reply;
}

void DirectSource::writeStatus(LabReply *reply, quint8 address, bool comparatorOn, UnitReply *read)
{
    quint32 status = 0;
    // take() fails when the answer does not fit a quint32. Nothing is written then, because the
    // other groups of the word would be unknown.
    if (!read->isAnswered() || !read->take(status)) {
        reply->finish(false, UnitLink::outcomeText(readFailure(*read)));
        return;
    }
    // The other groups go back as they were read. Success means the write was answered; the status
    // is not read again to confirm it.
    passOutcome(link->write(address, cZr7SdM0Driver::codeSetStatus,
                            ZR7SDM0V1_Status::withComparator(status, comparatorOn), ModuleKind::Sspd),
                reply);
}

// Success needs both steps: if the write is answered but the read after it fails, the reply
// reports failure although the module may already have the new level. The level read back is not
// compared with volts, which was itself narrowed to a float for the write.
LabReply *DirectSource::setCmpLevel(quint8 address, double volts)
{
    auto *reply = new LabReply(this);
    UnitReply *write = link->write(address, codeSetCmpReferenceLevel, static_cast<float>(volts), ModuleKind::Sspd);
    connect(write, &UnitReply::finished, reply, [this, reply, address, write] {
        if (!write->isAnswered()) {
            reply->finish(false, UnitLink::outcomeText(write->outcome()));
            return;
        }
        // The level the module reads back, not the one written, lands in the
        // driver's holder, where identity() finds it.
        UnitReply *read = link->request(address, cZr7SdM0Driver::codeCmpReferenceLevel, QByteArray(),
                                        int(sizeof(float)), ModuleKind::Sspd);
        connect(read, &UnitReply::finished, reply, [reply, read] {
            float level = 0.0f;
            const bool answered = read->isAnswered() && read->take(level);
            reply->finish(answered, answered ? QString() : UnitLink::outcomeText(readFailure(*read)));
        });
    });
    return reply;
}

LabReply *DirectSource::setCommutator(quint8 address, bool on)
{
    return finishOnAnswer(link->setCommutator(address, on));
}

LabReply *DirectSource::readSspd(quint8 address)
{
    auto *reply = new LabReply(this);
    UnitReply *read = link->readSspd(address);
    connect(read, &UnitReply::finished, reply, [reply, read] {
        ZR7SDM0V1_Data_t record{};
        // The record is handed on only when it was taken whole; a failed reply carries the outcome
        // text and no record.
        if (read->isAnswered() && read->take(record))
            reply->finish(true, QString(), record);
        else
            reply->finish(false, UnitLink::outcomeText(readFailure(*read)));
    });
    return reply;
}

LabRamp *DirectSource::newRamp(quint8 address, QObject *parent)
{
    // The ramp belongs to the given parent, not to this source, yet it keeps a reference to the
    // link and uses it in its destructor. It must therefore be destroyed before this source.
    auto *ramp = new DirectRamp(*link, address, parent);
    connect(ramp, &DirectRamp::holdChanged, this, [this, address] { emit holdersChanged(address); });
    return ramp;
}

LabSweep *DirectSource::newSweep(quint8 address, QObject *parent)
{
    auto *sweep = new DirectSweep(*link, address, parent);
    // As with ramps, the signal also comes when a sweep is deleted while it holds the module, so
    // the listeners learn of that too.
    connect(sweep, &DirectSweep::holdChanged, this, [this, address] { emit holdersChanged(address); });
    return sweep;
}

QString DirectSource::holderOf(quint8 address, const QObject *own) const
{
    // Returns an empty text when the module is free or held by own. With own null, any holder is
    // named.
    const MeasureProcedure *holder = MeasureProcedure::holderOf(*link, address);
    // own is the wrapper; the procedure holding the module is its child.
    if (!holder || (own && (holder == own || holder->parent() == own)))
        return QString();
    // Any holder that is not a BiasSweep is reported as a ramp, so a further kind of procedure
    // would need its own text here.
    return qobject_cast<const BiasSweep *>(holder) ? QStringLiteral("a sweep") : QStringLiteral("another ramp");
}
