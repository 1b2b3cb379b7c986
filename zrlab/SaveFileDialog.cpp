#include "SaveFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace SaveFileDialog {

namespace {

const QString folderKey = QStringLiteral("files/lastFolder");

QString lastFolder()
{
    const QString folder = QSettings().value(folderKey).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void rememberFolder(const QString &path)
{
    if (!path.isEmpty())
        QSettings().setValue(folderKey, QFileInfo(path).absolutePath());
}

} // namespace

QString proposedName(const QString &subject, const QDateTime &time, const QString &suffix)
{
    // A name that any file system takes: no separators, spaces or colons.
    QString safe = subject;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
    return QStringLiteral("%1-%2%3").arg(safe, time.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")), suffix);
}

QString ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes,
            const QString &proposed)
{
    const QString start = proposed.isEmpty() ? lastFolder() : QDir(lastFolder()).filePath(proposed);
    QString path = QFileDialog::getSaveFileName(parent, title, start, filter);
    if (path.isEmpty())
        return path;
    rememberFolder(path);
    if (suffixes.isEmpty())
        return path;
    for (const QString &suffix : suffixes) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return path;
    }
    return path + suffixes.first();
}

QString askToOpen(QWidget *parent, const QString &title, const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(parent, title, lastFolder(), filter);
    rememberFolder(path);
    return path;
}

} // namespace SaveFileDialog
