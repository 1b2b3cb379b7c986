#ifndef SIMOPTIONS_H
#define SIMOPTIONS_H

#include "SimFaultSet.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The simulator's command line, read without side effects so that tests can check it.
struct SimOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 9876;
    std::vector<std::pair<quint8, QString>> modules;
    quint32 seed = 1;
    bool verbose = false;
    // The --fault arguments as given, and what they switch on.
    QStringList faultArguments;
    SimFaultSet faults;
    bool help = false;

    static QString usage();
    // Fills options from the arguments (without the program name). Returns
    // false with a message in error for anything it cannot use.
    static bool parse(const QStringList &arguments, SimOptions &options, QString &error);
};

#endif // SIMOPTIONS_H
