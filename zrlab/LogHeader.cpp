/*
 * Builds the comment block at the head of a log. modulesOf copies what the source knows of each
 * module into plain structs, and text turns these and the run's details into lines.
 */
#include "LogHeader.h"

#include "measure/CsvWriter.h"
#include "zrlab/LabSource.h"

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
    // The address in the key keeps the modules' lines apart: address 3 with no firmware read gives
    // "module_3_firmware: unknown".
    for (const Module &m : info.modules) {
        lines << QStringLiteral("module_%1_type: %2").arg(m.address).arg(orUnknown(m.type));
        lines << QStringLiteral("module_%1_id: %2").arg(m.address).arg(orUnknown(m.udidHex));
        lines << QStringLiteral("module_%1_firmware: %2").arg(m.address).arg(orUnknown(m.firmware));
    }
    return lines.join(QLatin1Char('\n'));
}

QVector<Module> modulesOf(const LabSource &source, const QVector<quint8> &addresses)
{
    QVector<Module> modules;
    for (const quint8 address : addresses) {
        // A copy taken now: what the source learns later does not reach a header already made. The
        // order of addresses becomes the order of the lines.
        const LabSource::Identity id = source.identity(address);
        Module module;
        module.address = address;
        module.type = id.typeText;
        module.udidHex = id.udidHex;
        module.firmware = id.firmware;
        modules.append(module);
    }
    return modules;
}

} // namespace LogHeader
