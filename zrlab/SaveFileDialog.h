#ifndef SAVEFILEDIALOG_H
#define SAVEFILEDIALOG_H

#include <QString>
#include <QStringList>

class QWidget;

namespace SaveFileDialog {

// Asks where to save; the name gets the first suffix when it ends in none of
// them. Empty when the user cancelled.
QString ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes);

} // namespace SaveFileDialog

#endif // SAVEFILEDIALOG_H
