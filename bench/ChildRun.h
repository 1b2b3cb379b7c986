#ifndef CHILDRUN_H
#define CHILDRUN_H

#include <QMap>
#include <QString>
#include <QStringList>

// Runs zrbench itself once more, in a fresh process, for a measure that a
// long-lived process would distort (start-up, resident memory, CPU time).
namespace childRun {

// The child prints one line of "key=value" words; they come back as a map.
// Empty, with error set, when the child failed.
QMap<QString, QString> run(const QStringList &arguments, int timeoutMs, QString &error);

} // namespace childRun

#endif // CHILDRUN_H
