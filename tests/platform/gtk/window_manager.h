// openbox on a test's display, and the wait until it takes windows on: window tests that look at
// frames, focus or the window's placement run under it.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/framework/child_process.h"

namespace gtk_test {

// Whether the window manager on `display` frames a window mapped now. openbox announces itself
// on the root window at the start of its own start-up, and a window mapped before that start-up
// ends is left unframed, not viewable, for a minute or more: on a busy machine the program's
// window then never shows and a key meant for it goes to openbox's own window. It is ready once
// it has framed a window of the caller's own, mapped again every 2 s while it has not.
inline bool window_manager_frames_windows(const std::string& display,
                                          std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    auto announced = [&] {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &items,
                           &after, &data);
        if (data) XFree(data);
        return items > 0;
    };
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
    auto framed = [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        const bool known = XQueryTree(d, probe, &root, &parent, &children, &count);
        if (children) XFree(children);
        return known && parent != root;
    };
    bool ready = false, mapped = false;
    for (int polls = 0; std::chrono::steady_clock::now() < end; ++polls) {
        if (mapped && framed()) {
            ready = true;
            break;
        }
        if (!mapped ? announced() : polls % 200 == 0) {
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XSync(d, False);
            mapped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return ready;
}

// openbox on the display DISPLAY names, for the whole process: started by the first test that
// asks for it, ended with the process.
class openbox_process {
public:
    bool start() {
        if (pid_ > 0) return true;
        const char* display = std::getenv("DISPLAY");
        if (!display) return false;
        tamor_test::program_start openbox;
        openbox.argv = {"openbox", "--sm-disable"};
        openbox.err = "/dev/null";
        pid_ = tamor_test::start_program(openbox);
        if (pid_ <= 0) return false;
        if (!window_manager_frames_windows(display)) ADD_FAILURE() << "openbox framed no window within 120 s";
        return true;
    }
    ~openbox_process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace gtk_test
