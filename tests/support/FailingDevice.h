#ifndef FAILINGDEVICE_H
#define FAILINGDEVICE_H

// A write-only device that takes every write until the test says so, and
// from then on refuses each one as a full disk does: a standard output
// that stops taking results at a moment the test chooses.

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace zrtest {

class FailingDevice : public QIODevice
{
public:
    FailingDevice() { open(QIODevice::WriteOnly); }

    void failFromNow() { failing = true; }
    // What got through before that.
    QByteArray taken;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (failing) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        taken.append(data, int(size));
        return size;
    }

private:
    bool failing = false;
};

} // namespace zrtest

#endif // FAILINGDEVICE_H
