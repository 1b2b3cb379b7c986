#ifndef LISTENORSKIP_H
#define LISTENORSKIP_H

// A fixture that cannot listen skips its test on a developer's machine (the
// address may be taken by another run), but fails it under CI, where a
// skipped test would hide that nothing was checked.

#include <QtTest>

namespace zrtest {

inline bool underCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace zrtest

// listened: the fixture's listen() or start() result; what: where it tried.
#define ZR_LISTEN_OR_SKIP(listened, what)                                                          \
    do {                                                                                           \
        if (!(listened)) {                                                                         \
            if (zrtest::underCi())                                                                 \
                QFAIL("cannot listen on " what);                                                   \
            QSKIP("cannot listen on " what);                                                       \
        }                                                                                          \
    } while (false)

#endif // LISTENORSKIP_H
