#ifndef PRIVATESETTINGS_H
#define PRIVATESETTINGS_H

// Settings of one process's own: QSettings reads and writes in a new empty
// folder that goes when the process ends. Test executables run side by side
// (and two runs of the suite may share a machine), so none of them touches
// the user's settings, Qt's test-mode folder or another's limits.

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zrtest {

// Each call starts again from empty settings in a folder of their own.
inline bool usePrivateSettings(const QString &application)
{
    static std::unique_ptr<QTemporaryDir> folder;
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return false;
    QCoreApplication::setOrganizationName(QStringLiteral("zr-private"));
    QCoreApplication::setApplicationName(application);
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, folder->path());
    return true;
}

} // namespace zrtest

#endif // PRIVATESETTINGS_H
