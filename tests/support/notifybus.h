/*
 * Runs a private dbus-daemon and, on it, a stand-alone owner of the desktop notification name.
 * PrivateBus comes first, because NotificationServer connects to the address it read from the
 * daemon. The server answers calls on its own thread, in its own GLib main context, so a test can
 * block while a notification is sent. What arrives is stored under a mutex and handed to the test
 * as a copy.
 */
#pragma once
// A session bus of the test's own and a small notification server on it, which keeps
// what the program's desktop notifications send.
// gio names a member "signals", which Qt's keyword macro would take for its own.
#ifdef signals
#pragma push_macro("signals")
#undef signals
#define MORVANE_NOTIFYBUS_SIGNALS
#endif
#include <gio/gio.h>
#ifdef MORVANE_NOTIFYBUS_SIGNALS
#pragma pop_macro("signals")
#undef MORVANE_NOTIFYBUS_SIGNALS
#endif
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane::test {

// A session bus of its own, listening on dir/bus, with no services to start.
class PrivateBus {
public:
    // Returns once the daemon has printed its address or closed its output; in the second case
    // without a full line, so Address() may be empty.
    explicit PrivateBus(const std::filesystem::path& dir) {
        const std::string config = dir.string() + "/bus.conf";
        FILE* f = std::fopen(config.c_str(), "w");
        // The policy lets any client own any name and send to any other, which the server below
        // needs to claim its name.
        std::fprintf(f,
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                     "</busconfig>\n",
                     dir.c_str());
        std::fclose(f);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Its complaints (it cannot raise its file limit in a container) stay out of the log.
        const std::string log = dir.string() + "/bus.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string configArg = "--config-file=" + config;
        // With --nofork the daemon stays the process that was spawned, so m_pid is the one to
        // signal and reap.
        const char* argv[] = {"dbus-daemon", "--nofork", "--print-address", configArg.c_str(), nullptr};
        EXPECT_EQ(posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go before the loop below: while it is open, a
        // daemon that died would leave read() waiting instead of returning end of file.
        close(fds[1]);
        // The address is printed once the bus listens.
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        close(fds[0]);
    }
    ~PrivateBus() {
        // kill() with a pid of 0 would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = 0;
    std::string m_address;
};

// The four texts kept from one Notify call; its other arguments are dropped.
struct Received {
    std::string App, Icon, Summary, Body;
};

// Owns org.freedesktop.Notifications on a bus and keeps what Notify was sent.
class NotificationServer {
public:
    // Connects, registers the object, claims the name and then starts the thread, in that order,
    // so whoever sees the name on the bus finds the object already there.
    NotificationServer(const std::string& address, bool markup) : m_markup(markup) {
        GError* error = nullptr;
        m_conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // m_conn stays null here, which tells the destructor that nothing further was created.
        if (!m_conn) {
            ADD_FAILURE() << "server cannot connect: " << (error ? error->message : "?");
            return;
        }
        static const char* xml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method></interface></node>";
        m_info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&NotificationServer::OnCall, nullptr, nullptr, {}};
        m_context = g_main_context_new();
        // Calls are dispatched in the context current at registration: the server's thread's.
        g_main_context_push_thread_default(m_context);
        m_object = g_dbus_connection_register_object(m_conn, "/org/freedesktop/Notifications",
                                                     m_info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Restores the test thread's default context; just the registration had to see the
        // server's.
        g_main_context_pop_thread_default(m_context);
        // In the D-Bus protocol, flag 4 asks not to be queued behind another owner, and a reply of
        // 1 means that the caller is now the primary owner.
        GVariant* r = g_dbus_connection_call_sync(
            m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Stays 0 when the call itself fails, so the expectation below reports that case too.
        guint32 owner = 0;
        if (r) {
            g_variant_get(r, "(u)", &owner);
            g_variant_unref(r);
        }
        EXPECT_EQ(owner, 1u) << "the name was not ours";
        // Calls that arrive before the loop runs wait in m_context and are handled once the thread
        // starts it.
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { g_main_loop_run(m_loop); });
    }
    ~NotificationServer() {
        if (!m_conn)
            return;
        // The loop is ended and the thread joined before anything is freed, because OnCall uses
        // this object and runs on that thread.
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_dbus_connection_unregister_object(m_conn, m_object);
        g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
        g_object_unref(m_conn);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        g_dbus_node_info_unref(m_info);
    }
    // Returns a copy made under the lock, so the test can go through it while further calls
    // arrive.
    std::vector<Received> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    // Static because GIO takes a plain C callback; self is the this pointer given at registration.
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* s = static_cast<NotificationServer*>(self);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            // Programs ask for the capabilities to learn whether the body may hold markup, so this
            // flag lets a test try both answers.
            if (s->m_markup)
                g_variant_builder_add(&caps, "s", "body-markup");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
            return;
        }
        // The interface declares two methods, so a call that gets here is Notify.
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        // "&s" yields pointers into params without copying, so they hold just as long as params
        // does. The null arguments skip the actions, the hints and the timeout.
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
        {
            std::lock_guard<std::mutex> lock(s->m_mutex);
            // The strings are copied into Received here, which lets them outlive the call.
            s->m_calls.push_back({app, icon, summary, body});
        }
        // The sender expects a notification id in reply; the same one is given for each call, as
        // nothing here looks it up again.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    bool m_markup;
    GDBusConnection* m_conn = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    guint m_object = 0;
    std::thread m_thread;
    // Guards m_calls, which the server's thread fills and the test's thread reads.
    std::mutex m_mutex;
    std::vector<Received> m_calls;
};

} // namespace morvane::test
