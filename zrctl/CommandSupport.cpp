#include "CommandSupport.h"

#include "zrctl/LocalFile.h"
#include "zrctl/UnitConnection.h"
#include "zrctl/ZrctlExitCode.h"

#include <QTextStream>

namespace CommandSupport {

int fail(ZrctlContext &context, int exitCode, const QString &message)
{
    context.err << "zrctl: " << message << '\n';
    context.err.flush();
    return exitCode;
}

void note(ZrctlContext &context, const QString &message)
{
    fail(context, exitDone, message);
}

int usageError(ZrctlContext &context, const QString &command, const QString &message)
{
    context.err << "zrctl: " << message << '\n'
                << "Try 'zrctl " << (command.isEmpty() ? QString() : command + QLatin1Char(' ')) << "--help'.\n";
    context.err.flush();
    return exitUsage;
}

bool outputWritten(ZrctlContext &context)
{
    context.out.flush();
    return context.out.status() == QTextStream::Ok;
}

int outputFailed(ZrctlContext &context)
{
    return fail(context, exitOutput, LocalFile::standardOutputError(context.out));
}

CommandClock &clockOf(ZrctlContext &context)
{
    static CommandClock wallClock;
    return context.clock ? *context.clock : wallClock;
}

bool parseByteAddress(const QString &command, const QString &text, quint8 &address, QString &error)
{
    int number = 0;
    if (!ZrctlOptions::parseAddress(text, number, error))
        return false;
    if (number > 0xff) {
        error = QStringLiteral("zrctl %1 reaches modules listed as 0 to 255, got %2").arg(command).arg(number);
        return false;
    }
    address = static_cast<quint8>(number);
    return true;
}

QString moduleTitle(int number)
{
    const int bus = ModuleListParser::busAddress(number);
    if (bus == number)
        return QStringLiteral("module %1").arg(number);
    return QStringLiteral("module %1 (bus address %2)").arg(number).arg(bus);
}

std::unique_ptr<UnitConnection> connectUnit(const ZrctlOptions &options, ZrctlContext &context)
{
    auto unit = std::make_unique<UnitConnection>(options.host, options.port);
    QString error;
    if (!unit->readModuleList(error)) {
        fail(context, exitNoAnswer, error);
        return nullptr;
    }
    return unit;
}

} // namespace CommandSupport
