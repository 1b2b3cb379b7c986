#ifndef WINDOWSTATESTORE_H
#define WINDOWSTATESTORE_H

#include <QByteArray>
#include <QStringList>

// What the main window looked like when it was closed, kept in the
// program's settings: its geometry and state, the splitter between the
// cards and the trends, the trends' quantities and window, the log interval.
namespace WindowStateStore {

struct State
{
    QByteArray geometry;
    QByteArray windowState;
    QByteArray splitter;
    // The quantities ticked, and every one offered then: a quantity seen
    // for the first time later starts as the trends' default has it.
    QStringList chosen;
    QStringList offered;
    qint64 trendWindowMs = -1; // -1: none kept
    int logIntervalMs = 0;     // 0: none kept
};

State load();
void save(const State &state);

} // namespace WindowStateStore

#endif // WINDOWSTATESTORE_H
