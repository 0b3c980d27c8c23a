// The notification after an unattended run, on a private session bus where a stand-in
// notification service records every call: sent once, with the run's text, and not at all when
// nothing happened.
#include "platform/notify.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "automation/unattended.hpp"
#include "cleaner/cleaner_support.hpp"
#include "platform/scheduler.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

// GDBus checks incoming calls against this declaration before on_call sees them, so its argument
// types must stay in step with the format string that on_call unpacks: s, u, s, s, s, as, a{sv}, i
// in, and one u back.
constexpr const char* interface_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "</interface></node>";

// Holds copies of the strings, since the message they came from is released once the call has been
// answered.
struct Call {
    std::string app, icon, title, body, desktop_entry;
    std::vector<std::string> actions;
};

// What the stand-in does after taking a notice, as the person at the desktop would.
enum class Answer { Nothing, Click, Close, ImpostorClickThenClose };

// A session bus of the test's own (dbus-daemon), and the stand-in service on it, served by a
// thread with its own main loop.
class PrivateBus {
  public:
    // The daemon prints its address on one line and its process id on the next, and they are read
    // in that order. If it prints nothing, the address stays empty, which the tests check first,
    // and the pid stays 0. The constructor returns only after serve() has tried to take the
    // service name, so a test can send a notice at once.
    PrivateBus() {
        auto started = platform::run_and_wait(
            {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        std::istringstream lines(started.output);
        std::getline(lines, m_address);
        lines >> m_pid;
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        // Started in the body, not in the initializer list, because serve() uses the mutex and the
        // condition variable, which are declared after the thread.
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [this] { return m_serving; });
    }
    // The order matters: the loop is stopped and the thread joined before the loop and context it
    // runs on are released, and the daemon goes last, after serve() has dropped its connection.
    ~PrivateBus() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        // With a pid of 0, kill would signal the test's own process group.
        if (m_pid > 0) kill(m_pid, SIGTERM);
    }
    const std::string& address() const { return m_address; }
    // Returns a copy taken under the lock, because the serving thread may still be appending.
    std::vector<Call> calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    // Applies to notices that arrive from now on and stays in force until it is changed.
    void answer_with(Answer answer) {
        std::lock_guard lock(m_lock);
        m_answer = answer;
    }

  private:
    // Runs on the serving thread, because the object is registered while m_context is that
    // thread's default context.
    static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* bus = static_cast<PrivateBus*>(self);
        if (g_strcmp0(method, "Notify") == 0) {
            const gchar *app, *icon, *title, *body;
            guint32 replaces;
            GVariant* actions;
            GVariant* hints;
            gint32 timeout;
            // The &s strings point into the parameters and must not be freed, while the two @
            // values are new references that are released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title,
                          &body, &actions, &hints, &timeout);
            Call call{app, icon, title, body, "", {}};
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
            gsize count = 0;
            // Only the array is allocated here; the names still belong to the actions value, so
            // they are copied before it is released.
            const gchar** names = g_variant_get_strv(actions, &count);
            for (gsize i = 0; i < count; ++i) call.actions.emplace_back(names[i]);
            g_free(names);
            g_variant_unref(actions);
            g_variant_unref(hints);
            Answer answer;
            {
                // The call is recorded before the reply goes out, so a client that has its reply
                // will find the call in calls(). The lock is dropped before replying and
                // signalling, so the test's thread is not held up by the blocking flush.
                std::lock_guard lock(bus->m_lock);
                bus->m_calls.push_back(call);
                answer = bus->m_answer;
            }
            // This 7 is the id the sender gets back, and the signals sent by answer() must carry
            // the same one to refer to this notice. The call also takes over the invocation, so it
            // must not be used afterwards.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            bus->answer(connection, answer);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    void answer(GDBusConnection* connection, Answer answer) {
        auto emit = [](GDBusConnection* from, const char* signal, GVariant* parameters) {
            // The null destination makes the signal a broadcast, and emitting it consumes the
            // freshly made parameters.
            g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", signal, parameters,
                                          nullptr);
            // Waits until the signal has been written out. The impostor's connection is released
            // right after its signal, which might otherwise never leave the process.
            g_dbus_connection_flush_sync(from, nullptr, nullptr);
        };
        if (answer == Answer::Click) emit(connection, "ActionInvoked", g_variant_new("(us)", 7u, "default"));
        if (answer == Answer::Close) emit(connection, "NotificationClosed", g_variant_new("(uu)", 7u, 2u));
        if (answer == Answer::ImpostorClickThenClose) {
            // Another program on the bus, not the notification service, claims a click.
            GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(
                m_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (impostor) {
                // Path, interface, signal name and id all match a real click; only the sender's
                // bus name differs, so the sender is all a listener can tell it by.
                emit(impostor, "ActionInvoked", g_variant_new("(us)", 7u, "default"));
                g_object_unref(impostor);
            }
            // The genuine close gives the waiting client a reason to stop that is not a click.
            emit(connection, "NotificationClosed", g_variant_new("(uu)", 7u, 2u));
        }
    }

    void serve() {
        // Must come before the object is registered, since GDBus delivers its calls to the context
        // that is the thread's default at that moment.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
        if (connection) {
            // Registered before the name is requested, so that whoever finds the name on the bus
            // also finds an object that answers.
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &table, this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned) g_variant_unref(owned);
        }
        {
            // Set even when the connection failed, so the constructor does not wait forever and
            // the test fails on its own expectations instead. Changing it under the lock keeps the
            // wake-up from being missed.
            std::lock_guard lock(m_lock);
            m_serving = true;
        }
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        if (connection) g_object_unref(connection);
        g_dbus_node_info_unref(node);
        if (error) g_error_free(error);
        g_main_context_pop_thread_default(m_context);
    }

    std::string m_address;
    pid_t m_pid = 0;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    // Guards m_serving, m_calls and m_answer, which the test's thread and the serving thread
    // share.
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_serving = false;
    std::vector<Call> m_calls;
    Answer m_answer = Answer::Nothing;
};

// The file is 48 hours old and 2048 bytes long, so the first run removes it and reports 2048 /
// 1024 = 2.0 KB. The second run finds nothing left and must not call notify.
TEST(Notify, SentOnceAfterARunThatFreedSomethingAndNeverWhenNothingHappened) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Scratch s;
    ScratchMachine m(s);
    s.file("temp/old.log", 2048);
    set_age(s / "temp/old.log", std::chrono::hours(48));
    auto machine = m.machine();
    automation::RunServices services(machine, s / "app", Json::object());
    services.make_remover = platform::system_remover;
    std::vector<std::string> problems;
    services.notify = [&](const automation::Notice& n) {
        problems.push_back(platform::show_notice({n.title, n.body, n.failed}, bus.address()));
    };
    auto first = automation::run_unattended(automation::Occasion::Requested, services);
    ASSERT_EQ(first.status, automation::RunStatus::Cleaned) << first.message;
    auto second = automation::run_unattended(automation::Occasion::Requested, services);
    EXPECT_EQ(second.status, automation::RunStatus::NothingToDo);

    // One entry shows that notify ran once over both runs, and its being empty shows that the
    // notice was sent without an error.
    EXPECT_EQ(problems, std::vector<std::string>{""});
    auto calls = bus.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app, "Klarix");
    EXPECT_EQ(calls[0].icon, "com.klarix.app");
    EXPECT_EQ(calls[0].desktop_entry, "com.klarix.app");
    EXPECT_EQ(calls[0].title, "Klarix freed 2.0 KB");
    EXPECT_EQ(calls[0].body, "Automatic cleaning removed 1 file.");
}

TEST(Notify, AClickOnTheNoticeCallsItsActionOnlyWhenTheServiceSaysSo) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    struct Case {
        Answer answer;
        bool clicked;
    };
    const Case cases[] = {
        {Answer::Click, true},
        {Answer::Close, false},
        {Answer::ImpostorClickThenClose, false},
    };
    // All cases share one bus, so the recorded calls add up to three, while the click count starts
    // afresh for each case.
    for (const auto& c : cases) {
        bus.answer_with(c.answer);
        int clicks = 0;
        platform::DesktopNotice notice{"Klarix freed 2.0 KB", "Automatic cleaning removed 1 file.",
                                       false};
        notice.on_click = [&] { ++clicks; };
        // Long enough never to be what ends the wait: the service's answer does.
        notice.click_wait = std::chrono::minutes(2);
        notice.click_label = "Open history";
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::show_notice(notice, bus.address()), "");
        EXPECT_EQ(clicks, c.clicked ? 1 : 0) << static_cast<int>(c.answer);
        // One minute lies well below the two-minute click_wait, so a wait that ended only by
        // running out would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    }
    auto calls = bus.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Actions travel as pairs of key and label: "default" is the key that the click signal names,
    // and the label is the notice's click_label.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open history"}));
}

TEST(Notify, WithoutAnActionTheNoticeOffersNoneAndNothingWaits) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    EXPECT_EQ(platform::show_notice({"t", "b", false}, bus.address()), "");
    auto calls = bus.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].actions.empty());
}

TEST(Notify, NoServiceIsAnErrorTextNotACrash) {
    // A bus address nobody listens on.
    auto problem = platform::show_notice({"t", "b", false}, "unix:path=/nonexistent/klarix-bus");
    // Only the prefix is compared, leaving the rest of the error text free to vary.
    EXPECT_TRUE(problem.starts_with("No session bus: ")) << problem;
}

}  // namespace
}  // namespace klarix
