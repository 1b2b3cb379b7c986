#ifndef TANGOLINK_H
#define TANGOLINK_H

#include "zrlab/TangoRecords.h"
#include "zrlab/TangoSource.h"

#include <tango.h>

#include <map>
#include <memory>
#include <vector>

// TangoSource's side on its caller's thread and Tango's: the proxies, the
// subscriptions and their callbacks. Only TangoSource's jobs touch these.

// One attribute's event or read, copied out of Tango's objects.
struct TangoSource::Event
{
    quint64 epoch = 0;
    quint64 serial = 0; // the module's; 0: the unit device
    quint8 address = 0;
    int attribute = 0;
    bool failed = false; // an error event
    QString error;
    bool invalid = false; // INVALID, no value, or a type it cannot be
    double number = 0.0;
    QString text;
    QStringList texts;
    QVector<double> numbers;
    QDateTime timeUtc;
};

// Takes one subscription's events on Tango's threads and posts a copy to
// the source's thread; it never touches the source itself.
class TangoSource::Relay : public Tango::CallBack
{
public:
    Relay(TangoCaller *caller, TangoSource *source, const Event &base, TangoRecords::Shape shape)
        : caller(caller), source(source), base(base), shape(shape)
    {
    }

    void push_event(Tango::EventData *data) override;

private:
    TangoCaller *caller;
    TangoSource *source;
    const Event base;
    const TangoRecords::Shape shape;
};

// The caller thread's side: the proxies and subscriptions. Only jobs touch it.
struct TangoSource::Link
{
    struct Subscription
    {
        int id = 0;
        std::unique_ptr<Relay> relay;
    };
    struct Device
    {
        std::unique_ptr<Tango::DeviceProxy> proxy;
        std::vector<Subscription> subscriptions;

        void drop();
    };

    quint64 epoch = 0;
    Device unit;
    // By the module's serial, so that a module made anew at an address never
    // meets the proxy of the one before.
    std::map<quint64, Device> modules;

    Tango::DeviceProxy *proxyOf(quint64 serial);
    void dropModule(quint64 serial);
    void dropAll();
};

// "reason: description" of the first of Tango's errors.
QString tangoFirstError(const Tango::DevErrorList &errors);

#endif // TANGOLINK_H
