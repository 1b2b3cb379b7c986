/*
 * Builds file names and runs file dialogs that do not block. Both asking functions create a dialog
 * that deletes itself on closing, start it in lastFolder() and, once a file is accepted, store its
 * folder before they call the function handed in. Saving and opening share that one remembered
 * folder.
 */
#include "SaveFileDialog.h"

#include <algorithm>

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
    // A remembered folder that is gone by now gives way to the home directory.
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
    // A whole run of other characters becomes one underscore: "a: b" gives "a_b".
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
    return QStringLiteral("%1-%2%3").arg(safe, time.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")), suffix);
}

void ask(QWidget *parent, const QString &title, const QString &filter, const QStringList &suffixes,
         const QString &proposed, std::function<void(const QString &path)> chosen)
{
    auto *dialog = new QFileDialog(parent, title, lastFolder(), filter);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets it before the dialog asks about
    // replacing a file of that name.
    if (!suffixes.isEmpty())
        dialog->setDefaultSuffix(suffixes.first().mid(1));
    if (!proposed.isEmpty())
        dialog->selectFile(proposed);
    // The parent is the context object, so it must not be null, and its end breaks the connection.
    // The suffixes and the function are captured by value because ask() has returned long before
    // the user accepts.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, [suffixes, chosen](const QString &selected) {
        if (selected.isEmpty())
            return;
        rememberFolder(selected);
        QString path = selected;
        // Case does not matter: "a.CSV" stays as it is, while "a.txt" with ".csv" as the only
        // suffix becomes "a.txt.csv".
        const bool suffixed = std::any_of(suffixes.cbegin(), suffixes.cend(), [&path](const QString &suffix) {
            return path.endsWith(suffix, Qt::CaseInsensitive);
        });
        if (!suffixed && !suffixes.isEmpty())
            path += suffixes.first();
        chosen(path);
    });
    dialog->open();
}

void askToOpen(QWidget *parent, const QString &title, const QString &filter,
               std::function<void(const QString &path)> chosen)
{
    auto *dialog = new QFileDialog(parent, title, lastFolder(), filter);
    dialog->setObjectName(QStringLiteral("openFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Takes just a file that exists, so no suffix is added here.
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, [chosen](const QString &selected) {
        if (selected.isEmpty())
            return;
        rememberFolder(selected);
        chosen(selected);
    });
    dialog->open();
}

} // namespace SaveFileDialog
