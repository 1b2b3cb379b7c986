#ifndef LOCALTIMEFILE_H
#define LOCALTIMEFILE_H

// Without TZ, glibc looks at /etc/localtime again for every local time it
// makes, about a thousand per trend redraw (the time axes' labels). Naming
// the file (TZ=:/etc/localtime) reads it once; a change of the machine's time
// zone then shows at the next start.
namespace LocalTimeFile {

// Sets TZ to the machine's zone file when TZ is unset and the file exists.
void name();

} // namespace LocalTimeFile

#endif // LOCALTIMEFILE_H
