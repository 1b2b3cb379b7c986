/*
 * Reads the per-core tick counters twice, a short sleep apart, and binds the calling thread to the
 * allowed core with the largest idle share in between. The constructor saves the old mask first,
 * and the destructor puts it back only if the binding succeeded. The constructor therefore blocks
 * for the length of the look.
 */
#include "CorePinning.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Long enough for the kernel's per-core tick counts to move.
constexpr std::chrono::milliseconds lookTime(200);
// /proc/stat: "cpuN user nice system idle iowait irq softirq steal ...".
constexpr int idleField = 3;
constexpr int iowaitField = 4;

// Ticks since boot; only the difference between two readings says anything about the present load.
struct CoreTicks
{
    unsigned long long idle = 0;
    unsigned long long total = 0;
};

std::map<int, CoreTicks> coreTicks()
{
    std::map<int, CoreTicks> ticks;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        // Skips the "cpu " line that sums all cores, and the lines that are not about cores.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int core = -1;
        fields >> core;
        CoreTicks &t = ticks[core];
        unsigned long long value = 0;
        for (int field = 0; fields >> value; ++field) {
            t.total += value;
            if (field == idleField || field == iowaitField)
                t.idle += value;
        }
    }
    return ticks;
}

// The allowed core that was idlest over a short look, or -1.
int idlestCore(const cpu_set_t &allowed)
{
    const std::map<int, CoreTicks> before = coreTicks();
    std::this_thread::sleep_for(lookTime);
    const std::map<int, CoreTicks> after = coreTicks();
    int best = -1;
    double bestIdle = -1.0;
    for (const auto &entry : after) {
        const int core = entry.first;
        const auto old = before.find(core);
        if (core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &allowed) || old == before.end())
            continue;
        const unsigned long long total = entry.second.total - old->second.total;
        // No tick counted in between: there is no share to compute, and the division below needs a
        // total above 0.
        if (total == 0)
            continue;
        // With 20 ticks in between, 18 of them idle or iowait, the share is 0.9.
        const double idle = double(entry.second.idle - old->second.idle) / double(total);
        // Strictly greater, so on a tie the lowest core number wins: the map is in ascending
        // order.
        if (idle > bestIdle) {
            bestIdle = idle;
            best = core;
        }
    }
    return best;
}

} // namespace

CorePinning::CorePinning()
{
    CPU_ZERO(&previous);
    if (sched_getaffinity(0, sizeof previous, &previous) != 0)
        return;
    int core = idlestCore(previous);
    // No core could be compared: stay on the one the thread is running on now.
    if (core < 0)
        core = sched_getcpu();
    if (core < 0 || !CPU_ISSET(core, &previous))
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    if (pinned)
        pinnedCore = core;
}

CorePinning::~CorePinning()
{
    if (pinned)
        sched_setaffinity(0, sizeof previous, &previous);
}
