#ifndef DESKTOPICON_H
#define DESKTOPICON_H

#include <QDir>
#include <QIcon>
#include <QString>

// Every size that a resource folder of icons holds, so that each window
// shows a drawing made for its size rather than a scaled one.
inline QIcon iconFromResourceFolder(const QString &folder)
{
    QIcon icon;
    const QDir icons(folder);
    for (const QString &name : icons.entryList(QDir::Files))
        icon.addFile(icons.filePath(name));
    return icon;
}

#endif // DESKTOPICON_H
