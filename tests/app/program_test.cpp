// The `tamor` program as a user runs it: started in a home of its own on the test's X display,
// waited for until it says "ready", ended by a signal; exit status and files on disk checked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/preferences.h"
#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/stack.h"
#include "pix/picture.h"
#include "framework/swap_record.h"
#include "tests/app/held_photos.h"
#include "tests/framework/child_process.h"
#include "tests/framework/test_peers.h"
#include "tests/platform/gtk/window_manager.h"
#include "tests/platform/gtk/xvfb_server.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

// Polls until `done` holds. The limit only ends a wait on something already broken: a sanitized
// program on a loaded two-core machine can take many times a healthy one's few milliseconds.
template <typename F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The keys and clicks these tests send reach no other test's windows.
using x_server = gtk_test::xvfb_server;

const std::string& screen_display() {
    static x_server server(1280, 1024);
    return server.display();
}

// A connection to a test display for looking at and driving the program's window.
class x_peer {
public:
    explicit x_peer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~x_peer() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }

    // The program's window: titled "TAMOR" or " - TAMOR" at its end, a child of the root or of
    // a window manager's frame; 0 when none.
    Window program_window() { return d_ ? find_titled(DefaultRootWindow(d_), 0) : 0; }
    Window find_titled(Window parent, int depth) {
        Window root_return, parent_return, *children = nullptr, found = 0;
        unsigned count = 0;
        if (!XQueryTree(d_, parent, &root_return, &parent_return, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            const std::string t = title(children[i]);
            if (t == "TAMOR" || (t.size() > 8 && t.ends_with(" - TAMOR")))
                found = children[i];
            else if (depth < 2)
                found = find_titled(children[i], depth + 1);
        }
        if (children) XFree(children);
        return found;
    }
    // Every viewable window titled "TAMOR", with its attributes (the main window and the
    // slideshow's share the title).
    std::vector<std::pair<Window, XWindowAttributes>> shown_titled(Window parent = 0, int depth = 0) {
        std::vector<std::pair<Window, XWindowAttributes>> out;
        if (!d_) return out;
        if (!parent) {
            // Windows come and go while the tree is walked: a vanished one is skipped, not fatal.
            XSync(d_, False);
            auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            out = shown_titled(DefaultRootWindow(d_), 0);
            XSync(d_, False);
            XSetErrorHandler(previous);
            return out;
        }
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, parent, &root_return, &parent_return, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (title(children[i]) == "TAMOR" && XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable)
                out.emplace_back(children[i], a);
            else if (depth < 2)
                for (auto& found : shown_titled(children[i], depth + 1)) out.push_back(found);
        }
        if (children) XFree(children);
        return out;
    }
    // The window's top-left corner on the screen.
    std::array<int, 2> origin() {
        int x = 0, y = 0;
        Window child;
        if (const Window w = program_window()) XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // A left-button drag on the screen, in steps.
    void drag(int x, int y, int dx, int dy) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XSync(d_, False);
        for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            XTestFakeMotionEvent(d_, -1, x + dx * i / 10, y + dy * i / 10, CurrentTime);
            XSync(d_, False);
        }
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    template <typename F>
    bool wait_for(F done) {
        return wait_until(done);
    }
    std::string title(Window w) {
        char* name = nullptr;
        std::string t;
        if (XFetchName(d_, w, &name) && name) {
            t = name;
            XFree(name);
        }
        return t;
    }
    // Sends the window manager's close request.
    bool close_window(Window w = 0) {
        if (!w) w = program_window();
        if (!w) return false;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
        return true;
    }
    // A key typed into the program's window (modifiers held around it).
    void type(KeySym key, std::initializer_list<KeySym> modifiers = {}) {
        const Window w = program_window();
        if (!w) return;
        // A window the window manager is framing that moment is not viewable: the focus request
        // then fails with BadMatch, which Xlib's own handler answers by ending this process. The
        // focus stays where it was, on that window once it is back.
        XSync(d_, False);
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
        XSetErrorHandler(previous);
        for (KeySym m : modifiers) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, m), True, CurrentTime);
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, key), True, CurrentTime);
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, key), False, CurrentTime);
        for (KeySym m : modifiers) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, m), False, CurrentTime);
        XSync(d_, False);
    }
    // A left-button drag that holds the button until `done`: a busy program may start its resize
    // only after the pointer has arrived, so the pointer keeps stirring at its end until then.
    template <typename F>
    bool drag_until(int x, int y, int dx, int dy, F done) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XSync(d_, False);
        for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            XTestFakeMotionEvent(d_, -1, x + dx * i / 10, y + dy * i / 10, CurrentTime);
            XSync(d_, False);
        }
        int stir = 0;
        const bool reached = wait_until([&] {
            if (done()) return true;
            XTestFakeMotionEvent(d_, -1, x + dx + (++stir & 1), y + dy, CurrentTime);
            XSync(d_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return false;
        });
        XTestFakeMotionEvent(d_, -1, x + dx, y + dy, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
        return reached;
    }
    XWindowAttributes attributes() {
        XWindowAttributes a{};
        if (const Window w = program_window()) XGetWindowAttributes(d_, w, &a);
        return a;
    }
    XSizeHints hints() {
        XSizeHints h{};
        long supplied = 0;
        if (const Window w = program_window()) XGetWMNormalHints(d_, w, &h, &supplied);
        return h;
    }
    // A part of the window's picture, or null. The window may change size or go while a test
    // looks (a resize, full screen): asking for a part it no longer has is an X error, which Xlib's
    // own handler answers by ending this process, and the program and the window manager it
    // started would then hold ctest's output open until its time limit. The test asks again.
    XImage* image_of(Window w, int x, int y, int width, int height) {
        XSync(d_, False);
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XWindowAttributes a{};
        XImage* image = nullptr;
        if (XGetWindowAttributes(d_, w, &a) && x >= 0 && y >= 0 && width > 0 && height > 0 &&
            x + width <= a.width && y + height <= a.height)
            image = XGetImage(d_, w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        XSync(d_, False);
        XSetErrorHandler(previous);
        return image;
    }
    // The window's pixel as red, green, blue (the program's main window unless another is named).
    std::array<int, 3> pixel(int x, int y, Window w = 0) {
        std::array<int, 3> rgb{-1, -1, -1};
        if (!w) w = program_window();
        if (!w) return rgb;
        if (XImage* image = image_of(w, x, y, 1, 1)) {
            const unsigned long p = XGetPixel(image, 0, 0);
            rgb = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
            XDestroyImage(image);
        }
        return rgb;
    }
    // A fingerprint of everything the program's window shows: it changes when anything is drawn
    // differently, so a test can wait for a key's or request's effect to reach the screen.
    std::uint64_t picture(Window w = 0) {
        std::uint64_t h = 1469598103934665603ull;
        if (!w) w = program_window();
        XWindowAttributes a{};
        if (!w) return 0;
        XSync(d_, False);
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const bool known = XGetWindowAttributes(d_, w, &a);
        XSync(d_, False);
        XSetErrorHandler(previous);
        if (!known || a.width <= 0 || a.height <= 0) return 0;
        if (XImage* image = image_of(w, 0, 0, a.width, a.height)) {
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; x += 2) h = (h ^ XGetPixel(image, x, y)) * 1099511628211ull;
            XDestroyImage(image);
        }
        return h;
    }

private:
    Display* d_ = nullptr;
};

struct run_result {
    bool ready = false;
    bool ended = false;
    int status = -1;
    std::string output;
    std::string printed;  // its standard output
};

struct run_options {
    std::string display = "default";  // "default": the test display; empty: none
    std::vector<std::pair<std::string, std::string>> environment;
    bool drop_root = false;
    std::string program = TAMOR_PROGRAM;
    // The command line after the program's name, and the working folder (the test's when empty).
    std::vector<std::string> args;
    std::string folder;
    // Runs once the program is ready, before it is asked to end.
    std::function<void(x_peer&)> when_ready;
    // SIGTERM, SIGHUP, SIGINT; 0 for the window's close request; -1 sends nothing and waits for
    // the program to end by itself.
    int ending = SIGTERM;
};

// The program `run_program` has started, for steps that look at the process itself.
pid_t program_pid = 0;

// Starts the program in the home's folders, waits for "ready" (or its end), runs the test's
// steps, asks it to end and waits. The bounds only keep a broken build from hanging.
run_result run_program(const std::string& home, const run_options& o = {}) {
    run_result r;
    const std::string display = o.display == "default" ? screen_display() : o.display;
    const std::string log = home + "/stderr.txt";
    const std::string printed = home + "/stdout.txt";
    std::error_code ec;
    fs::remove(log, ec);  // an earlier run's "ready" must not count
    tamor_test::program_start start;
    start.argv.push_back(o.program);
    start.argv.insert(start.argv.end(), o.args.begin(), o.args.end());
    start.set = {{"HOME", home},
                 {"XDG_CONFIG_HOME", home + "/config"},
                 {"XDG_DATA_HOME", home + "/data"},
                 {"TAMOR_REPORT_READY", "1"},
                 {"NO_AT_BRIDGE", "1"},
                 {"GIO_USE_VFS", "local"}};
    if (display.empty())
        start.unset.push_back("DISPLAY");
    else
        start.set.push_back({"DISPLAY", display});
    start.set.insert(start.set.end(), o.environment.begin(), o.environment.end());
    start.err = log;
    start.out = printed;
    start.folder = o.folder;
    start.drop_root = o.drop_root;
    const pid_t pid = tamor_test::start_program(start);
    if (pid < 0) {
        ADD_FAILURE() << "the program could not be started";
        return r;
    }
    program_pid = pid;
    auto ended = [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        r.ended = true;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    };
    auto reap = [&](std::chrono::milliseconds limit) { return r.ended || wait_until(ended, limit); };
    // A sanitized start on two busy cores can pass a minute; the bound only stops a hang.
    wait_until(
        [&] {
            r.output = tamor_test::read_file(log);
            r.ready = r.output.find("ready\n") != std::string::npos;
            return r.ready || ended();
        },
        std::chrono::seconds(180));
    if (!r.ended && r.ready) {
        x_peer peer(display);
        if (o.when_ready) o.when_ready(peer);
        if (o.ending > 0) kill(pid, o.ending);
        if (o.ending == 0) {
            EXPECT_TRUE(peer.close_window());
        }
        // Saving and the sanitizers' leak check at exit take their time on a busy machine.
        reap(std::chrono::seconds(120));
    }
    if (!r.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    r.output = tamor_test::read_file(log);
    r.printed = tamor_test::read_file(printed);
    return r;
}

// The sanitizer settings of this run for a child that drops root: each suppressions file named in
// them is copied into `folder` (which the child can read) and named there instead, since the
// sanitizers stop a program whose suppressions file they cannot open.
std::vector<std::pair<std::string, std::string>> sanitizer_settings_for_unprivileged(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (!value) continue;
        std::string options = value;
        const std::string key = "suppressions=";
        for (std::size_t at = options.find(key); at != std::string::npos; at = options.find(key, at + 1)) {
            if (at != 0 && options[at - 1] != ':') continue;
            const std::size_t start = at + key.size();
            const std::size_t end = std::min(options.find(':', start), options.size());
            const std::string copy = folder + "/" + name + ".supp";
            fs::copy_file(options.substr(start, end - start), copy, fs::copy_options::overwrite_existing);
            options.replace(start, end - start, copy);
        }
        settings.push_back({name, options});
    }
    return settings;
}

// Within 3 of each other in every channel (the window system rounds colours its own way).
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    for (int i = 0; i < 3; ++i)
        if (a[std::size_t(i)] - b[std::size_t(i)] > 3 || b[std::size_t(i)] - a[std::size_t(i)] > 3) return false;
    return true;
}

bool has_screen() { return !screen_display().empty(); }

// Preferences written as the program writes them, from the built-in values and a change.
void write_preferences(const std::string& home, const std::function<void(kivapp::preference_values&)>& change) {
    kivapp::app_folders f{home + "/config/TAMOR", home + "/data/TAMOR"};
    fs::create_directories(f.config);
    fs::create_directories(f.data);
    kivapp::preference_values v = kivapp::default_preferences(f);
    change(v);
    std::string error;
    ASSERT_TRUE(kivapp::save_preferences(f.config + "/TAMOR_preferences.xml", v, error)) << error;
}

// Names in the user folders that are neither the preferences nor a catalog's own files.
// Presses Return, which takes the close question's default button (Save), once the window
// shows something other than `asked_not_yet`, and again while the window stays: a key can come
// before a slow program takes it. On a thread with its own connection to the display.
std::thread answer_save_when_asked(std::uint64_t asked_not_yet) {
    return std::thread([asked_not_yet] {
        x_peer again(screen_display());
        // The window goes while its tree is walked: a vanished one is no error.
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        wait_until([&] { return again.picture() != asked_not_yet; }, std::chrono::seconds(120));
        for (int i = 0; i < 60 && again.program_window(); ++i) {
            again.type(XK_Return);
            wait_until([&] { return !again.program_window(); }, std::chrono::seconds(2));
        }
        XSetErrorHandler(previous);
    });
}

std::vector<std::string> stray_files(const std::string& home) {
    std::vector<std::string> stray;
    for (const char* folder : {"/config/TAMOR", "/data/TAMOR"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp") != std::string::npos || name.find('~') != std::string::npos ||
                name.rfind(".", 0) == 0)
                stray.push_back(name);
        }
    }
    return stray;
}

TEST(program, without_a_display_it_says_so_and_fails) {
    tamor_test::temp_dir home;
    run_options o;
    o.display.clear();
    o.ending = -1;
    const run_result r = run_program(home.path, o);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot start"), std::string::npos) << r.output;
}

TEST(program, first_start_without_settings) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    XWindowAttributes window{};
    XSizeHints hints{};
    std::string title;
    std::array<int, 3> right_panel{}, histogram{}, main_view{}, group_inside{}, toolbar_back{};
    std::string maps;
    run_options o;
    o.when_ready = [&](x_peer& x) {
        window = x.attributes();
        hints = x.hints();
        title = x.title(x.program_window());
        const int bar = window.height - 718;  // the menu bar above the drawing area
        // The X server may still be putting the first presentation on screen, part by part: read
        // until every part is there (or the wait's limit, and the checks below say which is not).
        x.wait_for([&] {
            right_panel = x.pixel(725, bar + 100);
            histogram = x.pixel(800, bar + 100);
            main_view = x.pixel(400, bar + 200);
            group_inside = x.pixel(60, bar + 7 + 22);  // group 1, between its first button and separator
            toolbar_back = x.pixel(760, bar + 29);
            const std::array<int, 3> black{0, 0, 0};
            return near(right_panel, {128, 128, 128}) && histogram[0] < 60 && main_view != black &&
                   near(group_inside, {0x2A, 0x2A, 0x2E}) && toolbar_back != black;
        });
        // FFmpeg and the hundred libraries it pulls in wait for the first movie.
        maps = tamor_test::read_file("/proc/" + std::to_string(program_pid) + "/maps");
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("No preferences were read from " + home.path + "/config/TAMOR/TAMOR_preferences.xml"),
              std::string::npos) << r.output;
    // Said once, though the catalog is looked for before the toolkit starts as well.
    const std::string missing = "WARNING: File '" + home.path + "/config/TAMOR/TAMOR_preferences.xml' not found.\n";
    const std::size_t said = r.printed.find(missing);
    EXPECT_NE(said, std::string::npos) << r.printed;
    EXPECT_EQ(r.printed.find(missing, said + 1), std::string::npos) << r.printed;
    EXPECT_NE(r.output.find("peak resident"), std::string::npos);
    EXPECT_EQ(title, "TAMOR");
    EXPECT_EQ(window.width, 1024);
    EXPECT_GT(window.height, 718);
    EXPECT_LT(window.height, 718 + 60);
    // Frame limits: at least the drawing area and the menu bar, at most 2000 x 1400.
    EXPECT_EQ(hints.min_width, 1024);
    EXPECT_EQ(hints.min_height, window.height);
    EXPECT_EQ(hints.max_width, 2000);
    EXPECT_EQ(hints.max_height, 1400);
    EXPECT_TRUE(near(right_panel, {128, 128, 128}));
    // The histogram panel, dark while no photo is shown, inside the grey margin.
    EXPECT_LT(histogram[0], 60) << histogram[0];
    // The grid's own background, drawn from the skin, fills the main view.
    EXPECT_NE(main_view, (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(near(group_inside, {0x2A, 0x2A, 0x2E}));
    EXPECT_NE(toolbar_back, (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(maps.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
    // The default catalog holds the reject stack alone.
    kiv::catalog c;
    if (c.open(home.path + "/data/TAMOR/TAMOR_default_catalog.cat") == kiv::catalog_open_result::opened) {
        EXPECT_EQ(c.stacks.size(), 1u);
    }
}

// Each row is a test of its own: a sanitized start can take a minute on a busy machine.
struct unusual_start {
    const char* name;
    std::function<void(const std::string& home, run_options& o)> prepare;
    int status;
    bool ready;
    const char* says;
    std::function<void(const std::string& home, x_peer* x)> check;
};
// What the row of the stored size beyond the monitor saw of the window.
XWindowAttributes window_seen{};
const unusual_start unusual_starts[] = {
    {"panels wider together than the window",
     [](const std::string& h, run_options&) {
         write_preferences(h, [](auto& v) { v.left.size = 900, v.right.size = 900, v.bottom.size = 900; });
     },
     0, true, "started in", nullptr},
    {"a stored size beyond the monitor",
     [](const std::string& h, run_options& o) {
         write_preferences(h, [](auto& v) { v.main_width = 5000, v.main_height = 4000; });
         o.when_ready = [](x_peer& x) { window_seen = x.attributes(); };
     },
     0, true, "started in",
     [](const std::string&, x_peer*) {
         EXPECT_GT(window_seen.width, 0);
         EXPECT_LE(window_seen.width, 1280);
         EXPECT_LE(window_seen.height, 1024);
     }},
    {"a folder in the preferences file's place",
     [](const std::string& h, run_options&) { fs::create_directories(h + "/config/TAMOR/TAMOR_preferences.xml"); },
     0, true, "preferences",
     [](const std::string& h, x_peer*) {
         EXPECT_TRUE(fs::is_directory(h + "/config/TAMOR/TAMOR_preferences.xml"));
     }},
    {"an unreadable preferences file",
     [](const std::string& h, run_options& o) {
         write_preferences(h, [](auto& v) { v.right.visible = false; });
         chmod((h + "/config/TAMOR/TAMOR_preferences.xml").c_str(), 0);
         // The build tree may lie where only root can enter: the unprivileged run starts its
         // own copy of the program, with the pictures beside it.
         const fs::path built(TAMOR_PROGRAM);
         fs::create_directories(h + "/program");
         fs::copy_file(built, h + "/program/tamor");
         fs::permissions(h + "/program/tamor", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
         fs::copy(built.parent_path() / "skin", h + "/program/skin", fs::copy_options::recursive);
         o.program = h + "/program/tamor";
         for (auto& setting : sanitizer_settings_for_unprivileged(h + "/program")) o.environment.push_back(setting);
         for (const auto& e : fs::recursive_directory_iterator(h))
             if (lchown(e.path().c_str(), 65534, 65534) != 0) ADD_FAILURE() << e.path();
         if (chown(h.c_str(), 65534, 65534) != 0) ADD_FAILURE() << h;
         o.drop_root = true;
     },
     0, true, "No preferences were read", nullptr},
    {"no resource folder",
     [](const std::string& h, run_options& o) {
         fs::create_directories(h + "/system/TAMOR");  // found first, but without its skins
         o.environment.push_back({"XDG_DATA_DIRS", h + "/system"});
     },
     1, false, "cannot start: the resource folder", nullptr},
    {"the metadata library failing",
     [](const std::string&, run_options& o) {
         o.environment.push_back({"LD_PRELOAD", TAMOR_FAILING_XMP});
         // A sanitized program would refuse a preloaded library ahead of its runtime.
         const char* asan = std::getenv("ASAN_OPTIONS");
         o.environment.push_back(
             {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"});
     },
     1, false, "cannot start: the metadata library", nullptr},
    {"a configured catalog missing",
     [](const std::string& h, run_options&) {
         write_preferences(h, [&](auto& v) { v.catalog_default_file = h + "/gone/trip.cat"; });
     },
     0, true, "trip.cat", nullptr},
    {"a configured catalog that is not a catalog",
     [](const std::string& h, run_options&) {
         tamor_test::write_file(h + "/notes.cat", "just some text, not a catalog\n");
         write_preferences(h, [&](auto& v) { v.catalog_default_file = h + "/notes.cat"; });
     },
     0, true, "notes.cat",
     [](const std::string& h, x_peer*) {
         EXPECT_EQ(tamor_test::read_file(h + "/notes.cat"), "just some text, not a catalog\n");
     }},
};

// A row's name as a test name: letters, digits and underscores.
std::string test_name(const char* name) {
    std::string out = name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
    return test_name(info.param.name);
}

class starts_in_unusual_conditions : public testing::TestWithParam<unusual_start> {};

TEST_P(starts_in_unusual_conditions, row) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    const unusual_start& r = GetParam();
    tamor_test::temp_dir home;
    run_options o;
    r.prepare(home.path, o);
    const run_result result = run_program(home.path, o);
    EXPECT_EQ(result.ready, r.ready) << result.output;
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.status, r.status) << result.output;
    EXPECT_NE(result.output.find(r.says), std::string::npos) << result.output;
    if (!r.ready) {
        EXPECT_EQ(result.output.find("started in"), std::string::npos) << result.output;
    }
    if (r.check) r.check(home.path, nullptr);
}
INSTANTIATE_TEST_SUITE_P(program, starts_in_unusual_conditions, testing::ValuesIn(unusual_starts),
                         row_name<unusual_start>);

enum class change { nothing, panel, new_stack_saved, new_stack_unsaved, signal_while_asked };
struct quitting_way {
    const char* name;
    int ending;  // a signal, or 0 for the window's close request
    change what;
};
const quitting_way quitting_ways[] = {
    {"nothing changed, SIGINT", SIGINT, change::nothing},
    {"F8 then SIGTERM", SIGTERM, change::panel},
    {"F8 then the close request", 0, change::panel},
    {"New Stack, the close request, Save", 0, change::new_stack_saved},
    {"New Stack then SIGHUP", SIGHUP, change::new_stack_unsaved},
    {"SIGTERM while the close request asks about New Stack", SIGTERM, change::signal_while_asked},
};

// Each way is a test of its own: a sanitized start can take a minute on a busy machine.
class quitting_by_each_way_keeps_what_was_changed : public testing::TestWithParam<quitting_way> {};

TEST_P(quitting_by_each_way_keeps_what_was_changed, row) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    const quitting_way& r = GetParam();
    tamor_test::temp_dir home;
    run_options o;
    o.ending = r.ending;
    std::thread answer;
    o.when_ready = [&](x_peer& x) {
        if (r.what == change::panel) {
            // F8 closes the right panel: its grey leaves the window's right side. Once only:
            // a second F8 sent to a slow program would open the panel again.
            const int bar = x.attributes().height - 718;
            x.wait_for([&] { return near(x.pixel(725, bar + 200), {128, 128, 128}); });
            x.type(XK_F8);
            x.wait_for([&] { return !near(x.pixel(725, bar + 200), {128, 128, 128}); });
        }
        if (r.what != change::nothing && r.what != change::panel) {
            // The new stack's row is drawn once the program has taken the key.
            const std::uint64_t before = x.picture();
            x.type(XK_n, {XK_Control_L});
            EXPECT_TRUE(x.wait_for([&] { return x.picture() != before; }));
        }
        if (r.what == change::signal_while_asked) {
            // The Save question is drawn over the window; the signal comes while it is open.
            const std::uint64_t before = x.picture();
            EXPECT_TRUE(x.close_window());
            EXPECT_TRUE(x.wait_for([&] { return x.picture() != before; }));
        }
        if (r.what == change::new_stack_saved) {
            // The close request asks; Enter presses Save, the default button, once the question is
            // drawn over the window. Again while the window stays: a key can come before a slow
            // program takes it.
            answer = answer_save_when_asked(x.picture());
        }
    };
    const run_result result = run_program(home.path, o);
    if (answer.joinable()) answer.join();
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_TRUE(result.ended) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("started in"), std::string::npos);
    EXPECT_TRUE(stray_files(home.path).empty());
    for (const auto& e : fs::directory_iterator(home.path + "/config/TAMOR"))
        EXPECT_EQ(e.path().filename().string(), "TAMOR_preferences.xml");
    const std::string prefs_path = home.path + "/config/TAMOR/TAMOR_preferences.xml";
    const std::string prefs = tamor_test::read_file(prefs_path);
    EXPECT_EQ(prefs.find("<window_right width=\"300\" visible=\"0\"") != std::string::npos,
              r.what == change::panel)
        << prefs;
    kiv::catalog c;
    const auto opened = c.open(home.path + "/data/TAMOR/TAMOR_default_catalog.cat");
    const std::size_t stacks = opened == kiv::catalog_open_result::opened ? c.stacks.size() : 1;
    EXPECT_EQ(stacks, r.what == change::new_stack_saved ? 2u : 1u);
}
INSTANTIATE_TEST_SUITE_P(program, quitting_by_each_way_keeps_what_was_changed, testing::ValuesIn(quitting_ways),
                         row_name<quitting_way>);

// The next start shows the saved state: the right panel stays closed. A left panel stored far
// wider than the window is read, and saved back at a width that fits. (A test of its own: two
// sanitized starts on a busy machine can pass the time limit of one test.)
TEST(program, the_next_start_shows_the_saved_panels) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    write_preferences(home.path, [](auto& v) { v.right.visible = false; });
    const std::string prefs_path = home.path + "/config/TAMOR/TAMOR_preferences.xml";
    std::string text = tamor_test::read_file(prefs_path);
    ASSERT_NE(text.find("<window_right width=\"300\" visible=\"0\""), std::string::npos) << text;
    const std::string stored = "<window_left width=\"200\"";
    const auto at = text.find(stored);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, stored.size(), "<window_left width=\"5000\"");
    tamor_test::write_file(prefs_path, text);
    const run_result second = run_program(home.path);
    ASSERT_TRUE(second.ready) << second.output;
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output.find("No preferences were read"), std::string::npos) << second.output;
    const std::string after = tamor_test::read_file(prefs_path);
    EXPECT_NE(after.find("<window_right width=\"300\" visible=\"0\""), std::string::npos) << after;
    EXPECT_NE(after.find("<window_left width="), std::string::npos);
    EXPECT_EQ(after.find("width=\"5000\""), std::string::npos) << after;
}

// Each screen is a test of its own: two starts of the sanitized program on a loaded two-core
// machine come near ctest's limit.
struct screen_limits {
    const char* name;
    int screen_w, screen_h;
    int stored_w, stored_h;
};
const screen_limits screens[] = {
    {"an enlarged screen, a stored size beyond the maximum", 2560, 1600, 2400, 1800},
    {"a small screen", 800, 600, 1024, 718},
};

class window_limits_follow_the_screen : public testing::TestWithParam<screen_limits> {};

TEST_P(window_limits_follow_the_screen, row) {
    const screen_limits& r = GetParam();
    x_server server(r.screen_w, r.screen_h);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    write_preferences(home.path, [&](auto& v) { v.main_width = r.stored_w, v.main_height = r.stored_h; });
    XWindowAttributes window{};
    XSizeHints hints{};
    run_options o;
    o.display = server.display();
    o.when_ready = [&](x_peer& x) {
        window = x.attributes();
        hints = x.hints();
    };
    const run_result result = run_program(home.path, o);
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_EQ(result.status, 0);
    EXPECT_LE(window.width, std::min(2000, r.screen_w));
    EXPECT_LE(window.height, std::min(1400, r.screen_h));
    EXPECT_LE(hints.max_width, 2000);
    EXPECT_LE(hints.max_height, 1400);
    EXPECT_LE(hints.min_width, window.width);
    EXPECT_LE(hints.min_height, window.height);
}
INSTANTIATE_TEST_SUITE_P(program, window_limits_follow_the_screen, testing::ValuesIn(screens),
                         row_name<screen_limits>);

// Starts openbox on the display and waits until it has announced itself on the root window.
pid_t start_window_manager(const std::string& display) {
    tamor_test::program_start openbox;
    openbox.argv = {"openbox", "--sm-disable"};
    openbox.set = {{"DISPLAY", display}};
    openbox.err = "/dev/null";
    const pid_t wm = tamor_test::start_program(openbox);
    EXPECT_TRUE(gtk_test::window_manager_frames_windows(display)) << "openbox framed no window within 120 s";
    return wm;
}

TEST(program, resized_by_its_grip_and_full_screen_under_a_window_manager) {
    x_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir home;
    XWindowAttributes before{}, grown{}, full{}, back{};
    bool right_panel_follows = false, full_screen_drawn = false;
    run_options o;
    o.display = server.display();
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        before = x.attributes();
        const auto at = x.origin();
        // The grip in the drawing area's bottom-right corner, dragged 100 right and 60 down.
        x.drag_until(at[0] + before.width - 4, at[1] + before.height - 4, 100, 60, [&] {
            const XWindowAttributes now = x.attributes();
            return now.width >= before.width + 90 && now.height >= before.height + 50;
        });
        // The right panel moved with the window's right edge: its grey margin beside the
        // metadata panel. The size is read again at each look: the last steps of the drag may
        // still be changing it by a pixel when the drag's wait ends.
        right_panel_follows = x.wait_for([&] {
            grown = x.attributes();
            return near(x.pixel(grown.width - 1, grown.height - 300), {128, 128, 128}) &&
                   !near(x.pixel(grown.width - 310 - 20, grown.height - 300), {128, 128, 128});
        });
        x.type(XK_f, {XK_Control_L});
        x.wait_for([&] { return x.attributes().width == 1280; });
        full = x.attributes();
        // The window manager sizes the window before the program takes that size: until the program
        // draws there, the window still shows the grown layout's grey edge where the restored one
        // will have it, and leaving full screen now would let the wait below end on that old
        // picture while the full-screen size is still to come. The program has taken the full
        // screen once it draws its grey edge at the screen's edge and its wider, dark panel over
        // the grown layout's edge.
        full_screen_drawn = x.wait_for([&] {
            return near(x.pixel(full.width - 5, grown.height - 300), {128, 128, 128}) &&
                   !near(x.pixel(grown.width - 5, grown.height - 300), {128, 128, 128});
        });
        x.type(XK_Escape);
        x.wait_for([&] { return x.attributes().width == grown.width; });
        back = x.attributes();
        // The program has taken the restored size once it draws its right panel's grey edge there
        // (in full screen that spot lies inside the wider panel, which is dark); only then is it
        // asked to end.
        x.wait_for([&] {
            return near(x.pixel(grown.width - 5, grown.height - 300), {128, 128, 128}) &&
                   !near(x.pixel(grown.width - 310 - 20, grown.height - 300), {128, 128, 128});
        });
    };
    const run_result r = run_program(home.path, o);
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(grown.width, before.width + 90);
    EXPECT_GE(grown.height, before.height + 50);
    EXPECT_TRUE(right_panel_follows);
    EXPECT_EQ(full.width, 1280);
    EXPECT_EQ(full.height, 1024);
    EXPECT_TRUE(full_screen_drawn);
    EXPECT_EQ(back.width, grown.width);
    EXPECT_EQ(back.height, grown.height);
    // The drawing area's size in the normal state is kept.
    const std::string prefs = tamor_test::read_file(home.path + "/config/TAMOR/TAMOR_preferences.xml");
    EXPECT_NE(prefs.find("<main_window width=\"" + std::to_string(grown.width) + "\""), std::string::npos) << prefs;
}


// The window the window manager holds active, 0 when none.
Window active_window(x_peer& x) {
    Display* d = x.display();
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return active;
}

// A pop-up menu on screen: a viewable window of the root that the window manager does not frame.
bool menu_shown(x_peer& x) {
    Display* d = x.display();
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count))
        for (unsigned i = 0; i < count && !shown; ++i) {
            XWindowAttributes a{};
            shown = XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                    a.width > 40 && a.height > 40;
        }
    if (children) XFree(children);
    XSync(d, False);
    XSetErrorHandler(previous);
    return shown;
}

// A step a test takes again, as a person would, is said in the test's output: a step taken twice
// to pass hides nothing then.
void note_retry(const std::string& what) {
    std::printf("[ RETRY    ] %s\n", what.c_str());
    std::fflush(stdout);
}

// Whether the X server gives a click at the pointer to the program's window: the window is on
// the screen and holds the pointer, itself or through one of its own windows. A click then made
// reaches the program; one made before it is not (a window still being shown on a busy machine)
// goes nowhere the program could see.
bool window_holds_pointer(x_peer& x) {
    Display* d = x.display();
    const Window program = x.program_window();
    if (!program || x.attributes().map_state != IsViewable) return false;
    Window at = DefaultRootWindow(d), root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Down the windows that hold the pointer, from the root to the deepest one.
    while (XQueryPointer(d, at, &root, &child, &rx, &ry, &wx, &wy, &mask) && child) {
        if (child == program) return true;
        at = child;
    }
    return false;
}

// What the screen shows when a click on a menu title opened no menu, for a failure that names
// its cause: where the pointer is and which windows hold it, the program's window and its menu
// bar, who has the keyboard and whether anyone grabs the pointer or the keyboard, and what the
// program wrote. The screen goes to $TAMOR_SCREENSHOTS/<name>.png when that is set.
std::string missing_menu_report(x_peer& x, const std::string& home, const std::string& name) {
    Display* d = x.display();
    auto id = [](Window w) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(w));
        return std::string(text);
    };
    std::string out = "\n-- no menu shown:";
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window at = DefaultRootWindow(d), root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    out += "\npointer at";
    bool first = true;
    while (XQueryPointer(d, at, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
        if (first)
            out += " " + std::to_string(rx) + "," + std::to_string(ry) + ", buttons " + std::to_string(mask >> 8) +
                   ", under it:";
        first = false;
        if (!child) break;
        out += " " + id(child) + " \"" + x.title(child) + "\"";
        at = child;
    }
    const Window program = x.program_window();
    const XWindowAttributes a = x.attributes();
    const auto origin = x.origin();
    out += "\nprogram window " + id(program) + " at " + std::to_string(origin[0]) + "," +
           std::to_string(origin[1]) + " size " + std::to_string(a.width) + "x" + std::to_string(a.height) +
           (a.map_state == IsViewable ? " viewable" : a.map_state == IsUnmapped ? " unmapped" : " unviewable") +
           ", menu bar " + std::to_string(a.height - 718) + " high";
    const auto bar = x.pixel(18, 10);
    out += ", its pixel at 18,10: " + std::to_string(bar[0]) + " " + std::to_string(bar[1]) + " " +
           std::to_string(bar[2]);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    out += "\nfocus " + (focus == PointerRoot ? std::string("pointer root") : focus == None ? std::string("none") :
                         id(focus) + " \"" + x.title(focus) + "\"");
    out += ", active window " + id(active_window(x));
    const int pointer = XGrabPointer(d, DefaultRootWindow(d), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                     CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
    const int keyboard = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    auto grab = [](int r) {
        return r == GrabSuccess      ? "free"
               : r == AlreadyGrabbed ? "grabbed by another client"
               : r == GrabFrozen     ? "frozen"
                                     : "not grabbable";
    };
    out += std::string("\npointer ") + grab(pointer) + ", keyboard " + grab(keyboard);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (const char* folder = std::getenv("TAMOR_SCREENSHOTS")) {
        const std::string shot = std::string(folder) + "/" + name + ".png";
        const std::string command = "import -display " + std::string(DisplayString(d)) + " -window root " + shot;
        if (*folder && std::system(command.c_str()) == 0)
            out += "\nscreen in " + shot;
    }
    out += "\nthe program's output so far:\n" + tamor_test::read_file(home + "/stderr.txt");
    return out;
}

// The window a top-level window of the screen shows: itself when it has a title, else the
// first of its windows, to two levels down, that has one (the client a window manager's frame
// holds); 0 when none.
Window client_of(x_peer& x, Window top) {
    if (!x.title(top).empty()) return top;
    Display* d = x.display();
    Window root_return, parent_return, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(d, top, &root_return, &parent_return, &children, &count))
        for (unsigned i = 0; i < count && !found; ++i) {
            if (!x.title(children[i]).empty()) found = children[i];
            Window* inner = nullptr;
            unsigned inner_count = 0;
            if (!found && XQueryTree(d, children[i], &root_return, &parent_return, &inner, &inner_count))
                for (unsigned j = 0; j < inner_count && !found; ++j)
                    if (!x.title(inner[j]).empty()) found = inner[j];
            if (inner) XFree(inner);
        }
    if (children) XFree(children);
    return found;
}

// The viewable top-level windows of the screen, bottom to top, each with what it shows.
std::vector<std::pair<Window, Window>> viewable_tops(x_peer& x) {
    Display* d = x.display();
    std::vector<std::pair<Window, Window>> tops;
    // Windows come and go while the tree is walked: a vanished one is skipped, not fatal.
    XSync(d, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count))
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                tops.emplace_back(children[i], client_of(x, children[i]));
        }
    if (children) XFree(children);
    XSync(d, False);
    XSetErrorHandler(previous);
    return tops;
}

// Whether a window that serves `owner` (WM_TRANSIENT_FOR), a dialog of it, is on the screen.
bool dialog_of_shown(x_peer& x, Window owner) {
    for (const auto& [top, client] : viewable_tops(x)) {
        Window of = 0;
        if (client && XGetTransientForHint(x.display(), client, &of) && of == owner) return true;
    }
    return false;
}

// What the screen holds when a window a test waits for does not come: every viewable window of
// the root with the window it shows, whom that one serves and the user time it gave the window
// manager, then the window the window manager holds active and the one the keyboard's focus is
// on. A wait that failed tells from this whether the program showed nothing, or showed it where
// the test did not look.
std::string screen_report(x_peer& x) {
    Display* d = x.display();
    const Atom user_time = XInternAtom(d, "_NET_WM_USER_TIME", False);
    auto named = [&](Window w) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(w));
        return std::string(text) + (w ? " \"" + x.title(w) + "\"" : "");
    };
    auto user_time_of = [&](Window w) {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        std::string t = "none";
        if (XGetWindowProperty(d, w, user_time, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data && items == 1)
            t = std::to_string(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return t;
    };
    // A window that goes while it is described is no error.
    XSync(d, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::string out = "viewable windows of the root, bottom to top:\n";
    for (const auto& [top, client] : viewable_tops(x)) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, top, &a);
        Window owner = 0;
        if (client) XGetTransientForHint(d, client, &owner);
        out += "  " + named(top) + " " + std::to_string(a.width) + "x" + std::to_string(a.height) +
               (a.override_redirect ? " override-redirect" : "");
        if (client && client != top) out += ", shows " + named(client);
        if (client) out += ", for " + named(owner) + ", user time " + user_time_of(client);
        out += "\n";
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    out += "active: " + named(active_window(x)) + "\nfocus: " +
           (focus == PointerRoot ? std::string("pointer root") : named(focus)) + "\n";
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

// Gives `w` the keyboard's focus and tells whether it holds it now: the focus on the window or
// on one of its own windows (GTK takes the keys on a child of its own). A window the window
// manager has not yet framed is not viewable and refuses the focus (BadMatch, ignored here).
bool focus_taken(x_peer& x, Window w) {
    Display* d = x.display();
    if (!w) return false;
    XSync(d, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    Window at = 0;
    int revert = 0;
    XGetInputFocus(d, &at, &revert);
    bool inside = false;
    while (at && at != PointerRoot && !inside) {
        inside = at == w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        at = parent == root ? 0 : parent;
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return inside;
}

// The lines of the program's error output that GLib or GTK wrote as a warning or worse.
std::string toolkit_complaints(const std::string& output) {
    std::string found;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos ||
            line.find("-ERROR") != std::string::npos)
            found += line + "\n";
        start = end + 1;
    }
    return found;
}

// The Add Folder command's folder chooser opened and cancelled, or given a folder by its typed
// path, then the program quit by its File menu or by the window's close button; or a signal
// while the chooser is open. No warning of the toolkit on the way out (handlers of freed
// windows, events for unrealized ones), and the program ends. A folder added makes the close
// request ask about saving; the saved stack carries the folder's name.
enum class in_chooser { escape, typed, left_open };
struct quit_after_chooser {
    const char* name;
    int ending;  // -1: File > Exit, 0: the window's close request, or a signal
    in_chooser step = in_chooser::escape;
    const char* typed = "";  // the path typed into the chooser before Enter
    const char* stack = "";  // the stack the catalog then holds, saved by the close question
};
const quit_after_chooser quits_after_chooser[] = {
    {"Exit in the File menu", -1},
    {"the close request", 0},
    {"the root typed, the close request, Save", 0, in_chooser::typed, "/", "/"},
    {"SIGTERM while it is open", SIGTERM, in_chooser::left_open},
};

class quitting_after_the_folder_chooser : public testing::TestWithParam<quit_after_chooser> {};

TEST_P(quitting_after_the_folder_chooser, row) {
    const quit_after_chooser& r = GetParam();
    x_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir home;
    bool chooser_shown = false, chooser_gone = false, added = false, asked = false;
    bool window_ready = false;  // shown, and holding the keyboard's focus
    std::string seen_instead;   // what the screen held when the window or the chooser did not come
    const std::string typed = r.typed;
    run_options o;
    o.display = server.display();
    o.ending = r.step == in_chooser::typed ? -1 : r.ending;
    o.when_ready = [&](x_peer& x) {
        // A key typed before the window holds the keyboard's focus goes to the window manager's
        // own window, never to the program: it is typed once the focus is the window's.
        window_ready = x.wait_for([&] { return x.attributes().map_state == IsViewable; }) &&
                       x.wait_for([&] { return focus_taken(x, x.program_window()); });
        if (!window_ready) {
            seen_instead = screen_report(x);
            return;
        }
        const Window main = x.program_window();
        x.type(XK_n, {XK_Control_L, XK_Shift_L});
        chooser_shown = x.wait_for([&] {
            const Window a = active_window(x);
            return a != 0 && a != main && x.title(a) != "TAMOR";
        });
        if (!chooser_shown) {
            seen_instead = screen_report(x) + "the program's error output:\n" +
                           tamor_test::read_file(home.path + "/stderr.txt") + "its standard output:\n" +
                           tamor_test::read_file(home.path + "/stdout.txt");
            // Whether a window for the main one still comes, later or without being made active.
            const auto looked = std::chrono::steady_clock::now();
            if (wait_until([&] { return dialog_of_shown(x, main); }, std::chrono::seconds(60))) {
                const auto after = std::chrono::steady_clock::now() - looked;
                seen_instead += "a window for the main one showed " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(after).count()) +
                                " s later:\n" + screen_report(x);
            } else {
                seen_instead += "no window for the main one in 60 s more\n";
            }
        }
        if (!chooser_shown || r.step == in_chooser::left_open) return;
        const Window chooser = active_window(x);
        auto press = [&](KeySym k) {
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), False, CurrentTime);
            XSync(x.display(), False);
        };
        if (!typed.empty()) {
            // Each key once the chooser shows the one before: its location field opens on the
            // first and would lose keys typed into it while it opens.
            for (char c : typed) {
                const std::uint64_t before = x.picture(chooser);
                press(c == '/' ? XK_slash : KeySym(c));
                x.wait_for([&] { return x.picture(chooser) != before; });
            }
            press(XK_Return);
            // On a busy machine GTK's chooser can let an Enter pass unanswered that comes soon
            // after its location field opened, and answers the next one; a person presses again.
            if (!wait_until([&] { return active_window(x) != chooser; }, std::chrono::seconds(20))) {
                note_retry("the chooser did not answer Enter within 20 seconds: Enter again");
                press(XK_Return);
            }
        } else {
            press(XK_Escape);
        }
        chooser_gone = x.wait_for([&] { return active_window(x) != chooser; });
        if (!typed.empty()) {
            // The new stack comes first in the stacks panel, over the reject stack's red cover:
            // once its cover is drawn the close request asks, and Enter answers Save.
            const int bar = x.attributes().height - 718;
            added = x.wait_for([&] {
                const auto rgb = x.pixel(96, bar + 137);
                return rgb[2] > rgb[0] + 15;
            });
            const std::uint64_t before = x.picture();
            x.close_window();
            asked = x.wait_for([&] { return x.picture() != before; });
            x.type(XK_Return);
        }
        if (r.ending < 0) {
            // File > Exit: the pointer on the menu bar's first title, then the menu's last item.
            const auto at = x.origin();
            XTestFakeMotionEvent(x.display(), -1, at[0] + 18, at[1] + 10, CurrentTime);
            XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
            XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
            XSync(x.display(), False);
            x.wait_for([&] { return menu_shown(x); });
            press(XK_Up);
            press(XK_Return);
        }
    };
    const run_result result = run_program(home.path, o);
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    ASSERT_TRUE(result.ready) << result.output;
    ASSERT_TRUE(window_ready) << "the window did not show or take the keyboard\n" << seen_instead << result.output;
    EXPECT_TRUE(chooser_shown) << "no folder chooser\n" << seen_instead;
    EXPECT_TRUE(chooser_gone || r.step == in_chooser::left_open) << "the folder chooser stayed";
    EXPECT_TRUE(result.ended) << "the program did not end\n" << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    // None either where a typed key opens the chooser's location field.
    EXPECT_EQ(toolkit_complaints(result.output), "");
    if (typed.empty()) return;
    EXPECT_TRUE(added) << "no new stack drawn";
    EXPECT_TRUE(asked) << "the close request did not ask";
    kiv::catalog c;
    ASSERT_EQ(c.open(home.path + "/data/TAMOR/TAMOR_default_catalog.cat"), kiv::catalog_open_result::opened);
    std::vector<std::string> names;
    for (const kiv::stack_desc* s : c.stacks) names.push_back(s->name);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(r.stack)), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0) << testing::PrintToString(names);
}
INSTANTIATE_TEST_SUITE_P(program, quitting_after_the_folder_chooser, testing::ValuesIn(quits_after_chooser),
                         row_name<quit_after_chooser>);


// Another process holds the lock of the program's swap record folder, where the preferences'
// write notes itself first, when the person ends the program: by the window's close, or by File
// > Exit. The window goes, the preferences' write gives up at the quit's limit, its failure is
// printed (no box on a window that is gone) and the process ends within a few seconds of the
// request; the preferences file keeps those of the start.
struct held_record_quit {
    const char* name;
    int ending;  // -1: File > Exit; 0: the window's close request
};
const held_record_quit held_record_quits[] = {{"the window's close", 0}, {"File > Exit", -1}};

class quitting_while_the_record_folder_is_held : public testing::TestWithParam<held_record_quit> {};

TEST_P(quitting_while_the_record_folder_is_held, row) {
    const held_record_quit& r = GetParam();
    x_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir home;
    write_preferences(home.path, [](kivapp::preference_values&) {});
    const std::string prefs_path = home.path + "/config/TAMOR/TAMOR_preferences.xml";
    const std::string prefs_before = tamor_test::read_file(prefs_path);
    const std::string records = home.path + "/data/TAMOR/TAMOR_swaps";
    fs::create_directories(records);
    // The holder of the program's record folder, from the window's showing to the test's end.
    std::unique_ptr<app_test::held_photos> other;
    std::chrono::steady_clock::time_point asked{};
    run_options o;
    o.display = server.display();
    o.ending = -1;
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        kiv::set_swap_record_folder(records);
        other = std::make_unique<app_test::held_photos>(std::vector<std::string>{});
        kiv::set_swap_record_folder("");
        ASSERT_TRUE(other->holding()) << "the record folder is not held";
        asked = std::chrono::steady_clock::now();
        if (r.ending == 0) {
            EXPECT_TRUE(x.close_window());
            return;
        }
        // File > Exit: the pointer on the menu bar's first title, then the menu's last item.
        const auto at = x.origin();
        XTestFakeMotionEvent(x.display(), -1, at[0] + 18, at[1] + 10, CurrentTime);
        XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
        XSync(x.display(), False);
        x.wait_for([&] { return menu_shown(x); });
        asked = std::chrono::steady_clock::now();
        for (KeySym k : {XK_Up, XK_Return}) {
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), False, CurrentTime);
            XSync(x.display(), False);
        }
    };
    const run_result result = run_program(home.path, o);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    other.reset();
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_TRUE(result.ended) << "the program did not end\n" << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_LT(took, 5.0) << "the program ended " << took << " s after the request\n" << result.output;
    EXPECT_NE(result.output.find("TAMOR: The preferences could not be saved to " + prefs_path), std::string::npos)
        << result.output;
    EXPECT_EQ(tamor_test::read_file(prefs_path), prefs_before);
}
INSTANTIATE_TEST_SUITE_P(program, quitting_while_the_record_folder_is_held, testing::ValuesIn(held_record_quits),
                         row_name<held_record_quit>);

// A small JPEG, as a camera would leave it in a folder.
void photo_file(const std::string& path) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(32, pix::format_rgb8, 24);
    std::fill(p, p + 32 * 24 * 3, std::uint8_t(150));
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

// The test photos' grey as the thumbnail shows it (decoding and scaling move it a little); the
// grid's own background is far darker.
bool grey_photo(const std::array<int, 3>& rgb) {
    for (int c : rgb)
        if (c < 135 || c > 160) return false;
    return true;
}

// The line the program prints about the stack its command line made current; empty for none.
std::string current_stack_line(const std::string& output) {
    const auto at = output.find("current stack: ");
    if (at == std::string::npos) return std::string();
    return output.substr(at + 15, output.find('\n', at) - at - 15);
}

// Paths on the command line; "<photos>" stands for the test's photo folder. Each row is a test of
// its own: a sanitized start can take a minute on a busy machine.
struct command_line {
    const char* name;
    std::vector<std::string> args;
    std::string folder;
    std::string current;  // the stack made current, empty for none
};
const command_line command_lines[] = {
    {"one folder", {"<photos>/One"}, "", "One, 2 photos"},
    {"folders and photos",
     {"<photos>/One", "<photos>/Two", "<photos>/One/a.jpg", "<photos>/Odd/-dash.jpg", "<photos>/Odd/with space 'é'.jpg"},
     "",
     "untitled stack, 3 photos"},
    {"a relative name beginning with a dash", {"-dash.jpg"}, "<photos>/Odd", "untitled stack, 1 photos"},
    {"a file URI", {"file://<photos>/Two"}, "", "Two, 1 photos"},
    {"a path that does not exist", {"<photos>/nothing"}, "", ""},
};

class command_lines_open_their_paths : public testing::TestWithParam<command_line> {};

TEST_P(command_lines_open_their_paths, row) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir photos;
    const std::string p = photos.path;
    for (const char* f : {"/One", "/Two/Sub", "/Odd"}) fs::create_directories(p + f);
    for (const char* f : {"/One/a.jpg", "/One/b.jpg", "/Two/Sub/c.jpg", "/Odd/-dash.jpg", "/Odd/with space 'é'.jpg"})
        photo_file(p + f);
    auto in_photos = [&](std::string text) {
        const std::string mark = "<photos>";
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), p);
        return text;
    };
    const command_line& r = GetParam();
    tamor_test::temp_dir home;
    run_options o;
    for (const std::string& a : r.args) o.args.push_back(in_photos(a));
    o.folder = in_photos(r.folder);
    std::array<int, 3> grid{};
    o.when_ready = [&](x_peer& x) {
        if (r.current.empty()) return;
        const int bar = x.attributes().height - 718;
        // The first thumbnail of the grid, drawn over the view's background.
        x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        grid = x.pixel(207 + 60, bar + 65 + 60);
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result result = run_program(home.path, o);
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(current_stack_line(result.output), r.current) << result.output;
    if (!r.current.empty() && r.current.find(", 0 photos") == std::string::npos) {
        EXPECT_TRUE(grey_photo(grid)) << grid[0] << " " << grid[1] << " " << grid[2];
    }
}
INSTANTIATE_TEST_SUITE_P(program, command_lines_open_their_paths, testing::ValuesIn(command_lines),
                         row_name<command_line>);

// The thumbnails of the command line's photos start the image workers; however the run ends,
// the end of the run stops them and waits for each one before the libraries go down.
TEST(program, image_workers_are_joined_when_the_program_ends) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir photos;
    for (int i = 0; i < 6; ++i) photo_file(photos.path + "/p" + std::to_string(i) + ".jpg");
    // Ended by signals: the close request would ask whether to save the folder's new stack.
    for (int ending : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(ending);
        tamor_test::temp_dir home;
        run_options o;
        o.args = {photos.path};
        o.ending = ending;
        o.when_ready = [&](x_peer& x) {
            const int bar = x.attributes().height - 718;
            x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        };
        const run_result result = run_program(home.path, o);
        ASSERT_TRUE(result.ready) << result.output;
        EXPECT_EQ(result.status, 0) << result.output;
        const auto at = result.output.find("image workers: ");
        ASSERT_NE(at, std::string::npos) << result.output;
        int started = -1, joined = -1;
        ASSERT_EQ(std::sscanf(result.output.c_str() + at, "image workers: %d started, %d joined", &started, &joined), 2)
            << result.output;
        EXPECT_GE(started, 1) << result.output;
        EXPECT_EQ(joined, started) << result.output;
    }
}

// A small JPEG of one colour.
void coloured_photo(const std::string& path, const std::array<int, 3>& rgb) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(32, pix::format_rgb8, 24);
    for (int i = 0; i < 32 * 24; ++i)
        for (int c = 0; c < 3; ++c) p[i * 3 + c] = std::uint8_t(rgb[std::size_t(c)]);
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

// Some of the window is green: a thumbnail of a green photo has been drawn, wherever the grid or
// the filmstrip put it and whatever tint its selection gives it (the skin's greens are thin lines).
bool shows_green(x_peer& x) {
    const Window w = x.program_window();
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(x.display(), w, &a) || a.width <= 0 || a.height <= 0) return false;
    XImage* image = x.image_of(w, 0, 0, a.width, a.height);
    if (!image) return false;
    int found = 0;
    for (int y = 0; y < a.height; y += 2)
        for (int px = 0; px < a.width; px += 2) {
            const unsigned long v = XGetPixel(image, px, y);
            const int r = int((v >> 16) & 255), g = int((v >> 8) & 255), b = int(v & 255);
            found += g > r + 60 && g > b + 40;
        }
    XDestroyImage(image);
    return found >= 400;
}

// The lines of the text that hold `part`, and those that begin with it.
int lines_with(const std::string& text, const std::string& part, bool at_start = false) {
    int count = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::size_t at = std::string_view(text).substr(begin, end - begin).find(part);
        count += at != std::string_view::npos && (!at_start || at == 0);
        begin = end + 1;
    }
    return count;
}

// Named pipes that take photos' names arrive in the shown folder: opening one the plain way would
// wait for a writer for ever, in the picture workers, the metadata reader and the search index.
// A socket and a link to the zero device come with them. A photo that arrives after them still
// gets its thumbnail, and the program quits when asked, saving the folder's stack, with every
// worker joined. Each of the odd files is told once on standard error, though every reader
// looks at it at each change the folder's watch reports.
TEST(program, pipes_named_like_photos_in_the_shown_folder_hold_up_nothing) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir photos;
    for (int i = 0; i < 4; ++i) photo_file(photos.path + "/p" + std::to_string(i) + ".jpg");
    const std::vector<std::string> pipes = {"b.JPG", "c.NEF", "d.MOV", "e.TIF"};
    std::vector<std::string> odd_names = pipes;
    odd_names.insert(odd_names.end(), {"f.jpg", "g.jpg"});
    tamor_test::temp_dir home;
    run_options o;
    o.args = {photos.path};
    o.ending = 0;
    bool arrived = false;
    std::thread answer;
    o.when_ready = [&](x_peer& x) {
        const int bar = x.attributes().height - 718;
        x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        // The folder's watch shows the pipes (their cells change the window) before the photo comes.
        const std::uint64_t before = x.picture();
        for (const std::string& n : pipes) ASSERT_EQ(::mkfifo((photos.path + "/" + n).c_str(), 0600), 0) << n;
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = photos.path + "/f.jpg";
        ASSERT_LT(socket_path.size(), sizeof address.sun_path);
        std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
        const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        ASSERT_TRUE(bound) << socket_path;
        ASSERT_EQ(::symlink("/dev/zero", (photos.path + "/g.jpg").c_str()), 0);
        x.wait_for([&] { return x.picture() != before; });
        coloured_photo(photos.path + "/z.jpg", {30, 200, 60});
        arrived = x.wait_for([&] { return shows_green(x); });
        // The newest picture asked for is read first, so the photo's may come before theirs; the
        // close gives up the pictures not read yet. It comes once each odd file has been met.
        x.wait_for([&] {
            const std::string said = tamor_test::read_file(home.path + "/stderr.txt");
            for (const std::string& n : odd_names)
                if (said.find(photos.path + "/" + n + ": it is") == std::string::npos) return false;
            return true;
        });
        // The close request asks whether to save the folder's stack; Enter presses Save once the
        // question is drawn, again while the window stays.
        answer = answer_save_when_asked(x.picture());
    };
    const run_result result = run_program(home.path, o);
    if (answer.joinable()) answer.join();
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_TRUE(arrived) << "the thumbnail of a photo that came after the pipes was never drawn";
    EXPECT_TRUE(result.ended) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    // Each pipe is named for what it is where the program says why a file does not open.
    for (const std::string& n : pipes) {
        EXPECT_NE(result.output.find(photos.path + "/" + n + ": it is a named pipe, not a regular file"),
                  std::string::npos)
            << n << "\n" << result.output;
    }
    const std::vector<std::pair<std::string, std::string>> odd = {
        {"f.jpg", "it is a socket"}, {"g.jpg", "it is a character device"}};
    for (const auto& [n, kind] : odd)
        EXPECT_NE(result.output.find(photos.path + "/" + n + ": " + kind + ", not a regular file"), std::string::npos)
            << n << "\n" << result.output;
    std::vector<std::string> names = pipes;
    for (const auto& [n, kind] : odd) names.push_back(n);
    for (const std::string& n : names) {
        EXPECT_EQ(lines_with(result.output, photos.path + "/" + n), 1) << n << "\n" << result.output;
        EXPECT_LE(lines_with(result.printed, photos.path + "/" + n), 1) << n << "\n" << result.printed;
    }
    const auto at = result.output.find("image workers: ");
    ASSERT_NE(at, std::string::npos) << result.output;
    int started = -1, joined = -1;
    ASSERT_EQ(std::sscanf(result.output.c_str() + at, "image workers: %d started, %d joined", &started, &joined), 2);
    EXPECT_EQ(joined, started) << result.output;
}

// Whether a thread of the process waits in the open of a named pipe, as a worker held in a system
// call does.
bool waits_in_a_pipe_open(pid_t pid) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        if (tamor_test::read_file(t.path().string() + "/wchan") == "wait_for_partner") return true;
    return false;
}

// An export whose worker a system call holds (the open of its target's new file waits on a pipe
// nobody writes, by a preloaded library), then File > Exit: the export's progress box asks; Return
// answers Yes, and the quit goes on to the catalog question, whose Return saves, and the program
// ends while the worker still waits, its catalog saved, and nothing of the export in its folder.
TEST(program, exit_goes_on_past_an_export_held_in_a_system_call) {
    x_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir photos;
    photo_file(photos.path + "/a.JPG");
    tamor_test::temp_dir home;
    const std::string out = home.path + "/out", hold = home.path + "/hold";
    fs::create_directories(out);
    fs::create_directories(home.path + "/config");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    // The export's folder chooser opens in the pictures folder.
    tamor_test::write_file(home.path + "/config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + out + "\"\n");
    run_options o;
    o.display = server.display();
    o.args = {photos.path};
    o.ending = -1;
    o.environment = {{"LD_PRELOAD", TAMOR_HELD_OPEN}, {"TAMOR_TEST_HOLD_NAME", "a.jpg"}, {"TAMOR_TEST_HOLD_PIPE", hold}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.environment.push_back(
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"});
    bool held = false, still_held = false;
    std::thread answer;
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        const Window main = x.program_window();
        const int bar = x.attributes().height - 718;
        x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        auto click = [&](int cx, int cy) {
            const auto at = x.origin();
            XTestFakeMotionEvent(x.display(), -1, at[0] + cx, at[1] + cy, CurrentTime);
            XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
            XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
            XSync(x.display(), False);
        };
        auto press = [&](KeySym k) {
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), False, CurrentTime);
            XSync(x.display(), False);
        };
        auto file_menu_item_from_the_end = [&](int ups) {
            click(18, 10);
            x.wait_for([&] { return menu_shown(x); });
            for (int i = 0; i < ups; ++i) press(XK_Up);
            press(XK_Return);
            x.wait_for([&] { return !menu_shown(x); });
        };
        // The photo selected, File > Export..., then "Export to...", once each step is drawn.
        std::uint64_t before = x.picture();
        click(207 + 60, bar + 65 + 60);
        x.wait_for([&] { return x.picture() != before; });
        before = x.picture();
        file_menu_item_from_the_end(2);
        x.wait_for([&] { return x.picture() != before; });
        click(667, 355);
        const bool chooser = x.wait_for([&] {
            const Window a = active_window(x);
            return a != 0 && a != main && x.title(a) != "TAMOR";
        });
        ASSERT_TRUE(chooser) << "no folder chooser";
        press(XK_Return);
        held = x.wait_for([&] { return waits_in_a_pipe_open(program_pid); });
        // File > Exit; Return answers the progress box's question with Yes, then the catalog's
        // with Save, again while the window stays.
        file_menu_item_from_the_end(1);
        answer = std::thread([&, display = server.display()] {
            x_peer again(display);
            auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            for (int i = 0; i < 120 && again.program_window(); ++i) {
                still_held = waits_in_a_pipe_open(program_pid);
                again.type(XK_Return);
                wait_until([&] { return !again.program_window(); }, std::chrono::milliseconds(500));
            }
            XSetErrorHandler(previous);
        });
    };
    const run_result result = run_program(home.path, o);
    if (answer.joinable()) answer.join();
    // Nobody ever wrote into the pipe: the worker was let out by the process's end alone.
    const int writer = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(writer, 0) << "a reader still waits on the pipe";
    if (writer >= 0) ::close(writer);
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_TRUE(held) << "the export's worker never waited in its open\n" << result.output;
    EXPECT_TRUE(still_held) << "the worker was no longer held when the quit was answered";
    EXPECT_TRUE(result.ended) << "the program did not end\n" << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(fs::is_empty(out));
    kiv::catalog c;
    ASSERT_EQ(c.open(home.path + "/data/TAMOR/TAMOR_default_catalog.cat"), kiv::catalog_open_result::opened);
    std::vector<std::string> names;
    for (const kiv::stack_desc* st : c.stacks) names.push_back(st->name);
    const std::string folder = fs::path(photos.path).filename().string();
    EXPECT_EQ(std::count(names.begin(), names.end(), folder), 1) << testing::PrintToString(names);
}

// Started on a folder of photos and closed, again and again: the folder's photos are indexed
// while the start looks the index over, and at every exit the index is closed and checkpointed,
// with no "-wal" or "-shm" left beside it.
TEST(program, the_search_index_leaves_no_journal_beside_it_at_any_exit) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir photos;
    for (int i = 0; i < 6; ++i) photo_file(photos.path + "/p" + std::to_string(i) + ".jpg");
    tamor_test::temp_dir home;
    const std::string index = home.path + "/data/TAMOR/TAMOR_search.idx";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("exit " + std::to_string(round + 1));
        run_options o;
        o.args = {photos.path};
        o.ending = 0;
        std::thread answer;
        o.when_ready = [&](x_peer& x) {
            const int bar = x.attributes().height - 718;
            x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
            // The close request asks whether to save the folder's stack; Enter answers Save.
            answer = answer_save_when_asked(x.picture());
        };
        const run_result result = run_program(home.path, o);
        if (answer.joinable()) answer.join();
        ASSERT_TRUE(result.ready) << result.output;
        ASSERT_TRUE(result.ended) << result.output;
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(fs::exists(index));
        for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(index + suffix)) << suffix;
    }
}

// The desktop entry and the catalog type, installed into a data folder of the test's own, and
// the entry launched by the desktop's launcher on a photo and on a folder.
TEST(program, desktop_entry_launches_the_program_on_photos_and_folders) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    // The launcher leaves the program behind as an orphan. It becomes our child rather than the
    // init process's, which need not reap it: a zombie answers kill(pid, 0) as if it still ran.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tamor_test::temp_dir prefix, photos;
    const std::string install = std::string(TAMOR_CMAKE) + " --install " + TAMOR_BUILD_DIR + " --prefix " +
                                prefix.path + " > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string share = prefix.path + "/share";
    const std::string entry = share + "/applications/tamor.desktop";
    const std::string desktop = tamor_test::read_file(entry);
    EXPECT_NE(desktop.find("Exec=tamor %F"), std::string::npos);
    EXPECT_NE(desktop.find("Categories=Graphics;Photography;Viewer;"), std::string::npos);
    for (const char* type : {"image/jpeg;", "image/x-nikon-nef;", "video/quicktime;", "inode/directory;",
                             "application/x-tamor-catalog;"})
        EXPECT_NE(desktop.find(type), std::string::npos) << type;
    EXPECT_TRUE(fs::exists(share + "/icons/hicolor/48x48/apps/tamor.png"));
    EXPECT_TRUE(fs::exists(share + "/TAMOR/skin/font.png"));

    const std::string env = "XDG_DATA_DIRS=" + share + ":/usr/share XDG_DATA_HOME=" + prefix.path + "/home_data ";
    if (std::system(("update-mime-database " + share + "/mime > /dev/null 2>&1").c_str()) == 0) {
        // A catalog is an SQLite file: its header tells it from other "*.cat" files.
        const std::string cat = photos.path + "/trip.cat";
        {
            kiv::catalog c;
            ASSERT_TRUE(c.save(cat));
        }
        const std::string info = photos.path + "/info.txt";
        std::system((env + "gio info -a standard::content-type " + cat + " > " + info + " 2>&1").c_str());
        EXPECT_NE(tamor_test::read_file(info).find("application/x-tamor-catalog"), std::string::npos)
            << tamor_test::read_file(info);
    }

    fs::create_directories(photos.path + "/Folder");
    photo_file(photos.path + "/Folder/a.jpg");
    photo_file(photos.path + "/Folder/b.jpg");
    struct row {
        std::string target, current;
    };
    for (const row& r : {row{photos.path + "/Folder/a.jpg", "untitled stack, 1 photos"},
                         row{photos.path + "/Folder", "Folder, 2 photos"}}) {
        SCOPED_TRACE(r.target);
        tamor_test::temp_dir home;
        const std::string log = home.path + "/stderr.txt";
        const std::string command = "env HOME=" + home.path + " XDG_CONFIG_HOME=" + home.path + "/config " +
                                    "XDG_DATA_HOME=" + home.path + "/data XDG_DATA_DIRS=" + share +
                                    ":/usr/share PATH=" + prefix.path + "/bin:/usr/bin:/bin DISPLAY=" +
                                    screen_display() + " TAMOR_REPORT_READY=1 NO_AT_BRIDGE=1 GIO_USE_VFS=local " +
                                    "gio launch " + entry + " '" + r.target + "' > /dev/null 2> " + log;
        ASSERT_EQ(std::system(command.c_str()), 0) << tamor_test::read_file(log);
        // The launched program is no child of the test: it is found by the number it prints.
        // Its line about the current stack follows "ready".
        std::string out;
        long pid = 0;
        wait_until(
            [&] {
                out = tamor_test::read_file(log);
                const auto at = out.find("process ");
                const auto stack = out.find("current stack: ");
                if (at != std::string::npos && stack != std::string::npos && out.find('\n', stack) != std::string::npos)
                    pid = std::atol(out.c_str() + at + 8);
                return pid != 0;
            },
            std::chrono::seconds(180));
        ASSERT_GT(pid, 0) << out;
        EXPECT_EQ(current_stack_line(out), r.current) << out;
        kill(pid_t(pid), SIGTERM);
        int status = -1;
        const bool ended = wait_until([&] { return waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid); },
                                      std::chrono::seconds(120));
        if (!ended) {
            kill(pid_t(pid), SIGKILL);
            waitpid(pid_t(pid), nullptr, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}


TEST(program, slideshow_in_its_own_full_screen_window) {
    x_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir home, photos;
    fs::create_directories(photos.path + "/Show");
    photo_file(photos.path + "/Show/a.jpg");
    photo_file(photos.path + "/Show/b.jpg");
    std::vector<XWindowAttributes> during, after_space, after_escape, after_close;
    XWindowAttributes main_before{};
    bool photo_shown = false;
    run_options o;
    o.display = server.display();
    o.args = {photos.path + "/Show"};
    auto shown = [](x_peer& x) {
        std::vector<XWindowAttributes> v;
        for (auto& [w, a] : x.shown_titled()) v.push_back(a);
        return v;
    };
    auto full = [&](x_peer& x) {
        auto v = shown(x);
        return v.size() == 1 && v[0].width == 1280 && v[0].height == 1024;
    };
    // Something drawn in the player bar's place at the bottom of a W x H slideshow, where the
    // photo leaves the screen black.
    auto lit_below = [](x_peer& x, Window w, int W, int H) {
        bool lit = false;
        if (XImage* image = x.image_of(w, (W - 292) / 2, H - 60, 292, 60)) {
            for (int y = 0; y < 60 && !lit; ++y)
                for (int i = 0; i < 292 && !lit; ++i) {
                    const unsigned long p = XGetPixel(image, i, y);
                    lit = std::max({(p >> 16) & 255, (p >> 8) & 255, p & 255}) > 40;
                }
            XDestroyImage(image);
        }
        return lit;
    };
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        main_before = x.attributes();
        x.type(XK_a, {XK_Control_L});  // Select Photos: Slideshow needs a selected photo
        x.type(XK_f, {XK_Control_L, XK_Shift_L});  // Slideshow
        x.wait_for([&] { return full(x); });
        during = shown(x);
        // The first photo, centred on the black screen.
        photo_shown = x.wait_for([&] {
            auto w = x.shown_titled();
            return w.size() == 1 && grey_photo(x.pixel(640, 512, w[0].first));
        });
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + server.display() + " -window root " + shot).c_str());
        // Keys go to the slideshow's window, which has the focus.
        auto key = [&](KeySym k) {
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), False, CurrentTime);
            XSync(x.display(), False);
        };
        // Space does nothing: the pointer's move that follows it brings up the player bar in the
        // same full-screen window, so the program has taken the key by then.
        key(XK_space);
        XTestFakeMotionEvent(x.display(), -1, 300, 300, CurrentTime);
        XTestFakeMotionEvent(x.display(), -1, 400, 400, CurrentTime);
        XSync(x.display(), False);
        EXPECT_TRUE(x.wait_for([&] {
            auto w = x.shown_titled();
            return w.size() == 1 && lit_below(x, w[0].first, 1280, 1024);
        })) << "the player bar did not appear";
        after_space = shown(x);
        key(XK_Escape);
        x.wait_for([&] { return !full(x) && !shown(x).empty(); });
        after_escape = shown(x);
        // Again, ended by the window manager's close this time.
        x.type(XK_f, {XK_Control_L, XK_Shift_L});
        x.wait_for([&] { return full(x); });
        auto windows = x.shown_titled();
        if (!windows.empty()) x.close_window(windows[0].first);
        x.wait_for([&] { return !full(x) && !shown(x).empty(); });
        // No second window comes after the close: F8 sent to the main window closes its right
        // panel once everything before it is done.
        const int bar = x.attributes().height - 718;
        x.wait_for([&] { return near(x.pixel(725, bar + 200), {128, 128, 128}); });
        x.type(XK_F8);
        EXPECT_TRUE(x.wait_for([&] { return !near(x.pixel(725, bar + 200), {128, 128, 128}); }));
        after_close = shown(x);
    };
    const run_result r = run_program(home.path, o);
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0) << "the program kept running until asked to end";
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].width, 1280);
    EXPECT_TRUE(photo_shown);
    ASSERT_EQ(after_space.size(), 1u);
    EXPECT_EQ(after_space[0].width, 1280) << "Space does nothing";
    ASSERT_EQ(after_escape.size(), 1u);
    EXPECT_EQ(after_escape[0].width, main_before.width);
    EXPECT_EQ(after_escape[0].height, main_before.height);
    ASSERT_EQ(after_close.size(), 1u);
    EXPECT_EQ(after_close[0].width, main_before.width);
}


// The primary loupe on a first start follows the pointer: over a thumbnail it magnifies the
// photo, away from the photos it shows its help text again.
TEST(program, the_loupe_magnifies_the_photo_under_the_pointer) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home, photos;
    fs::create_directories(photos.path + "/Loupe");
    photo_file(photos.path + "/Loupe/a.jpg");
    std::array<int, 3> idle{}, magnified{}, idle_again{};
    bool seen = false;
    run_options o;
    o.args = {photos.path + "/Loupe"};
    o.when_ready = [&](x_peer& x) {
        const int bar = x.attributes().height - 718;
        const auto at = x.origin();
        // The loupe's centre on a first start: (753 + 100, 300 + 100) in the drawing area.
        auto centre = [&] { return x.pixel(753 + 100, bar + 400); };
        x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        idle = centre();
        XTestFakeMotionEvent(x.display(), -1, at[0] + 207 + 60, at[1] + bar + 65 + 60, CurrentTime);
        XSync(x.display(), False);
        seen = x.wait_for([&] { return grey_photo(centre()); });
        magnified = centre();
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
        XTestFakeMotionEvent(x.display(), -1, at[0] + 600, at[1] + bar + 400, CurrentTime);
        XSync(x.display(), False);
        x.wait_for([&] { return !grey_photo(centre()); });
        idle_again = centre();
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(grey_photo(idle)) << idle[0];
    EXPECT_TRUE(seen) << magnified[0] << " " << magnified[1] << " " << magnified[2];
    EXPECT_FALSE(grey_photo(idle_again)) << idle_again[0];
}

}  // namespace

namespace {

// exiftool's reading of one field of each file ("-" for what is absent), numbers as numbers.
std::string exiftool_field(const std::string& format, const std::string& file) {
    const std::string out = file + ".exiftool.txt";
    std::system(("/usr/bin/exiftool -q -n -f -p '" + format + "' '" + file + "' > " + out + " 2>/dev/null").c_str());
    std::string text = tamor_test::read_file(out);
    std::remove(out.c_str());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// True on its first call and whenever the file's identity, size or times differ from what the
// call before saw (a write in place, or a new file renamed over it); true as well once a second
// has passed without, in case two writes fell within one tick of the file system's clock.
class file_change {
public:
    explicit file_change(std::string path) : path_(std::move(path)) {}
    bool operator()() {
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) now = {};
        const auto at = std::chrono::steady_clock::now();
        const bool changed = !looked_ || at - last_ >= std::chrono::seconds(1) || now.st_ino != seen_.st_ino ||
                             now.st_size != seen_.st_size || now.st_mtim.tv_sec != seen_.st_mtim.tv_sec ||
                             now.st_mtim.tv_nsec != seen_.st_mtim.tv_nsec || now.st_ctim.tv_sec != seen_.st_ctim.tv_sec ||
                             now.st_ctim.tv_nsec != seen_.st_ctim.tv_nsec;
        seen_ = now;
        if (changed) {
            looked_ = true;
            last_ = at;
        }
        return changed;
    }

private:
    std::string path_;
    struct stat seen_ {};
    bool looked_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Ratings, labels and rotation typed into the real window: the keys of the rows reach the
// photos of the album the command line made, and the files say so.
TEST(program, marks_and_rotation_by_key_on_the_photos_of_the_command_line) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    if (::access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "exiftool is not installed";
    tamor_test::temp_dir photos, home;
    const std::string a = photos.path + "/a.jpg", b = photos.path + "/b.jpg";
    photo_file(a);
    photo_file(b);
    run_options o;
    o.args = {a, b};
    std::string rating, orientation;
    o.when_ready = [&](x_peer& x) {
        const int bar = x.attributes().height - 718;
        x.wait_for([&] { return grey_photo(x.pixel(207 + 60, bar + 65 + 60)); });
        x.type(XK_a, {XK_Control_L});  // Select Photos
        x.type(XK_4);                  // 4 Stars
        x.type(XK_8);                  // Green Label
        x.type(XK_bracketright, {XK_Control_L});  // Rotate Right
        // Each look runs exiftool, itself slow on a busy machine; the rotation rewrites the files.
        // exiftool looks again only once the file has changed since its last look.
        file_change changed(b);
        wait_until(
            [&] {
                if (!changed()) return false;
                rating = exiftool_field("$XMP-xmp:Rating|$IFD0:Orientation", b);
                return rating == "4|6";
            },
            std::chrono::seconds(150));
        orientation = exiftool_field("$IFD0:Orientation", a);
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rating, "4|6");
    EXPECT_EQ(orientation, "6");
    EXPECT_EQ(exiftool_field("$XMP-xmp:Label", a), "Approved");
}

// A photo of one colour, so that a screen pixel tells which photo is drawn.
void coloured_photo(const std::string& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(32, pix::format_rgb8, 24);
    for (int i = 0; i < 32 * 24; ++i) p[i * 3] = r, p[i * 3 + 1] = g, p[i * 3 + 2] = b;
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

bool reddish(const std::array<int, 3>& rgb) { return rgb[0] > 150 && rgb[1] < 110 && rgb[2] < 110; }
bool bluish(const std::array<int, 3>& rgb) { return rgb[2] > 150 && rgb[0] < 110; }

// A word typed into the search box and Enter: the results stack comes first in the stacks panel,
// its cover the photo found.
TEST(program, a_search_typed_into_the_search_box_makes_the_results_stack) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir photos, home;
    const std::string mountain = photos.path + "/mountain.jpg", harbour = photos.path + "/harbour.jpg";
    coloured_photo(mountain, 40, 60, 200);
    coloured_photo(harbour, 200, 40, 40);
    run_options o;
    o.args = {mountain, harbour};
    std::array<int, 3> before{}, after{};
    bool indexed = false;
    o.when_ready = [&](x_peer& x) {
        const int bar = x.attributes().height - 718;
        // The new album is indexed in the background; the search needs the photo there.
        wait_until([&] {
            kiv::db_search index;
            if (index.open(home.path + "/data/TAMOR/TAMOR_search.idx"))
                indexed = !index.find_url_id(harbour).empty();
            index.close();
            return indexed;
        });
        // The stacks panel's first item shows the album's cover, the first photo.
        const int item_x = 100, item_y = bar + 135;
        x.wait_for([&] { return bluish(x.pixel(item_x, item_y)); });
        before = x.pixel(item_x, item_y);
        const auto at = x.origin();
        x.drag(at[0] + 1024 - 250 + 100, at[1] + bar + 18 + 11, 0, 0);
        for (KeySym k : {XK_h, XK_a, XK_r, XK_b, XK_o, XK_u, XK_r, XK_Return}) x.type(k);
        x.wait_for([&] { return reddish(x.pixel(item_x, item_y)); });
        after = x.pixel(item_x, item_y);
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(indexed);
    EXPECT_TRUE(bluish(before)) << before[0] << " " << before[1] << " " << before[2];
    EXPECT_TRUE(reddish(after)) << after[0] << " " << after[1] << " " << after[2];
}

}  // namespace

// The settings files named in the preferences, one of them missing and one damaged, and the
// dialogs' choices: the program starts all the same, and a clean quit keeps every name and
// choice for the next start without touching the files themselves. One start is enough: the
// test reads the file back with the reader the next start uses, and the file it wrote for the
// start came from the writer the quit uses.
TEST(program, dialog_settings_survive_a_restart) {
    if (!has_screen()) GTEST_SKIP() << "no X server";
    tamor_test::temp_dir home;
    const std::string rules = home.path + "/rules.xml", iptc = home.path + "/missing_iptc.xml",
                      labels = home.path + "/labels.xml";
    tamor_test::write_file(rules, "<renaming_rules><file_template>[Original Name]</file_template></renaming_rules>");
    tamor_test::write_file(labels, "<color:label><red>Urgent</red><yel");
    write_preferences(home.path, [&](kivapp::preference_values& v) {
        v.renaming_rules_default_file = rules;
        v.iptc_default_file = iptc;
        v.color_label_default_file = labels;
        v.cache_if_opening_time_greater_than = 2.5;
        v.image_cms_read_transform = true;
        v.flow_animate_scroll_to = true;
        v.check_for_update = false;
        v.ingest.folder = home.path + "/sorted";
        v.ingest.make_second_copy = true;
        v.card.folder = home.path + "/cards";
        v.card.add_iptc = false;
    });
    const std::string path = home.path + "/config/TAMOR/TAMOR_preferences.xml";
    kivapp::preference_values before;
    ASSERT_EQ(kivapp::load_preferences(path, before), kivapp::preferences_load::loaded);
    const run_result result = run_program(home.path);
    ASSERT_TRUE(result.ready) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    kivapp::preference_values after;
    ASSERT_EQ(kivapp::load_preferences(path, after), kivapp::preferences_load::loaded);
    EXPECT_EQ(after.renaming_rules_default_file, rules);
    EXPECT_EQ(after.iptc_default_file, iptc);
    EXPECT_EQ(after.color_label_default_file, labels);
    EXPECT_DOUBLE_EQ(after.cache_if_opening_time_greater_than, 2.5);
    EXPECT_TRUE(after.image_cms_read_transform);
    EXPECT_TRUE(after.flow_animate_scroll_to);
    EXPECT_FALSE(after.check_for_update);
    EXPECT_EQ(after.ingest, before.ingest);
    EXPECT_EQ(after.card, before.card);
    EXPECT_FALSE(fs::exists(iptc));
    EXPECT_EQ(tamor_test::read_file(labels), "<color:label><red>Urgent</red><yel");
}

// A catalog that is not a database at the start: the window shows the program's message box
// with the file and the reason (over the dimmed window), and the file is left as it was.
TEST(program, a_damaged_catalog_at_start_shows_a_message_box_with_its_reason) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    const std::string catalog = home.path + "/data/TAMOR/TAMOR_default_catalog.cat";
    fs::create_directories(home.path + "/data/TAMOR");
    std::string bytes(8192, '\0');
    unsigned state = 4242;
    for (char& b : bytes) b = char((state = state * 1103515245u + 12345u) >> 16);
    tamor_test::write_file(catalog, bytes);
    std::array<int, 3> box{}, beside{};
    bool shown = false;
    run_options o;
    o.when_ready = [&](x_peer& x) {
        const int bar = x.attributes().height - 718;
        // The box hangs from the top edge, centred: its grey panel under the title, the window
        // around it dimmed (the right panel's margin is 128 grey when nothing covers it).
        shown = x.wait_for([&] {
            box = x.pixel(512, bar + 40);
            beside = x.pixel(725, bar + 100);
            return near(box, {65, 65, 72}) && beside[0] < 100;
        });
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_TRUE(shown) << box[0] << " " << box[1] << " " << box[2];
    EXPECT_LT(beside[0], 100) << "the window behind the box is dimmed";
    EXPECT_NE(r.output.find("TAMOR: The catalog \"" + catalog + "\" could not be read: file is not a database"),
              std::string::npos) << r.output;
    EXPECT_EQ(tamor_test::read_file(catalog), bytes) << "never saved over";
}

// The start's failures (damaged preferences, a catalog with stacks of a kind this version does
// not know) are each printed once on standard error, though each has its box too.
TEST(program, the_start_failures_are_printed_once) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    fs::create_directories(home.path + "/config/TAMOR");
    tamor_test::write_file(home.path + "/config/TAMOR/TAMOR_preferences.xml", "<preferences><a>cut");
    const std::string catalog = home.path + "/data/TAMOR/TAMOR_default_catalog.cat";
    fs::create_directories(home.path + "/data/TAMOR");
    {
        kiv::catalog c;
        c.add_stack(c.new_stack("kept"));
        ASSERT_TRUE(c.save(catalog)) << c.last_error;
    }
    const std::string insert = "sqlite3 '" + catalog + "' \"insert into stack_tbl (name, kind, path, recursive, "
                               "image_on_the_top_url, reserved) values ('odd', 77, 'odd', 0, '', ' ');\"";
    ASSERT_EQ(std::system(insert.c_str()), 0);
    run_options o;
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    const auto count = [&](const std::string& text) {
        int n = 0;
        for (std::size_t at = r.output.find(text); at != std::string::npos; at = r.output.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("TAMOR_preferences.xml\" is damaged"), 1) << r.output;
    EXPECT_EQ(count("of a kind this version of TAMOR does not know"), 1) << r.output;
}

// Help > TAMOR Help on a desktop that has no program for web pages: the program's message box
// names the guide's address and the desktop launcher's reason.
TEST(program, help_without_a_handler_for_web_pages_says_so_with_the_address_and_reason) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    // No desktop entries and no defaults anywhere the launcher looks.
    fs::create_directories(home.path + "/empty");
    run_options o;
    o.environment = {{"XDG_DATA_DIRS", home.path + "/empty"}, {"XDG_CONFIG_DIRS", home.path + "/empty"}};
    const std::string guide = "file://" + fs::canonical(TAMOR_RESOURCE_DIR).string() + "/help/index.html";
    bool said = false, shown = false;
    std::array<int, 3> box{};
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        // The File menu by the pointer, then the menu before it (Help, the last) and its first
        // item, TAMOR Help.
        // On a busy machine the first click can come before the window is there to take it; a
        // person clicks again once nothing has shown for a while. A click the window took must
        // open the menu: one it drops is the program's fault, not the machine's.
        const auto at = x.origin();
        for (int click = 0; click < 3; ++click) {
            XTestFakeMotionEvent(x.display(), -1, at[0] + 18, at[1] + 10, CurrentTime);
            XSync(x.display(), False);
            const bool reaches = window_holds_pointer(x);
            // A window not yet grown by its menu bar (718 high) takes the click in its drawing area.
            const int height_at_click = x.attributes().height;
            XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
            XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
            XSync(x.display(), False);
            if (reaches) {
                ASSERT_TRUE(x.wait_for([&] { return menu_shown(x); }))
                    << "the window took the click on File and opened no menu; it was " << height_at_click
                    << " high at the click" << missing_menu_report(x, home.path, "help_menu_missing");
                break;
            }
            if (wait_until([&] { return menu_shown(x); }, std::chrono::seconds(20))) break;
            note_retry("the click on File came before the window held the pointer: click again");
        }
        auto press = [&](KeySym k) {
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), k), False, CurrentTime);
            XSync(x.display(), False);
        };
        press(XK_Left);
        press(XK_Down);
        press(XK_Return);
        said = x.wait_for([&] {
            return tamor_test::read_file(home.path + "/stderr.txt").find("could not be opened") != std::string::npos;
        });
        // The program's message box hangs from the top edge, centred: its grey panel under the title.
        const int bar = x.attributes().height - 718;
        shown = x.wait_for([&] { return near(box = x.pixel(512, bar + 40), {65, 65, 72}); });
        if (const char* shot = std::getenv("TAMOR_SCREENSHOT"))
            std::system(("import -display " + screen_display() + " -window root " + shot).c_str());
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_TRUE(said) << r.output;
    EXPECT_TRUE(shown) << box[0] << " " << box[1] << " " << box[2];
    const std::size_t at = r.output.find("TAMOR: The address " + guide + " could not be opened: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::size_t reason = r.output.find(": ", at + 20 + guide.size());
    EXPECT_GT(r.output.find('\n', at), reason + 2) << "a reason follows the address";
}

// The window grows by its menu bar after it is shown, and on a busy machine the X server answers
// that growth after the rest of the start (here a preloaded peer holds the request back for two
// seconds): a click on File once the program says it is ready opens the File menu all the same.
TEST(program, a_click_on_file_once_ready_opens_the_menu_though_the_window_grew_late) {
    if (!has_screen()) GTEST_SKIP() << "no Xvfb";
    tamor_test::temp_dir home;
    run_options o;
    o.environment = {{"LD_PRELOAD", TAMOR_LATE_RESIZE}, {"TAMOR_TEST_LATE_RESIZE_MS", "2000"}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.environment.push_back(
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"});
    bool reaches = false, shown = false;
    int bar = 0;
    o.when_ready = [&](x_peer& x) {
        x.wait_for([&] { return x.attributes().map_state == IsViewable; });
        bar = x.attributes().height - 718;
        const auto at = x.origin();
        XTestFakeMotionEvent(x.display(), -1, at[0] + 18, at[1] + 10, CurrentTime);
        XSync(x.display(), False);
        reaches = window_holds_pointer(x);
        XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
        XSync(x.display(), False);
        shown = x.wait_for([&] { return menu_shown(x); });
        EXPECT_TRUE(shown) << "no menu after the click on File"
                           << missing_menu_report(x, home.path, "file_menu_missing");
    };
    const run_result r = run_program(home.path, o);
    ASSERT_TRUE(r.ready) << r.output;
    EXPECT_TRUE(reaches) << "the click was not the window's";
    EXPECT_GT(bar, 0) << "the window had not grown by its menu bar when the program said it was ready";
    EXPECT_TRUE(shown);
}

namespace {

// Started twice under a window manager from a stored size, each time ended by the window's close
// request: the window opens at the stored size, and what the quit stores is that size again. The
// second start reads what the program itself stored, which is all a third one would read.
TEST(program, the_window_keeps_its_size_from_start_to_start) {
    gtk_test::xvfb_server server(1280, 1024);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const pid_t wm = start_window_manager(server.display());
    tamor_test::temp_dir home;
    write_preferences(home.path, [](auto& v) { v.main_width = 1100, v.main_height = 900; });
    std::vector<int> stored, shown;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        XWindowAttributes seen{};
        run_options o;
        o.display = server.display();
        o.ending = 0;
        o.when_ready = [&](x_peer& x) {
            // The window manager's last word on the size: the window maps at the stored size
            // and then grows by the menu bar above the drawing area, which keeps the stored
            // height. The width alone is reached before that growth has come back.
            EXPECT_TRUE(x.wait_for([&] {
                const XWindowAttributes a = x.attributes();
                return a.map_state == IsViewable && a.width == 1100 && a.height > 900;
            }));
            seen = x.attributes();
        };
        const run_result r = run_program(home.path, o);
        ASSERT_TRUE(r.ready) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        kivapp::preference_values v;
        ASSERT_EQ(kivapp::load_preferences(home.path + "/config/TAMOR/TAMOR_preferences.xml", v),
                  kivapp::preferences_load::loaded);
        stored.push_back(v.main_width * 10000 + v.main_height);
        shown.push_back(seen.width * 10000 + seen.height);
    }
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    EXPECT_EQ(stored, (std::vector<int>{1100 * 10000 + 900, 1100 * 10000 + 900}));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0] / 10000, 1100);
}

}  // namespace
