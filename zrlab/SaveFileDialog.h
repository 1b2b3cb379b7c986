#ifndef SAVEFILEDIALOG_H
#define SAVEFILEDIALOG_H

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The file dialogs of the workbench. They open and return at once (the
// polling, the ramps and the sweeps go on meanwhile); the path chosen is
// handed on when the user accepts. A dialog belongs to its parent and goes
// with it, and then nothing is handed on.
namespace SaveFileDialog {

// "sspd3-20261220-2105.csv": what the file holds (a module, the unit), then
// the local time to the minute, so that a folder of them sorts by time.
QString proposedName(const QString &subject, const QDateTime &time, const QString &suffix);

// Asks where to save, proposing the name in the folder saved to last; the
// name gets the first suffix when it ends in none of them.
void ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes,
         const QString &proposed, std::function<void(const QString &path)> chosen);
// Asks which file to open, in the folder used last.
void askToOpen(QWidget *parent, const QString &title, const QString &filter,
               std::function<void(const QString &path)> chosen);

} // namespace SaveFileDialog

#endif // SAVEFILEDIALOG_H
