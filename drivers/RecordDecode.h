#ifndef RECORDDECODE_H
#define RECORDDECODE_H

#include "DeviceValue.h"

#include <QtGlobal>

#include <cstring>

// Decoding the modules' answers, shared by the module drivers.
namespace RecordDecode {

// Copies an answer into value only when it carries exactly sizeof(T) bytes;
// data is never read past dataLength.
template <class T>
bool takeExact(quint8 dataLength, const quint8 *data, T &value)
{
    if (dataLength != sizeof(T))
        return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

// A single-quantity answer: the quantity's own holder and its field of the
// record holder change together. Returns the whole updated record.
template <class Record, class Field>
Record storeField(DeviceValue<Record> *record, Field Record::*field, DeviceValue<Field> *holder,
                  const Field &value)
{
    holder->updateValue(value);
    Record updated = record->value();
    updated.*field = value;
    record->updateValue(updated);
    return updated;
}

} // namespace RecordDecode

#endif // RECORDDECODE_H
