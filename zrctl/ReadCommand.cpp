/*
 * Reads one module once and prints its quantities as JSON or as text. The address from the command
 * line is looked up in the unit's module list, and the type text found there decides the kind that
 * ModuleReader is told to read. A failing step ends the command with its own exit code, so the
 * result is printed only after the whole reading has succeeded.
 */
#include "ReadCommand.h"

#include "zrctl/CommandSupport.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/ModuleReader.h"
#include "zrctl/PrintableText.h"
#include "zrctl/UnitConnection.h"
#include "zrctl/ZrctlExitCode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace ReadCommand {

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    int number = 0;
    QString error;
    // Checked before connecting, so a mistyped address is a usage error and costs no exchange with
    // the unit. at(0) needs at least one argument to be present.
    if (!ZrctlOptions::parseAddress(options.arguments.at(0), number, error))
        return CommandSupport::usageError(context, options.command, error);

    const auto unit = CommandSupport::connectUnit(options, context);
    if (!unit)
        return exitNoAnswer;
    ModuleListParser::Entry entry;
    if (!unit->find(number, entry, error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    const ModuleKind kind = moduleKindOf(entry.typeText);
    if (kind == ModuleKind::Unknown)
        return CommandSupport::fail(context, exitNoAnswer,
                                    QStringLiteral("module %1 is listed with type \"%2\", a kind zrctl cannot read")
                                        .arg(number)
                                        .arg(PrintableText::of(entry.typeText)));

    ModuleReader reader(*unit, number, kind);
    QVector<ModuleReading::Quantity> quantities;
    if (!reader.read(quantities, error))
        return CommandSupport::fail(context, exitNoAnswer, error);

    // The JSON form carries the type text as it was received, because QJsonDocument escapes quotes
    // and line ends itself; the text form has to pass it through PrintableText.
    if (options.json) {
        QJsonObject object{{QStringLiteral("address"), number},
                           {QStringLiteral("busAddress"), int(ModuleListParser::busAddress(number))},
                           {QStringLiteral("type"), entry.typeText},
                           {QStringLiteral("kind"), moduleKindText(kind)}};
        const QJsonObject values = ModuleReading::asJson(quantities);
        // The quantities become top-level keys beside the four above. insert() replaces an
        // existing key, so a quantity named like one of those would take its place.
        for (auto it = values.begin(); it != values.end(); ++it)
            object.insert(it.key(), it.value());
        context.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    } else {
        context.out << CommandSupport::moduleTitle(number) << ", " << moduleKindText(kind) << " ("
                    << PrintableText::of(entry.typeText) << ")\n"
                    << ModuleReading::asText(quantities);
    }
    context.out.flush();
    return exitDone;
}

} // namespace ReadCommand
