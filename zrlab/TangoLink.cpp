/*
 * Carries events from Tango's threads to TangoSource's and takes down the proxies behind them.
 * push_event copies the value out of Tango's objects and posts the copy, which eventArrived checks
 * by epoch and serial. Dropping a device unsubscribes first and frees the relays after, since
 * Tango calls them through bare pointers.
 */
#include "TangoLink.h"

#include "zrlab/TangoCaller.h"

void TangoSource::Relay::push_event(Tango::EventData *data)
{
    Event event = base;
    try {
        if (!data || data->err || !data->attr_value) {
            event.failed = true;
            event.invalid = true;
            event.error = data ? tangoFirstError(data->errors) : QStringLiteral("an empty event");
        } else {
            TangoRecords::copyValue(*data->attr_value, shape, event.invalid, event.number, event.text, event.texts,
                                    event.numbers, event.timeUtc);
        }
    } catch (...) {
        // A value that fails to copy is still posted, marked invalid, so that no exception escapes
        // into Tango's thread.
        event.invalid = true;
    }
    // The posted call captures the source and not this relay, which may be destroyed before it
    // runs.
    TangoSource *to = source;
    caller->post([to, event] { to->eventArrived(event); });
}

void TangoSource::Link::Device::drop()
{
    for (Subscription &s : subscriptions) {
        try {
            proxy->unsubscribe_event(s.id);
        } catch (...) {
            // A server that is gone has nothing to be told.
        }
    }
    subscriptions.clear();
    proxy.reset();
}

Tango::DeviceProxy *TangoSource::Link::proxyOf(quint64 serial)
{
    const auto it = modules.find(serial);
    return it == modules.end() ? nullptr : it->second.proxy.get();
}

void TangoSource::Link::dropModule(quint64 serial)
{
    const auto it = modules.find(serial);
    if (it == modules.end())
        return;
    it->second.drop();
    modules.erase(it);
}

void TangoSource::Link::dropAll()
{
    for (auto &entry : modules)
        entry.second.drop();
    modules.clear();
    if (unit.proxy)
        unit.drop();
}

QString tangoFirstError(const Tango::DevErrorList &errors)
{
    if (errors.length() == 0)
        return QStringLiteral("an error without a description");
    return QString::fromUtf8(errors[0].reason.in()) + QStringLiteral(": ") + QString::fromUtf8(errors[0].desc.in());
}
