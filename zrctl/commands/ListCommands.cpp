/*
 * Shows which modules a unit lists and what one module says about itself, as plain text or JSON.
 * The list needs nothing beyond the unit's own entries, so its connection is closed before
 * printing. The details of one module are asked for one by one and gathered first, so a failed
 * request leaves no partial output. Plain output passes device texts through PrintableText, while
 * JSON gets them as they are and leaves the escaping to Qt.
 */
#include "ListCommands.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/PrintableText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <utility>
#include <vector>

namespace ListCommands {

namespace {

// The identity texts in the order getDeviceInfo asks them, then the identifier.
struct IdentityText
{
    // code and holder must belong together: info sends the code and then takes the text from the
    // driver's holder. A wrong pair would print another field's text under this name.
    quint8 code;
    DeviceValue<QString> *(AbstractDriver::*holder)() const;
    const char *what;
    const char *field;
};

// The order here is the order of the requests and of the plain text lines. In JSON it has no
// effect, since QJsonObject sorts its keys.
const std::vector<IdentityText> &identityTexts()
{
    static const std::vector<IdentityText> texts = {
        {AbstractDriver::codeDeviceType, &AbstractDriver::getDeviceType, "device type request", "type"},
        {AbstractDriver::codeModificationVersion, &AbstractDriver::getModificationVersion,
         "modification version request", "modification"},
        {AbstractDriver::codeHardwareVersion, &AbstractDriver::getHardwareVersion, "hardware version request",
         "hardware"},
        {AbstractDriver::codeFirmwareVersion, &AbstractDriver::getFirmwareVersion, "firmware version request",
         "firmware"},
        {AbstractDriver::codeDeviceDescription, &AbstractDriver::getDeviceDescription, "description request",
         "description"},
    };
    return texts;
}

// The indented form already ends with a newline, so callers add none.
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

// Sends no request to the modules themselves; type and kind both come from the unit's list.
int list(const ZrctlOptions &options, ZrctlContext &context)
{
    const auto unit = CommandSupport::connectUnit(options, context);
    if (!unit)
        return exitNoAnswer;

    // Taken as a copy before close, so the printing below does not need the link.
    const QVector<ModuleListParser::Entry> entries = unit->modules();
    unit->close();
    if (options.json) {
        QJsonArray modules;
        for (const ModuleListParser::Entry &entry : entries) {
            // Both numbers are given because they can differ: module 300 has bus address 44, the
            // low 8 bits of 300.
            modules.append(QJsonObject{{QStringLiteral("address"), entry.number},
                                       {QStringLiteral("busAddress"), int(ModuleListParser::busAddress(entry.number))},
                                       {QStringLiteral("type"), entry.typeText},
                                       {QStringLiteral("kind"), moduleKindText(moduleKindOf(entry.typeText))}});
        }
        context.out << jsonText(QJsonObject{{QStringLiteral("modules"), modules}});
    } else {
        // One line per module with tabs between number, type and kind.
        for (const ModuleListParser::Entry &entry : entries) {
            context.out << entry.number << '\t' << PrintableText::of(entry.typeText) << '\t'
                        << moduleKindText(moduleKindOf(entry.typeText)) << '\n';
        }
    }
    context.out.flush();
    // An empty list is no failure. JSON still prints an object with an empty modules array, plain
    // output prints nothing, and the exit code is exitDone.
    if (entries.isEmpty())
        CommandSupport::note(context, QStringLiteral("the unit lists no modules"));
    return exitDone;
}

int info(const ZrctlOptions &options, ZrctlContext &context)
{
    // Any module will do: codes 0 to 12 are common to every kind.
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(options, context, {});
    if (!target)
        return target.exitCode;
    const int number = target.number;
    // A reference into target, which therefore has to live until the output is done.
    const ModuleListParser::Entry &entry = target.entry;
    QString error;

    // Codes 0 to 12 are common to every module, but the link reaches only
    // the modules of a kind it has a driver for.
    UnitLink &link = *target.link;
    // The driver is looked up by bus address, whereas the requests below take the module number.
    const AbstractDriver *driver = link.driver(target.address());
    if (!driver)
        return CommandSupport::fail(context, exitNoAnswer,
                                    QStringLiteral("module %1 is listed with type \"%2\", a kind zrctl cannot ask")
                                        .arg(number)
                                        .arg(PrintableText::of(entry.typeText)));

    std::vector<std::pair<QString, QString>> fields;
    // The first request that fails ends the command, and the fields gathered so far are dropped.
    for (const IdentityText &identity : identityTexts()) {
        QByteArray answer;
        if (!ModuleRequest::readBytes(link, number, identity.code, QString::fromLatin1(identity.what), answer, error))
            return CommandSupport::fail(context, exitNoAnswer, error);
        // The driver took the same answer into its holder, as text.
        fields.emplace_back(QString::fromLatin1(identity.field), ((*driver).*identity.holder)()->value());
    }
    // Asked apart from the table because the identifier is raw bytes and not a text held by the
    // driver.
    UDID_t udid{};
    if (!ModuleRequest::read(link, number, AbstractDriver::codeUdid, QStringLiteral("identifier request"), udid,
                             error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    // Two lower-case hex digits per byte, so a byte of value 10 appears as "0a".
    fields.emplace_back(
        QStringLiteral("identifier"),
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(udid.bytes), sizeof udid.bytes).toHex()));

    const QString kind = moduleKindText(moduleKindOf(entry.typeText));
    // listedType is what the unit's list says, while the field type is the module's own answer, so
    // they need separate keys.
    if (options.json) {
        QJsonObject object{{QStringLiteral("address"), number},
                           {QStringLiteral("busAddress"), int(ModuleListParser::busAddress(number))},
                           {QStringLiteral("listedType"), entry.typeText},
                           {QStringLiteral("kind"), kind}};
        // insert replaces an existing key, so no field name may equal one of the four keys above.
        for (const auto &field : fields)
            object.insert(field.first, field.second);
        context.out << jsonText(object);
    } else {
        context.out << CommandSupport::moduleTitle(number) << ", " << kind << " ("
                    << PrintableText::of(entry.typeText) << ")\n";
        for (const auto &field : fields)
            context.out << field.first << ": " << PrintableText::of(field.second) << '\n';
    }
    context.out.flush();
    return exitDone;
}

} // namespace ListCommands
