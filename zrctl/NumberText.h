#ifndef NUMBERTEXT_H
#define NUMBERTEXT_H

#include <QString>

// Single-precision floats as text that reads back to the same bits, in the
// same way whatever the user's locale.
namespace NumberText {

// Nine significant digits ("%.9g"), enough for every float to read back
// exactly; "inf" and "-inf" for the infinities. A NaN is written as its bit
// pattern ("0x7fc00000") so that its payload survives too.
QString fromFloat(float value);

// Reads what fromFloat writes, and any decimal number in the float range
// ("1.5", "-2e-7", "+3", "inf"), or "0x" with exactly eight hex digits as
// the raw bits. Surrounding blanks are allowed; false for anything else.
bool toFloat(const QString &text, float &value);

// A decimal number for a command-line value: like toFloat, but only finite
// decimal numbers (no bit patterns, no infinities).
bool toFiniteDouble(const QString &text, double &value);

} // namespace NumberText

#endif // NUMBERTEXT_H
