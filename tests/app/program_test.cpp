// The `tamor` program as a user runs it: started in a home of its own on the test's X display,
// waited for until it says "ready", ended by a signal; exit status and files on disk checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/framework/test_peers.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

struct run_result {
    bool ready = false;
    bool ended = false;
    int status = -1;
    std::string output;
};

// Starts the program with the home's folders, waits for "ready" (or its end), sends `signal`
// (none when 0) and waits for the end. The bounds only keep a broken build from hanging.
// Sends the window manager's close request to every top-level window titled "TAMOR".
bool send_delete_window() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    bool sent = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (std::string(name) == "TAMOR") {
                    XEvent e{};
                    e.xclient.type = ClientMessage;
                    e.xclient.window = children[i];
                    e.xclient.message_type = protocols;
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = long(delete_window);
                    e.xclient.data.l[1] = CurrentTime;
                    XSendEvent(d, children[i], False, NoEventMask, &e);
                    sent = true;
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

// 0 as the signal: the window manager's close request instead (-1: nothing at all).
run_result run_program(const std::string& home, int signal_number, bool with_display = true) {
    run_result r;
    const std::string log = home + "/stderr.txt";
    std::error_code ec;
    fs::remove(log, ec);  // an earlier run's "ready" must not count
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("TAMOR_REPORT_READY", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GIO_USE_VFS", "local", 1);
        if (!with_display) unsetenv("DISPLAY");
        if (!freopen(log.c_str(), "w", stderr)) _exit(126);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(TAMOR_PROGRAM, TAMOR_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    auto reap = [&](int limit_ms) {
        for (int waited = 0; waited < limit_ms; waited += 10) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.ended = true;
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    for (int waited = 0; waited < 20000 && !r.ready; waited += 20) {
        r.output = tamor_test::read_file(log);
        r.ready = r.output.find("ready\n") != std::string::npos;
        if (!r.ready && reap(20)) break;
    }
    if (!r.ended && signal_number > 0) kill(pid, signal_number);
    if (!r.ended && signal_number == 0) {
        EXPECT_TRUE(send_delete_window());
    }
    if (!r.ended && !reap(20000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    r.output = tamor_test::read_file(log);
    return r;
}

bool has_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

TEST(program, ends_on_a_close_request_or_a_session_signal_and_the_next_start_shows_the_saved_state) {
    if (!has_display()) GTEST_SKIP() << "no X display";
    for (int sig : {SIGTERM, SIGHUP, SIGINT, 0}) {  // 0: the window's close button
        SCOPED_TRACE(sig);
        tamor_test::temp_dir home;
        const run_result first = run_program(home.path, sig);
        ASSERT_TRUE(first.ready) << first.output;
        EXPECT_TRUE(first.ended);
        EXPECT_EQ(first.status, 0) << first.output;
        EXPECT_NE(first.output.find("TAMOR_preferences.xml"), std::string::npos);
        EXPECT_NE(first.output.find("started in"), std::string::npos);
        const std::string prefs = home.path + "/config/TAMOR/TAMOR_preferences.xml";
        ASSERT_TRUE(fs::is_regular_file(prefs));
        for (const auto& e : fs::directory_iterator(home.path + "/config/TAMOR"))
            EXPECT_EQ(e.path().filename().string(), "TAMOR_preferences.xml");
        if (sig != SIGTERM) continue;
        // A stored left panel closed and far wider than the window: the next start reads it,
        // keeps it closed and saves a width that fits.
        std::string text = tamor_test::read_file(prefs);
        const auto at = text.find("<window_left width=\"200\" visible=\"1\"");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 38, "<window_left width=\"5000\" visible=\"0\"");
        tamor_test::write_file(prefs, text);
        const run_result second = run_program(home.path, sig);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.output.find("No preferences were read"), std::string::npos) << second.output;
        const std::string after = tamor_test::read_file(prefs);
        EXPECT_NE(after.find("<window_left width="), std::string::npos);
        EXPECT_NE(after.find("visible=\"0\""), std::string::npos) << after;
        EXPECT_EQ(after.find("width=\"5000\""), std::string::npos) << after;
    }
}

TEST(program, without_a_display_it_says_so_and_fails) {
    tamor_test::temp_dir home;
    const run_result r = run_program(home.path, -1, false);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot start"), std::string::npos) << r.output;
}

}  // namespace
