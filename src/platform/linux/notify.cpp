/*
 * Sends one desktop notice over D-Bus and, when it has a click handler, blocks the calling thread
 * until the notice is clicked, closed or the wait runs out. Signals are queued on a private main
 * context and change the local watch state only when that context is iterated here. The order
 * matters: push the context, subscribe, send, store the id, wait, then clean up before the handler
 * runs. The result is empty on success, even without a click, and otherwise an error text.
 */
#include "platform/notify.hpp"

#include <gio/gio.h>

#include <algorithm>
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
    // A given address opens a connection of this call's own, while g_bus_get_sync hands out one
    // shared by the whole process. The close at the end depends on that difference.
    GDBusConnection* bus =
        bus_address
            ? g_dbus_connection_new_for_address_sync(
                  bus_address->c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &raw)
            : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!bus) return std::string("No session bus: ") + (error ? error->message : "unknown error");
    std::unique_ptr<GDBusConnection, ObjectUnref> owner(bus);

    // The answers come to the thread-default main context of the moment the subscriptions are
    // made: a context of this call's own, so nothing else's loop is run here.
    std::unique_ptr<GMainContext, void (*)(GMainContext*)> context(g_main_context_new(),
                                                                   g_main_context_unref);
    g_main_context_push_thread_default(context.get());
    // The signal handler writes here through a raw pointer, so this must outlive the
    // subscriptions.
    struct Watch {
        guint32 id = 0;
        bool clicked = false;
        bool ended = false;
    } watch;
    auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* signal, GVariant* parameters, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        guint32 id = 0;
        if (g_strcmp0(signal, "ActionInvoked") == 0) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            // Signals about other notices arrive here too, so the id decides. A click also ends
            // the wait, without needing the close signal.
            if (id == w->id && g_strcmp0(action, "default") == 0) w->clicked = w->ended = true;
        } else {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (id == w->id) w->ended = true;
        }
    };
    // Subscribed before the notice is sent, so an answer that comes at once is not missed. The
    // sender is matched by the service's name: another program on the bus cannot click for the
    // person.
    guint subscriptions[2] = {0, 0};
    if (notice.on_click) {
        const char* signals[] = {"ActionInvoked", "NotificationClosed"};
        for (int i = 0; i < 2; ++i)
            subscriptions[i] = g_dbus_connection_signal_subscribe(
                bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", signals[i],
                "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                &watch, nullptr);
    }
    // Needed on each way out once the context is pushed. After unsubscribing, the pending work is
    // run while watch still exists, and the pop gives the thread its former default context back.
    auto finish = [&] {
        for (guint subscription : subscriptions)
            if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    };

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notice.on_click) {
        // "default" is the click on the notice itself.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", notice.click_label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id));
    // 1 normal, 2 critical.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgent ? 2 : 1));
    // Building the tuple consumes both builders, and the call below takes over the floating
    // result, so none of them is freed here. The 0 asks for a new notice instead of replacing one,
    // and -1 leaves the expiry to the service.
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", "Klarix", 0u, application_id, notice.title.c_str(),
                      notice.body.c_str(), &actions, &hints, -1);
    raw = nullptr;
    // Waits at most 10 seconds. Stating the reply type makes any other shape an error, so
    // unpacking the id below cannot meet a wrong type.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", arguments, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    error.reset(raw);
    if (!reply) {
        finish();
        return std::string("The desktop's notification service did not answer: ") +
               (error ? error->message : "unknown error");
    }
    // The context has not been iterated yet, so even a signal that came before this reply is
    // compared with the real id.
    g_variant_get(reply, "(u)", &watch.id);
    g_variant_unref(reply);
    if (notice.on_click) {
        const gint64 deadline = g_get_monotonic_time() +
                                std::chrono::duration_cast<std::chrono::microseconds>(
                                    notice.click_wait)
                                    .count();
        while (!watch.ended) {
            const gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0) break;
            // The timer only wakes the blocking iteration so the deadline is checked again.
            // Microseconds are rounded up to avoid spinning on a zero delay: 2500 left gives 3 ms.
            // With 90 seconds left, the first wait is cut to 60 and the loop goes round again.
            GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<gint64>(left / 1000 + 1, 60000)));
            g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, context.get());
            g_main_context_iteration(context.get(), TRUE);
            // A signal may have ended the iteration first, leaving the timer attached to the
            // context.
            g_source_destroy(timer);
            g_source_unref(timer);
        }
    }
    finish();
    // Only the private connection is closed; closing the shared one would cut off its other users.
    if (bus_address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // Runs last, on the caller's thread, when the private context is no longer its default.
    if (watch.clicked) notice.on_click();
    return {};
}

}  // namespace klarix::platform
