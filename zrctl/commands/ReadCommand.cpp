/*
 * Reads one data record from a single module and prints it as an indented JSON object or as a
 * title line with the quantities below. The module is reached first because ModuleReader needs its
 * number and kind, and a failure in either step returns before anything is printed.
 */
#include "ReadCommand.h"

#include "zrctl/CommandSupport.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/ModuleReader.h"
#include "zrctl/PrintableText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace ReadCommand {

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    const CommandSupport::ModuleTarget target =
        CommandSupport::reachModule(options, context, CommandSupport::readableModule());
    if (!target)
        return target.exitCode;
    const int number = target.number;
    const ModuleKind kind = target.kind;
    const ModuleListParser::Entry &entry = target.entry;
    QString error;

    ModuleReader reader(*target.link, number, kind);
    QVector<ModuleReading::Quantity> quantities;
    if (!reader.read(quantities, error))
        return CommandSupport::fail(context, exitNoAnswer, error);

    if (options.json) {
        QJsonObject object{{QStringLiteral("address"), number},
                           {QStringLiteral("busAddress"), int(ModuleListParser::busAddress(number))},
                           {QStringLiteral("type"), entry.typeText},
                           {QStringLiteral("kind"), moduleKindText(kind)}};
        const QJsonObject values = ModuleReading::asJson(quantities);
        // The quantities join the same flat object, and insert() replaces an existing key, so a
        // quantity must not be called "address", "busAddress", "type" or "kind".
        for (auto it = values.begin(); it != values.end(); ++it)
            object.insert(it.key(), it.value());
        context.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    } else {
        // The type text goes through PrintableText here, while the JSON branch leaves escaping to
        // QJsonDocument.
        context.out << CommandSupport::moduleTitle(number) << ", " << moduleKindText(kind) << " ("
                    << PrintableText::of(entry.typeText) << ")\n"
                    << ModuleReading::asText(quantities);
    }
    context.out.flush();
    return exitDone;
}

} // namespace ReadCommand
