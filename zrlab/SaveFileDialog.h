#ifndef SAVEFILEDIALOG_H
#define SAVEFILEDIALOG_H

#include <QDateTime>
#include <QString>
#include <QStringList>

class QWidget;

namespace SaveFileDialog {

// "sspd3-20261220-2105.csv": what the file holds (a module, the unit), then
// the local time to the minute, so that a folder of them sorts by time.
QString proposedName(const QString &subject, const QDateTime &time, const QString &suffix);

// Asks where to save, proposing the name in the folder saved to last; the
// name gets the first suffix when it ends in none of them. Empty when the
// user cancelled.
QString ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes,
            const QString &proposed = QString());
// Asks which file to open, in the folder used last; empty when cancelled.
QString askToOpen(QWidget *parent, const QString &title, const QString &filter);

} // namespace SaveFileDialog

#endif // SAVEFILEDIALOG_H
