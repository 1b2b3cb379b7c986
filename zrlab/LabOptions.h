#ifndef LABOPTIONS_H
#define LABOPTIONS_H

#include <QString>
#include <QStringList>

// zrlab's command line: [--host ADDRESS] [--port N], --help, --version.
struct LabOptions
{
    QString host;          // empty: the connect dialog asks
    quint16 port = 0;      // with the host; 0: the default port
    bool help = false;
    bool version = false;
    QString error;         // a mistake on the command line, for the user

    static LabOptions parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};

#endif // LABOPTIONS_H
