/*
 * Shows a desktop notice by calling Notify on the freedesktop notification service over D-Bus. The
 * connection is the shared session bus, or a separate one when an address is given. The call
 * blocks until the service replies or ten seconds pass, and the result is empty on success or a
 * text saying which step failed.
 */
#include "platform/notify.hpp"

#include <gio/gio.h>

#include <memory>

namespace klarix::platform {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

std::string show_notice(const DesktopNotice& notice,
                        const std::optional<std::string>& bus_address) {
    GError* raw = nullptr;
    GDBusConnection* bus =
        bus_address
            ? g_dbus_connection_new_for_address_sync(
                  bus_address->c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &raw)
            : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    // Null after a successful connection, and unique_ptr then skips its deleter, so g_error_free
    // never sees a null.
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!bus) return std::string("No session bus: ") + (error ? error->message : "unknown error");
    std::unique_ptr<GDBusConnection, ObjectUnref> owner(bus);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id));
    // 1 normal, 2 critical.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgent ? 2 : 1));
    // Building the tuple consumes both builders, and the call below takes over the floating tuple,
    // so none of them is released by hand.
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", "Klarix", 0u, application_id, notice.title.c_str(),
                      notice.body.c_str(), &actions, &hints, -1);
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", arguments, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    error.reset(raw);
    if (!reply)
        return std::string("The desktop's notification service did not answer: ") +
               (error ? error->message : "unknown error");
    g_variant_unref(reply);
    // The session bus connection is shared across the process, so only one opened for this call is
    // closed.
    if (bus_address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return {};
}

}  // namespace klarix::platform
