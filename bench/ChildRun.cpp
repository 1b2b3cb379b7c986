/*
 * Starts the running program's own executable again with other arguments and turns what it prints
 * into a map. Standard error passes straight through to the parent's; only standard output is
 * parsed, and only after a normal exit with code 0.
 */
#include "ChildRun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace childRun {

QMap<QString, QString> run(const QStringList &arguments, int timeoutMs, QString &error)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The children build windows; no display is needed for that.
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Also false when the child could not be started, so that case reports "did not finish" too.
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Collects the killed child before its QProcess is destroyed.
        child.waitForFinished();
        error = QStringLiteral("zrbench %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
        return {};
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        error = QStringLiteral("zrbench %1 failed").arg(arguments.join(QLatin1Char(' ')));
        return {};
    }

    QMap<QString, QString> values;
    const QStringList words = QString::fromLocal8Bit(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    for (const QString &word : words) {
        const int eq = word.indexOf(QLatin1Char('='));
        // Splits at the first "=", so a value may hold more of them; words with no "=" or no key
        // are dropped.
        if (eq > 0)
            values.insert(word.left(eq), word.mid(eq + 1));
    }
    if (values.isEmpty())
        error = QStringLiteral("zrbench %1 printed no figures").arg(arguments.join(QLatin1Char(' ')));
    return values;
}

} // namespace childRun
