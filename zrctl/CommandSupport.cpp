/*
 * Gives commands their messages on the error stream, their module check and their way to the unit.
 * reachModule and openLink both go through connectUnit, which runs a local event loop until the
 * first connection attempt ends, and then through findModule, which looks the number up in the
 * unit's list. When either step fails, the link is closed and the message written before they
 * return, so the caller has just the exit code left to pass on.
 */
#include "CommandSupport.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "measure/RampPlan.h"
#include "measure/UnitLink.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/LocalFile.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/PrintableText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace CommandSupport {

int fail(ZrctlContext &context, int exitCode, const QString &message)
{
    context.err << "zrctl: " << message << '\n';
    context.err.flush();
    return exitCode;
}

void note(ZrctlContext &context, const QString &message)
{
    // fail does the writing and flushing; the code it returns is dropped, since a note does not
    // end the command.
    fail(context, exitDone, message);
}

int usageError(ZrctlContext &context, const QString &command, const QString &message)
{
    // An empty command gives "Try 'zrctl --help'." without a doubled space, because the space
    // comes with the command name.
    context.err << "zrctl: " << message << '\n'
                << "Try 'zrctl " << (command.isEmpty() ? QString() : command + QLatin1Char(' ')) << "--help'.\n";
    context.err.flush();
    return exitUsage;
}

bool outputWritten(ZrctlContext &context)
{
    // QTextStream buffers its text, so a failed write may not show in status() before the flush.
    context.out.flush();
    return context.out.status() == QTextStream::Ok;
}

int outputFailed(ZrctlContext &context)
{
    return fail(context, exitOutput, LocalFile::standardOutputError(context.out));
}

MeasureClock &clockOf(ZrctlContext &context)
{
    // Static because a reference to it is returned; the same wall clock serves later calls.
    static MeasureClock wallClock;
    return context.clock ? *context.clock : wallClock;
}

QString moduleTitle(int number)
{
    const int bus = ModuleListParser::busAddress(number);
    if (bus == number)
        return QStringLiteral("module %1").arg(number);
    return QStringLiteral("module %1 (bus address %2)").arg(number).arg(bus);
}

std::unique_ptr<UnitLink> connectUnit(const ZrctlOptions &options, ZrctlContext &context)
{
    auto link = std::make_unique<UnitLink>(options.host, options.port);
    CommandLoop loop;
    // The first attempt ends Connected, or Lost with the reason (the link
    // would go on trying; a one-shot command does not).
    const QMetaObject::Connection ending =
        QObject::connect(link.get(), &UnitLink::stateChanged, link.get(), [&loop](UnitLink::State state) {
            if (state == UnitLink::State::Connected || state == UnitLink::State::Lost)
                loop.quit();
        });
    link->open();
    // The attempt may already be over when open() returns, and then there is nothing to wait for.
    // An end signalled inside open() is also kept by the loop, whose run() then returns at once.
    if (link->state() == UnitLink::State::Connecting)
        loop.run();
    // The lambda refers to the local loop, while a connected link outlives this function. Left in
    // place, the connection would reach a destroyed loop at the next change to Connected or Lost.
    QObject::disconnect(ending);
    if (link->isConnected())
        return link;
    // Copied before close(), so the message does not depend on what closing does to the link's
    // text.
    const QString error = link->errorText();
    link->close();
    fail(context, exitNoAnswer, error);
    return nullptr;
}

const ModuleKinds &sspdModule()
{
    static const ModuleKinds kinds{{ModuleKind::Sspd}, QString()};
    return kinds;
}

const ModuleKinds &temperatureModule()
{
    static const ModuleKinds kinds{{ModuleKind::Temperature}, QString()};
    return kinds;
}

const ModuleKinds &readableModule()
{
    static const ModuleKinds kinds{{ModuleKind::Sspd, ModuleKind::Temperature},
                                   QStringLiteral("a kind zrctl cannot read")};
    return kinds;
}

namespace {

// "an SSPD driver module", "a module of unknown kind"
QString kindPhrase(ModuleKind kind)
{
    if (kind == ModuleKind::Unknown)
        return QStringLiteral("a module of unknown kind");
    return (kind == ModuleKind::Sspd ? QStringLiteral("an ") : QStringLiteral("a ")) + moduleKindText(kind)
           + QStringLiteral(" module");
}

} // namespace

bool findModule(const QVector<ModuleListParser::Entry> &list, int number, const ModuleKinds &kinds,
                ModuleListParser::Entry &entry, QString &error)
{
    const auto listed = std::find_if(list.cbegin(), list.cend(),
                                     [number](const ModuleListParser::Entry &e) { return e.number == number; });
    if (listed == list.cend()) {
        error = QStringLiteral("module %1 is not in the unit's list").arg(number);
        // A module listed above 255 is named by its number, not by its bus address.
        for (const ModuleListParser::Entry &e : list) {
            // Asked for 12 with module 268 in the list, the message adds that 268 is at bus
            // address 12 and is to be named 268. This is a hint alone: the lookup still fails.
            if (ModuleListParser::busAddress(e.number) == number) {
                error += QStringLiteral("; module %1 is at bus address %2, name it %1").arg(e.number).arg(number);
                break;
            }
        }
        return false;
    }
    // Filled before the kind check, so entry holds the listed module even when false is returned
    // because of its kind.
    entry = *listed;
    const ModuleKind kind = moduleKindOf(entry.typeText);
    if (kinds.kinds.isEmpty() || kinds.kinds.contains(kind))
        return true;
    // kinds.kinds cannot be empty here, so constFirst() is valid. A set of several kinds needs
    // otherKind, or the message would name just the first of them. The type text goes in through
    // an arg() call with several strings, which replaces its markers in one pass, so a "%3" inside
    // that text stays as it is.
    if (kinds.otherKind.isEmpty())
        error = QStringLiteral("module %1 is listed as %2 (type \"%3\"), not as %4")
                    .arg(number)
                    .arg(kindPhrase(kind), PrintableText::of(entry.typeText), kindPhrase(kinds.kinds.constFirst()));
    else
        error = QStringLiteral("module %1 is listed with type \"%2\", %3")
                    .arg(number)
                    .arg(PrintableText::of(entry.typeText), kinds.otherKind);
    return false;
}

ModuleTarget reachModule(const ZrctlOptions &options, ZrctlContext &context, const ModuleKinds &kinds)
{
    ModuleTarget target;
    // Without a module argument value(0) gives 0 instead of reading past the end, and 0 is then
    // looked up like other numbers.
    target.number = options.modules.value(0);
    target.link = connectUnit(options, context);
    if (!target.link) {
        // connectUnit has already written the message, so the code is set without calling fail
        // again.
        target.exitCode = exitNoAnswer;
        return target;
    }
    QString error;
    if (!findModule(target.link->modules(), target.number, kinds, target.entry, error)) {
        target.link->close();
        target.exitCode = fail(context, exitNoAnswer, error);
        return target;
    }
    target.kind = moduleKindOf(target.entry.typeText);
    return target;
}

std::unique_ptr<UnitLink> openLink(const ZrctlOptions &options, ZrctlContext &context, const ModuleKinds &kinds,
                                   QVector<ModuleListParser::Entry> *entries)
{
    std::unique_ptr<UnitLink> link = connectUnit(options, context);
    if (!link)
        return nullptr;
    QString error;
    for (const int number : options.modules) {
        ModuleListParser::Entry entry;
        if (!findModule(link->modules(), number, kinds, entry, error)) {
            link->close();
            fail(context, exitNoAnswer, error);
            return nullptr;
        }
        // Entries are appended as the modules pass, without clearing the vector first. After a
        // failure it holds those named before the one that failed.
        if (entries)
            entries->append(entry);
    }
    return link;
}

QString biasNowText(UnitLink &link, quint8 address, double knownUa)
{
    using PhysicalUnits::microamperesPerAmpere;
    ZR7SDM0V1_Data_t record{};
    // The order of the tests matters: without a connection no request is made, and the record is
    // looked at after take() has filled it. A current that is not finite counts as a failed read.
    // The record holds amperes, so 7.5e-6 is shown as 7.5 uA.
    if (link.isConnected() && ModuleRequest::await(link.readSspd(address)).take(record) && std::isfinite(record.current))
        return RampPlan::uaText(double(record.current) * microamperesPerAmpere);
    // Infinity counts as unknown too, not just NaN.
    if (!std::isfinite(knownUa))
        return QStringLiteral("unknown (the module did not answer the read-back)");
    return RampPlan::uaText(knownUa) + QStringLiteral(" (as the module read back last; it did not answer now)");
}

void noteWaiting(ZrctlContext &context, QString &lastWhy, const QString &why, double setUa)
{
    // The comparison is with the last reason alone: reasons A, A, B, A give three notes, the
    // second A being dropped.
    if (why == lastWhy)
        return;
    lastWhy = why;
    note(context, QStringLiteral("%1; the bias reads %2, the ramp waits and goes on when it can")
                      .arg(why, RampPlan::uaText(setUa)));
}

} // namespace CommandSupport
