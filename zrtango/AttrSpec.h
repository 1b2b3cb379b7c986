#ifndef ATTRSPEC_H
#define ATTRSPEC_H

#include <tango.h>

#include <string>
#include <vector>

// One attribute of a device class as clients see it: its type and the
// properties a generic client (a form, a trend) shows with it.
struct AttrSpec
{
    const char *name;
    long type; // Tango::DEV_DOUBLE, DEV_BOOLEAN, DEV_ULONG, DEV_ENUM, DEV_STRING, DEV_LONG
    const char *unit;
    const char *format;
    const char *description;
    Tango::AttrWriteType write = Tango::READ;
    const char *minValue = nullptr;
    const char *maxValue = nullptr;
    // For DEV_ENUM: the labels, in the order of the values.
    std::vector<std::string> enumLabels = {};
    // For a string spectrum: the most entries.
    long maxLength = 0;
    // Shipped change-event criteria (clients may set their own): a change
    // event goes out only for a change at least this large, absolute or in
    // percent. An attribute with either is pushed with Tango's own checking,
    // so that a client's criteria filter it; one with none sends every change.
    const char *absChange = nullptr;
    // The write value is kept in the central database (never written at start).
    bool memorized = false;
    const char *relChange = nullptr;
};

#endif // ATTRSPEC_H
