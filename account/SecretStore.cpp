/*
 * Looks up, stores and removes single text items in the desktop keyring. Each operation opens its
 * own ServiceConnection, checks that it has a service, builds the two search attributes and makes
 * one blocking libsecret call. Lookup and removal log their failures and report them in the
 * result, while storing throws. GLib objects and errors are held in handles, so early returns and
 * exceptions release them.
 */
#include "account/SecretStore.h"

// libsecret's GLib headers use "signals" as a member name; Qt defines it as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "account/GLibHandles.h"
#include "app/Exception.h"
#include "app/Log.h"

namespace {

// The attribute names here must match those given to secret_attributes_build, and the entry with
// the null name ends the list. Changing the schema name or an attribute would keep items already
// stored from being found.
const SecretSchema storeSchema = {"org.kavren.Phone",
                                  SECRET_SCHEMA_NONE,
                                  {
                                      {"program", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"value", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  },
                                  0,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

using ValueHandle = CHandle<SecretValue, &secret_value_unref>;
using BusHandle = CHandle<GDBusConnection, &g_object_unref>;
using ServiceHandle = CHandle<SecretService, &g_object_unref>;

// Allows for a null error, so a failure without details still gives a readable message.
QString errorText(const GError* error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

// The session bus and a Secret Service proxy on it, for one operation. GLib shares one session
// connection per process and, by default, ends the whole process when that bus goes away; the
// program must outlive a keyring or a bus that stops, so that is switched off. Both references
// are dropped at the end of the operation, so the next one sees the bus as it then is.
class ServiceConnection
{
public:
    // Leaves either a service or an error behind. On each early return m_service stays null, which
    // is what callers test before they use the connection.
    ServiceConnection()
    {
        GError* error = nullptr;
        m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!m_bus) {
            m_error = GErrorHandle(error);
            return;
        }
        // This is a setting of the shared connection, so it has to be made before anything else
        // here can notice that the bus has closed.
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        // The shared connection may have been closed earlier. No GLib call has failed at this
        // point, so the error for failure() is made by hand.
        if (g_dbus_connection_is_closed(m_bus)) {
            m_error = GErrorHandle(
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the session bus has gone away"));
            return;
        }
        m_service.reset(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error));
        if (!m_service)
            m_error = GErrorHandle(error);
    }

    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    // Null when the bus or the service could not be reached; failure() then has the reason. The
    // pointer belongs to this object and must not outlive it.
    SecretService* service() const { return m_service; }
    QString failure() const { return errorText(m_error.get()); }

private:
    // In this order, so that the service is given back before the bus.
    BusHandle m_bus;
    ServiceHandle m_service;
    GErrorHandle m_error;
};

// Lookup, store and removal all take their attributes from here, so they address the same item.
// For program "kavren" and name "pin" the table holds program=kavren and value=pin.
GHashTableHandle attributesOf(const QString& program, const QString& name)
{
    // Named arrays keep the UTF-8 bytes alive while the variadic call reads their pointers. The
    // nullptr at the end of that call closes its list of name and text pairs.
    const QByteArray programUtf8 = program.toUtf8();
    const QByteArray nameUtf8 = name.toUtf8();
    return GHashTableHandle(secret_attributes_build(&storeSchema, "program", programUtf8.constData(), "value",
                                                    nameUtf8.constData(), nullptr));
}

} // namespace

SecretStore::SecretStore(QString program)
    : m_program(std::move(program))
{}

// Tells three outcomes apart: no answer from a keyring gives answered = false, an answer without a
// usable text gives true with nullopt, and a stored text gives true with that text.
SecretStore::Lookup SecretStore::lookup(const QString& name) const
{
    const ServiceConnection connection;
    if (!connection.service()) {
        logError(u"[SecretStore::lookup] No Secret Service: %s", connection.failure());
        return {};
    }
    GError* error = nullptr;
    // The temporary attribute table lives until the end of this full expression, and so through
    // the blocking call.
    const ValueHandle value(secret_service_lookup_sync(connection.service(), &storeSchema,
                                                       attributesOf(m_program, name).get(), nullptr, &error));
    const GErrorHandle failure(error);
    if (failure) {
        logError(u"[SecretStore::lookup] %s: %s", name, errorText(failure.get()));
        return {};
    }
    // Null without an error means that the search worked and matched nothing.
    if (!value)
        return {true, std::nullopt};
    // The text belongs to the secret value, so it is copied into a QString before the handle
    // releases it. libsecret returns null here when the content is not marked as text.
    const gchar* text = secret_value_get_text(value.get());
    if (!text) {
        logError(u"[SecretStore::lookup] %s is not a text", name);
        return {true, std::nullopt};
    }
    return {true, QString::fromUtf8(text)};
}

void SecretStore::write(const QString& name, const QString& label, const QString& text) const
{
    const ServiceConnection connection;
    if (!connection.service())
        throw Exception(u"[SecretStore::write] No Secret Service: %s", connection.failure());
    const QByteArray textUtf8 = text.toUtf8();
    const QByteArray labelUtf8 = label.toUtf8();
    // The length is passed in bytes of UTF-8, not in characters. The type "text/plain" is what
    // lets secret_value_get_text return the content in lookup.
    const ValueHandle value(secret_value_new(textUtf8.constData(), textUtf8.size(), "text/plain"));
    GError* error = nullptr;
    // An item with the same attributes is replaced, so writing a name twice leaves one item. The
    // label is only for display and plays no part in finding it.
    const bool stored = secret_service_store_sync(
        connection.service(), &storeSchema, attributesOf(m_program, name).get(), SECRET_COLLECTION_DEFAULT,
        labelUtf8.constData(), value.get(), nullptr, &error);
    const GErrorHandle failure(error);
    if (!stored)
        throw Exception(u"[SecretStore::write] %s: %s", name, errorText(failure.get()));
}

bool SecretStore::remove(const QString& name) const
{
    const ServiceConnection connection;
    if (!connection.service()) {
        logError(u"[SecretStore::remove] No Secret Service: %s", connection.failure());
        return false;
    }
    GError* error = nullptr;
    // False with no error means that nothing matched. A failed call also ends in false, but leaves
    // a log line.
    const bool removed = secret_service_clear_sync(connection.service(), &storeSchema,
                                                   attributesOf(m_program, name).get(), nullptr, &error);
    const GErrorHandle failure(error);
    if (failure)
        logError(u"[SecretStore::remove] %s: %s", name, errorText(failure.get()));
    return removed;
}
