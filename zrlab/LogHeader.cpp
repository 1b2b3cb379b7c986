#include "LogHeader.h"

#include "measure/CsvWriter.h"
#include "measure/UnitLink.h"
#include "zrlab/ModuleIdentity.h"

#include <QStringList>

namespace LogHeader {

QString text(const Info &info)
{
    // What was not read is said so, rather than left out: a missing line
    // would look like a file of an older program.
    auto orUnknown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("unknown") : value; };
    QStringList lines;
    lines << QStringLiteral("log of the unit at %1").arg(info.unitText);
    lines << QStringLiteral("program: %1").arg(info.program);
    lines << QStringLiteral("started: %1").arg(CsvWriter::timestamp(info.startedUtc));
    lines << QStringLiteral("interval_ms: %1").arg(info.intervalMs);
    for (const Module &m : info.modules) {
        lines << QStringLiteral("module_%1_type: %2").arg(m.address).arg(orUnknown(m.type));
        lines << QStringLiteral("module_%1_id: %2").arg(m.address).arg(orUnknown(m.udidHex));
        lines << QStringLiteral("module_%1_firmware: %2").arg(m.address).arg(orUnknown(m.firmware));
    }
    return lines.join(QLatin1Char('\n'));
}

QVector<Module> modulesOf(const UnitLink &link, const QVector<quint8> &addresses)
{
    const QVector<ModuleListParser::Entry> listed = link.modules();
    QVector<Module> modules;
    for (const quint8 address : addresses) {
        Module module;
        module.address = address;
        // The type as the unit lists it; a module listed above 255 is reached at its low 8 bits.
        for (const ModuleListParser::Entry &entry : listed) {
            if (quint8(entry.number) == address) {
                module.type = entry.typeText;
                break;
            }
        }
        module.udidHex = ModuleIdentity::udidHex(link, address);
        module.firmware = ModuleIdentity::firmware(link, address);
        modules.append(module);
    }
    return modules;
}

} // namespace LogHeader
