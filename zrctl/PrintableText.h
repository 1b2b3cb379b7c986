#ifndef PRINTABLETEXT_H
#define PRINTABLETEXT_H

#include <QString>

// Text from the network shown on a terminal: control characters (escape
// sequences, line ends, tabs) become "\xNN", so a module cannot move the
// cursor, fake a line of output or split a column.
namespace PrintableText {

QString of(const QString &text);

} // namespace PrintableText

#endif // PRINTABLETEXT_H
