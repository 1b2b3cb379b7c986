/*
 * Presents a module's sweep to Tango clients as progress, a result word, a CSV text and one
 * spectrum per measured quantity, and as sentences for the device's status. Reads and events are
 * both computed from the snapshot passed in, through the same helpers, so they agree for the same
 * snapshot. Publishing compares the snapshot with what was last sent and pushes the differences,
 * holding back the spectra when points come quickly. The attribute table and the enum must stay in
 * the same order, because names are found by position.
 */
#include "SweepAttributes.h"

#include "drivers/PhysicalUnits.h"
#include "measure/CsvWriter.h"
#include "measure/SweepFile.h"

#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

using Phase = ModuleSnapshot::Sweep::Phase;

using PhysicalUnits::millivoltsPerVolt;

std::string uaText(double ua)
{
    return RampPlan::uaText(ua).toStdString();
}

// One spectrum's values, in the attribute's unit.
std::vector<double> column(int index, const QVector<BiasSweep::Point> &points)
{
    // index must be one of the spectra, Current to CurrentRead; anything not listed below is
    // treated as States.
    std::vector<double> values;
    values.reserve(size_t(points.size()));
    for (const BiasSweep::Point &p : points) {
        switch (index) {
        case SweepAttributes::Current:
            values.push_back(p.setUa);
            break;
        case SweepAttributes::CurrentRead:
            values.push_back(p.currentUa);
            break;
        case SweepAttributes::Voltage:
            // The sweep keeps volts while the attribute is in mV.
            values.push_back(p.voltageV * millivoltsPerVolt);
            break;
        case SweepAttributes::VoltageStd:
            values.push_back(p.voltageSdV * millivoltsPerVolt);
            break;
        case SweepAttributes::Counts:
            values.push_back(p.counts);
            break;
        case SweepAttributes::CountsStd:
            values.push_back(p.countsSd);
            break;
        default:
            // The state travels as a double so that one function serves all spectra. Its small
            // whole numbers survive this exactly, and the senders turn them back into DevShort.
            values.push_back(double(int(p.state)));
            break;
        }
    }
    return values;
}

// at() throws for an index outside the table.
const char *nameOf(int index)
{
    return SweepAttributes::attributes().at(size_t(index)).name;
}

} // namespace

const std::vector<AttrSpec> &SweepAttributes::attributes()
{
    // Row order is the order of the Attribute enum: a row inserted in one place and not the other
    // would shift names and values against each other. The rows that end in maxPoints become
    // spectra, the others scalars. The table is static, so the names handed out by nameOf() stay
    // valid.
    static const std::vector<AttrSpec> specs = {
        {"SweepProgress", Tango::DEV_DOUBLE, "", "%5.3f",
         "The share of the last sweep's points measured, 0 to 1. The sweep has ended when the device leaves "
         "MOVING, after its ramp back."},
        {"SweepResult", Tango::DEV_STRING, "", "%s",
         "The last sweep: none, queued, running, done, stopped, stopped on latch, refused, no answer, mismatch "
         "or left normal."},
        {"SweepCsv", Tango::DEV_STRING, "", "%s",
         "The last sweep as its CSV file: the parameters, one row per point, and once it has ended the result "
         "and where the bias was left. Its change event comes when a sweep begins and when it ends."},
        {"SweepCurrent", Tango::DEV_DOUBLE, "uA", "%7.2f", "The set point of each point of the last sweep.",
         Tango::READ, nullptr, nullptr, {}, maxPoints},
        {"SweepVoltage", Tango::DEV_DOUBLE, "mV", "%8.3f", "The mean voltage across the detector at each point.",
         Tango::READ, nullptr, nullptr, {}, maxPoints},
        {"SweepVoltageStd", Tango::DEV_DOUBLE, "mV", "%8.3f",
         "The standard deviation of the voltage readings at each point.", Tango::READ, nullptr, nullptr, {},
         maxPoints},
        {"SweepCounts", Tango::DEV_DOUBLE, "", "%.1f", "The mean counter reading at each point.", Tango::READ,
         nullptr, nullptr, {}, maxPoints},
        {"SweepCountsStd", Tango::DEV_DOUBLE, "", "%.1f",
         "The standard deviation of the counter readings at each point.", Tango::READ, nullptr, nullptr, {},
         maxPoints},
        {"SweepStates", Tango::DEV_SHORT, "", "%d",
         "The detector's state at each point, as DetectorState numbers it: 0 shorted, 1 superconducting, "
         "2 normal (latched at one reading or more).",
         Tango::READ, nullptr, nullptr, {}, maxPoints},
        {"SweepCurrentRead", Tango::DEV_DOUBLE, "uA", "%7.2f",
         "The mean of the module's current readings at each point of the last sweep.", Tango::READ, nullptr,
         nullptr, {}, maxPoints},
    };
    return specs;
}

// A sweep with no planned points yet gives 0 and avoids dividing by zero. With 10 of 40 points
// measured it is 0.25; the cast keeps the division from being a whole-number one.
double SweepAttributes::progress(const ModuleSnapshot::Sweep &sweep)
{
    return sweep.total > 0 ? double(sweep.points.size()) / sweep.total : 0.0;
}

std::string SweepAttributes::resultText(const ModuleSnapshot::Sweep &sweep)
{
    switch (sweep.phase) {
    case Phase::None:
        return "none";
    case Phase::Queued:
        return "queued";
    case Phase::Ended:
        return SweepFile::resultName(sweep.result).toStdString();
    // On the way to the start, measuring or ramping back, the sweep is still running to a client,
    // so these three share the text after the switch.
    case Phase::ToStart:
    case Phase::Points:
    case Phase::Returning:
        break;
    }
    return SweepFile::resultName(BiasSweep::Result::Running).toStdString();
}

// Builds the whole text anew from the snapshot on each call, so the cost grows with the number of
// points.
QString SweepAttributes::csv(const ModuleSnapshot::Sweep &sweep)
{
    QString text;
    if (sweep.parameterText.isEmpty())
        return text;
    QTextStream stream(&text);
    CsvWriter writer;
    writer.attach(stream);
    writer.comment(sweep.parameterText);
    writer.row(SweepFile::columns());
    for (const BiasSweep::Point &p : sweep.points)
        writer.row(SweepFile::cells(p));
    // The end text is empty while the sweep goes on, so a file read early simply stops after its
    // last point.
    if (!sweep.endText.isEmpty())
        writer.comment(sweep.endText);
    stream.flush();
    return text;
}

// The last argument of set_value, true, hands the memory to Tango, so nothing allocated here may
// be freed or kept here.
void SweepAttributes::read(int index, const ModuleSnapshot::Sweep &sweep, Tango::Attribute &attribute)
{
    // Tango sends a read's value after it has let go of the device's lock:
    // each read hands Tango copies that it frees once they are sent.
    switch (index) {
    case Progress:
        attribute.set_value(new Tango::DevDouble(progress(sweep)), 1, 0, true);
        return;
    case Result:
    case Csv: {
        const std::string text = index == Result ? resultText(sweep) : csv(sweep).toStdString();
        // Two allocations, the string and the pointer to it; text itself is gone when this
        // function returns.
        attribute.set_value(new Tango::DevString(Tango::string_dup(text.c_str())), 1, 0, true);
        return;
    }
    case States: {
        const std::vector<double> values = column(index, sweep.points);
        // Before the first point the length is 0; new[] still gives a valid pointer to hand over.
        auto *copy = new Tango::DevShort[values.size()];
        for (size_t i = 0; i < values.size(); ++i)
            copy[i] = Tango::DevShort(values[i]);
        attribute.set_value(copy, long(values.size()), 0, true);
        return;
    }
    // The remaining spectra are all doubles.
    default: {
        const std::vector<double> values = column(index, sweep.points);
        auto *copy = new Tango::DevDouble[values.size()];
        std::copy(values.begin(), values.end(), copy);
        attribute.set_value(copy, long(values.size()), 0, true);
        return;
    }
    }
}

// Sends one event per spectrum, seven in all, each with every point so far. The buffers are local
// vectors: push_change_event is called without its release flag, so they stay ours and are freed
// at the end of each turn.
void SweepAttributes::pushSpectra(Tango::DeviceImpl &device, const ModuleSnapshot::Sweep &sweep)
{
    for (int index = Current; index <= CurrentRead; ++index) {
        const std::vector<double> values = column(index, sweep.points);
        const long n = long(values.size());
        // The element type must match the one declared in the table: DevShort for the states,
        // DevDouble for the rest.
        if (index == States) {
            std::vector<Tango::DevShort> states(values.begin(), values.end());
            device.push_change_event(nameOf(index), states.data(), n);
        } else {
            std::vector<Tango::DevDouble> doubles(values.begin(), values.end());
            device.push_change_event(nameOf(index), doubles.data(), n);
        }
    }
}

// Meant to be called again and again with the module's newest snapshot; a call that finds nothing
// changed sends nothing.
void SweepAttributes::publish(Tango::DeviceImpl &device, const ModuleSnapshot::Sweep &sweep)
{
    // Before any sweep there is nothing to tell: a subscriber's first event has it.
    if (!pushedOnce && sweep.phase == Phase::None)
        return;
    // A new serial number means another sweep, whose values are all news even where they equal the
    // last one's.
    const bool fresh = !pushedOnce || sweep.serial != pushedSerial;
    // Otherwise a new sweep first seen with as many points as the last one sent would look
    // unchanged below.
    if (fresh)
        pushedPoints = 0;
    const bool ended = sweep.phase == Phase::Ended;
    const auto now = std::chrono::steady_clock::now();
    // The end, and the publishing that the next point or reading brings, send what was held back.
    const bool due = fresh || ended || now - spectraPushed >= std::chrono::milliseconds(minSpectraPushMs);
    // No event of no points: Debian 12's PyTango (9.3.4) ends a client on
    // one when the client's first tries found no device (the server was starting).
    if (!sweep.points.isEmpty() && due && sweep.points.size() != pushedPoints) {
        // The count and time are noted only when spectra really went out, so points held back
        // still count as unsent.
        pushSpectra(device, sweep);
        pushedPoints = sweep.points.size();
        spectraPushed = now;
    }
    const double share = progress(sweep);
    // Comparing doubles exactly is fine here: the same counts give the same quotient.
    if (fresh || share != pushedProgress) {
        Tango::DevDouble v = share;
        device.push_change_event(nameOf(Progress), &v);
    }
    const std::string result = resultText(sweep);
    if (fresh || result != pushedResult) {
        // DevString is a char pointer that isn't const, hence the cast. Without the release flag
        // Tango leaves the string to us.
        Tango::DevString v = const_cast<char *>(result.c_str());
        device.push_change_event(nameOf(Result), &v);
    }
    const bool begun = !sweep.parameterText.isEmpty();
    // The text is sent when a sweep is new, when its parameters become known and when it ends, not
    // for each point: it carries all rows, and building it is the costly part.
    if (fresh || ended != pushedEnd || begun != pushedBegun) {
        const std::string text = csv(sweep).toStdString();
        Tango::DevString v = const_cast<char *>(text.c_str());
        device.push_change_event(nameOf(Csv), &v);
    }
    // What the next call compares with. It is stored after the pushes, since fresh and the
    // comparisons above need the old values.
    pushedOnce = true;
    pushedSerial = sweep.serial;
    pushedProgress = share;
    pushedResult = result;
    pushedEnd = ended;
    pushedBegun = begun;
}

// Joins up to three parts: what the sweep is doing, that it is stopping, and the ramp that follows
// it.
std::string SweepAttributes::statusText(const ModuleSnapshot &s)
{
    const ModuleSnapshot::Sweep &w = s.sweep;
    std::string text = "Sweep from " + uaText(w.settings.fromUa) + " to " + uaText(w.settings.toUa)
                       + (w.settings.back ? " and back" : "");
    // A queued sweep hasn't settled its return point yet, so the text uses the requested one or,
    // without one, says it in words. From then on the sweep's own returnUa is the number.
    const std::string back = w.phase == Phase::Queued ? (w.settings.returnUa ? uaText(*w.settings.returnUa)
                                                                               : std::string("where it began"))
                                                      : uaText(w.returnUa);
    switch (w.phase) {
    case Phase::Queued:
        text += ": waits for the module's work before it.";
        break;
    case Phase::ToStart:
        text += ": ramping to its start.";
        break;
    case Phase::Points: {
        const BiasSweep::Point &last = w.points.last();
        text += ": point " + std::to_string(w.points.size()) + " of " + std::to_string(w.total) + " measured, at "
                + uaText(last.setUa) + ".";
        break;
    }
    case Phase::Returning:
        text += ": ramping back to " + back + ".";
        break;
    case Phase::None:
    case Phase::Ended:
        break;
    }
    // While the bias is already ramping back, the sentence above has said where it goes, so this
    // one is left out.
    if (w.stopAsked && w.phase != Phase::Returning)
        text += " Stopping; the bias goes back to " + back + ".";
    // A target given during the sweep waits until the sweep is back. It is printed with two
    // decimals, so 5 reads "5.00 uA".
    if (s.moving) {
        char target[32];
        std::snprintf(target, sizeof target, "%.2f", s.targetUa);
        text += std::string(" Then the ramp to ") + target + " uA.";
    }
    return text;
}
