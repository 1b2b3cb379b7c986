#ifndef LABOPTIONS_H
#define LABOPTIONS_H

#include <QString>
#include <QStringList>

// zrlab's command line: [--host ADDRESS] [--port N] | --tango FAMILY |
// --tango-url URL, --help, --version.
struct LabOptions
{
    QString host;          // empty: the connect dialog asks
    quint16 port = 0;      // with the host; 0: the default port
    // Through zrtango's devices instead of the unit: a family in the Tango
    // database TANGO_HOST names, or a URL (one without a database).
    QString tangoFamily;
    QString tangoUrl;
    // TANGO_HOST, as --tango needs it.
    QString tangoHostEnv;
    bool help = false;
    bool version = false;
    QString error;         // a mistake on the command line, for the user

    bool viaTango() const { return !tangoFamily.isEmpty() || !tangoUrl.isEmpty(); }

    // tangoHost: the value of TANGO_HOST, for --tango.
    static LabOptions parse(const QStringList &arguments, const QString &tangoHost = QString());
    static QString helpText();
    static QString versionText();
};

#endif // LABOPTIONS_H
