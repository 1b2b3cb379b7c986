#ifndef LINKIDLE_H
#define LINKIDLE_H

#include <QObject>

#include <functional>

class UnitLink;

// A click can arrive while the poller waits for an answer, inside its
// exchange; a request started there would be refused as busy. The action
// runs once the link is free instead, from the event loop, as long as
// context lives.
namespace LinkIdle {

// How often a busy link is looked at again.
constexpr int retryMs = 5;

void run(UnitLink &link, QObject *context, std::function<void()> action);

} // namespace LinkIdle

#endif // LINKIDLE_H
