#ifndef MODULELISTPARSER_H
#define MODULELISTPARSER_H

#include <QString>
#include <QVector>

// The control unit's module list text: entries separated by "<br>", each of
// three ":"-separated fields, the bus address after the "=" of the second
// field and the type text after the "=" of the third ("SLOT0:ADDR=3:TYPE=ZR7SDM0V1").
namespace ModuleListParser {

struct Entry
{
    int number = 0;   // the address as written (decimal); 0 when it is not a number
    QString typeText; // what selects the module kind

    bool operator==(const Entry &other) const
    {
        return number == other.number && typeText == other.typeText;
    }
};

// The entries of the right shape, in the order of the text. Entries with
// another number of fields, or with a field that has no "=", are skipped.
QVector<Entry> parse(const QString &text);

// The bus address a listed number stands for: its low 8 bits, so that a
// module listed as 268 is reached at bus address 12.
inline quint8 busAddress(int number)
{
    return static_cast<quint8>(number & 0xff);
}

} // namespace ModuleListParser

#endif // MODULELISTPARSER_H
