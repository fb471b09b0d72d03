// Showing an item in the file manager, on a private session bus where the test is the manager.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "framework/file_system.h"
#include "fs_fixture.h"

extern char** environ;

namespace {

using fs_test::temp_tree;

// A dbus-daemon of its own, stopped when the test ends. It is ready once it prints its address,
// which it does after it listens: the socket's file appears before that, and a connection made
// in between is refused.
class private_bus {
public:
    // Each early return leaves ready false, which the test turns into a skip rather than a
    // failure.
    explicit private_bus(const temp_tree& t) {
        std::string socket = t.path("bus");
        std::string listen = "--address=unix:path=" + socket;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                              listen.c_str(), nullptr};
        int out[2];
        // Close-on-exec keeps the daemon from inheriting these two descriptors; the copy that dup2
        // makes as its standard output does not carry the flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                              environ);
        // Our write end is closed next, which leaves the daemon as the only writer: if it dies
        // before printing, the read below sees the end of the pipe instead of waiting out the
        // poll.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // After a failed spawn the pid has no defined value, so it goes back to 0 to keep the
        // destructor from signalling it.
        if (rc != 0) {
            pid_ = 0;
            ::close(out[0]);
            return;
        }
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        // The address may come in pieces, so reading goes on until a newline. The 30 seconds apply
        // to each wait, not to the whole.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) == 1) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, std::size_t(n));
        }
        ::close(out[0]);
        // A partial line is not a usable address. The daemon may still be running here, and the
        // destructor stops it because pid_ is set.
        if (line.find('\n') == std::string::npos) return;
        address = line.substr(0, line.find('\n'));
        ready = !address.empty();
    }
    ~private_bus() {
        // A pid of 0 would make kill signal the test's own process group. The wait that follows
        // reaps the daemon, so none is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string address;
    bool ready = false;

private:
    pid_t pid_ = 0;
};

// Answers ShowItems on its own thread and main context, recording the items it was shown.
class fake_file_manager {
public:
    explicit fake_file_manager(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // GDBus delivers an object's calls to the context that is the thread's default when the
        // object is registered, so ours is pushed for the registration and popped after it.
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_) register_service();
        g_main_context_pop_thread_default(context_);
        // The thread starts last, and only when the name was won; owned is settled before that, so
        // reading it needs no lock.
        if (owned) thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~fake_file_manager() {
        // The loop is stopped and joined first, so no call is still being answered while the
        // connection and the list go away.
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            thread_.join();
        }
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    bool owned = false;

private:
    // The object is registered before the name is requested, so whoever finds the name also finds
    // something to answer. No reply leaves owned false.
    void register_service() {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&fake_file_manager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;  // primary owner
            g_variant_unref(reply);
        }
    }
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<fake_file_manager*>(self);
        GVariantIter* items = nullptr;
        const gchar* startup = nullptr;
        // The iterator is ours to free, while startup points into parameters and must not be
        // freed.
        g_variant_get(parameters, "(as&s)", &items, &startup);
        const gchar* uri = nullptr;
        {
            // The strings are borrowed from the message and copied into shown_. They are recorded
            // before the reply goes out, so a caller that waits for the reply finds its items
            // already listed.
            std::lock_guard<std::mutex> lock(me->mutex_);
            while (g_variant_iter_loop(items, "&s", &uri)) me->shown_.push_back(uri);
        }
        g_variant_iter_free(items);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

TEST(FileManager, ShowItemsSelectsTheItem) {
    temp_tree t;
    private_bus bus(t);
    if (!bus.ready) GTEST_SKIP() << "no dbus-daemon";
    fake_file_manager manager(bus.address);
    ASSERT_TRUE(manager.owned);

    // The space and the # both need escaping in a URI; a bare # would begin a fragment and cut the
    // name short.
    std::string photo = t.write("my photos/it's #1.jpg");
    pid_t pid = 0;
    std::string env_bus = "DBUS_SESSION_BUS_ADDRESS=" + bus.address;
    // These three variables are the child's whole environment, so nothing of the user's session
    // reaches it.
    std::vector<std::string> env_texts{env_bus, "HOME=" + t.path(""), "GIO_USE_VFS=local"};
    std::vector<char*> envp;
    // The pointers lead into env_texts, which must not change until the child is started.
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {TAMOR_FS_PROBE, "show", photo.c_str(), nullptr};
    std::string out = t.path("probe.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid, TAMOR_FS_PROBE, &actions, nullptr, const_cast<char**>(argv),
                         envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.read("probe.out"), "ok\n");

    char* expected = g_filename_to_uri(photo.c_str(), nullptr, nullptr);
    // The whole list is compared, so an item shown twice fails as surely as one not shown.
    EXPECT_EQ(manager.shown(), std::vector<std::string>{expected});
    g_free(expected);
}

}  // namespace
