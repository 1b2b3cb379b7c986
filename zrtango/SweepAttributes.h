#ifndef SWEEPATTRIBUTES_H
#define SWEEPATTRIBUTES_H

#include "zrtango/AttrSpec.h"
#include "zrtango/ModuleSnapshot.h"

#include <QString>

#include <tango.h>

#include <chrono>
#include <string>
#include <vector>

// The sweep's attributes of an SSPD device: the module's last sweep run in
// the server as far as it has come, from the module's snapshot, and its
// change events, pushed as the points come. They are not polled: the
// events come from here.
class SweepAttributes
{
public:
    // In the order of attributes().
    enum Attribute {
        Progress,
        Result,
        Csv,
        Current,
        Voltage,
        VoltageStd,
        Counts,
        CountsStd,
        States,
        // The mean of the module's current readings at each point (SweepFile's current column).
        CurrentRead,
    };

    // The most points a sweep may have: the length of the spectrum attributes
    // (a sweep of the module's whole range at its finest step, there and
    // back, has fewer).
    static constexpr long maxPoints = 100000;
    // Each spectrum event carries every point so far: points that come
    // faster than this go out together, in the next event.
    static constexpr int minSpectraPushMs = 100;

    static const std::vector<AttrSpec> &attributes();

    // index: one of Attribute.
    static void read(int index, const ModuleSnapshot::Sweep &sweep, Tango::Attribute &attribute);
    // With the device's lock held: pushes what changed since the last call.
    void publish(Tango::DeviceImpl &device, const ModuleSnapshot::Sweep &sweep);

    // What Status says while the module's sweep is queued or runs.
    static std::string statusText(const ModuleSnapshot &snapshot);
    // "running", "done", "stopped" ... (SweepFile::resultName); "none" before the first.
    static std::string resultText(const ModuleSnapshot::Sweep &sweep);
    // The points measured over the points planned.
    static double progress(const ModuleSnapshot::Sweep &sweep);
    // The sweep file's text (SweepFile), the end lines once it has ended;
    // empty until the sweep has read where it starts from.
    static QString csv(const ModuleSnapshot::Sweep &sweep);

private:
    void pushSpectra(Tango::DeviceImpl &device, const ModuleSnapshot::Sweep &sweep);

    bool pushedOnce = false;
    int pushedSerial = 0;
    int pushedPoints = 0;
    std::chrono::steady_clock::time_point spectraPushed;
    double pushedProgress = 0.0;
    std::string pushedResult;
    bool pushedEnd = false;
    bool pushedBegun = false;
};

#endif // SWEEPATTRIBUTES_H
