#ifndef ZRCTLHELP_H
#define ZRCTLHELP_H

#include <QString>

// The texts of "zrctl --help" and "zrctl COMMAND --help".
namespace ZrctlHelp {

QString general();
// The help of one command; the general help for a name it does not know.
QString of(const QString &command);

} // namespace ZrctlHelp

#endif // ZRCTLHELP_H
