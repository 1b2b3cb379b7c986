#include "SaveFileDialog.h"

#include <QFileDialog>

namespace SaveFileDialog {

QString ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes)
{
    QString path = QFileDialog::getSaveFileName(parent, title, QString(), filter);
    if (path.isEmpty() || suffixes.isEmpty())
        return path;
    for (const QString &suffix : suffixes) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return path;
    }
    return path + suffixes.first();
}

} // namespace SaveFileDialog
