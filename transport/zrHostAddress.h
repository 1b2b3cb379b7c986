#ifndef ZRHOSTADDRESS_H
#define ZRHOSTADDRESS_H

#include <QHostAddress>
#include <QString>

namespace zrHostAddress {

// Reads "a.b.c.d" with every group taken as a decimal number, so that the
// three-digit groups of the address mask ("192.168.010.001") mean what they
// look like; QHostAddress alone would read a leading zero as octal. Four
// groups of 1 to 3 digits, each at most 255, are required; anything else
// gives a null address.
QHostAddress fromDottedDecimal(const QString &text);

} // namespace zrHostAddress

#endif // ZRHOSTADDRESS_H
