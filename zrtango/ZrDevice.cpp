/*
 * Gives the server's Tango devices their shared behaviour: state and status reporting, logging,
 * and the checks on who may change what. currentState supplies both the state and its reason,
 * whether a client reads them or publishState pushes a change. The attribute configuration calls
 * and requireWriter refuse by throwing Tango::DevFailed before anything is changed, and logRefusal
 * turns such an exception into a log line through log. Client identity comes from what Tango keeps
 * with the serving thread, so it has to be asked for in that thread.
 */
#include "ZrDevice.h"

#include "zrtango/ServerContext.h"

#include <QDebug>
#include <QHostAddress>

#include <cstring>

ZrDevice::ZrDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service)
    : Tango::Device_5Impl(deviceClass, name), service(service)
{
    // The second flag, false, tells Tango not to check the pushes against any criteria: what is
    // pushed goes out, so publishState does its own comparison first.
    set_change_event("State", true, false);
    set_change_event("Status", true, false);
}

void ZrDevice::writeAttribute(int, Tango::WAttribute &)
{
}

namespace {

// Tango's buffer of the peer's address.
constexpr size_t peerTextMax = IP_ADDR_BUFFER_SIZE;
// A Java client's main class is the client's own text: no more of it is shown.
constexpr int javaClassShownMax = 80;

// Throws unless Tango has a database object; origin goes into the exception to name the refused
// call.
void requireDatabase(const std::string &device, const char *origin)
{
    if (Tango::Util::instance()->get_database())
        return;
    Tango::Except::throw_exception(
        "ZR_NoDatabase",
        "Refused, nothing changed: without a Tango database " + device
            + " cannot keep attribute properties (abs_change, rel_change, limits, ...) that a client sets. "
              "Run zrtango with --tango-db or --tango-file to set them.",
        origin);
}

} // namespace

void ZrDevice::set_attribute_config(const Tango::AttributeConfigList &config)
{
    // The check has to come before the base class call, which applies the configuration: the
    // refusal text promises that nothing was changed.
    requireDatabase(get_name(), "ZrDevice::set_attribute_config");
    Tango::Device_5Impl::set_attribute_config(config);
}

void ZrDevice::set_attribute_config_3(const Tango::AttributeConfigList_3 &config)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_3");
    Tango::Device_5Impl::set_attribute_config_3(config);
}

void ZrDevice::set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_4");
    Tango::Device_5Impl::set_attribute_config_4(config, client);
}

void ZrDevice::set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_5");
    Tango::Device_5Impl::set_attribute_config_5(config, client);
}

// Works the state out afresh at each read and stores it in the base class, so Tango's own copy
// agrees with the answer; the reason is dropped here.
Tango::DevState ZrDevice::dev_state()
{
    std::string why;
    const Tango::DevState state = currentState(why);
    set_state(state);
    return state;
}

Tango::ConstDevString ZrDevice::dev_status()
{
    std::string why;
    const Tango::DevState state = currentState(why);
    set_state(state);
    // The text is kept in a member because the returned pointer must outlive this call; a pointer
    // into the local string would dangle.
    statusText = why;
    return statusText.c_str();
}

void ZrDevice::publishState()
{
    std::string why;
    Tango::DevState state = currentState(why);
    // The first call pushes whatever the state is, as nothing has been pushed to compare with.
    // After that only a different state counts: a new reason under the same state sends no event
    // from here.
    if (statePushed && state == pushedState)
        return;
    statePushed = true;
    pushedState = state;
    set_state(state);
    set_status(why);
    // Tango 9.3 keeps a small copy of every State it is given and never
    // frees it (scripts/lsan.supp); the State changes seldom.
    push_change_event("State", &state);
}

void ZrDevice::log(UnitService::Severity severity, const std::string &text)
{
    // The console line carries the device name, since all devices write to the same output; the
    // Tango stream gets the bare text. Warning and Error look alike on the console and differ only
    // in the Tango stream.
    const QString line = QStringLiteral("zrtango: %1: %2").arg(QString::fromStdString(get_name()), QString::fromStdString(text));
    switch (severity) {
    case UnitService::Severity::Info:
        qInfo().noquote() << line;
        INFO_STREAM << text << ENDLOG;
        break;
    case UnitService::Severity::Warning:
        qWarning().noquote() << line;
        WARN_STREAM << text << ENDLOG;
        break;
    case UnitService::Severity::Error:
        qWarning().noquote() << line;
        ERROR_STREAM << text << ENDLOG;
        break;
    }
}

void ZrDevice::logRefusal(const std::string &what, const Tango::DevFailed &failure)
{
    // An exception with an empty error list has no entry 0 to read, so nothing is logged.
    // Otherwise the first entry, where Tango keeps the original cause, gives the reason and
    // description.
    if (failure.errors.length() == 0)
        return;
    log(UnitService::Severity::Warning, what + " refused: " + std::string(failure.errors[0].reason.in()) + " "
                                            + std::string(failure.errors[0].desc.in()));
}

// Returns quietly when no writers are configured or the thread has no client on record; otherwise
// the client's address must pass mayWrite.
void ZrDevice::requireWriter(const char *origin)
{
    const ZrTangoOptions &options = ServerContext::current().options;
    if (options.writers.isEmpty())
        return;
    // Tango keeps the client of the request a thread serves with the thread.
    Tango::client_addr *client = omni_thread::self() ? get_client_ident() : nullptr;
    if (!client)
        return;
    const QString peer = QString::fromLatin1(client->client_ip);
    const QHostAddress address = ZrTangoOptions::clientAddress(peer);
    if (options.mayWrite(address))
        return;
    // When the peer text gives no valid address, the message shows that text as it came.
    const std::string who = address.isNull() ? peer.toStdString() : address.toString().toStdString();
    Tango::Except::throw_exception(
        "ZR_NotAWriter",
        "Refused, nothing sent: " + get_name() + " takes writes and commands only from the hosts given with --writers ("
            + options.writers.join(QStringLiteral(", ")).toStdString() + "); this client is at " + who
            + ". Reads and Stop are open to every client. To allow it, add " + who
            + " to --writers and restart the server.",
        origin);
}

// Returns a compact identity and a wording for messages: process 4242 on host H gives "H pid 4242"
// and "H (pid 4242)". Clients that did not identify themselves all share "anonymous".
ZrDevice::Client ZrDevice::requestClient()
{
    Tango::client_addr *client = omni_thread::self() ? get_client_ident() : nullptr;
    if (!client || !client->client_ident)
        return {"anonymous", "an unidentified client"};
    // strnlen bounds the copy to Tango's buffer even if the text has no terminating zero.
    const QString peer = QString::fromLatin1(client->client_ip, int(strnlen(client->client_ip, peerTextMax)));
    const QHostAddress address = ZrTangoOptions::clientAddress(peer);
    const std::string host = address.isNull() ? peer.toStdString() : address.toString().toStdString();
    if (client->client_lang == Tango::JAVA) {
        // A Java client sends no process id; its own identity stands in for it.
        const std::string main = QString::fromStdString(client->java_main_class).left(javaClassShownMax).toStdString();
        return {host + " java " + std::to_string(client->java_ident[0]) + "-" + std::to_string(client->java_ident[1]),
                host + " (Java, " + (main.empty() ? std::string("no main class") : main) + ")"};
    }
    const std::string pid = std::to_string(client->client_pid);
    return {host + " pid " + pid, host + " (pid " + pid + ")"};
}
