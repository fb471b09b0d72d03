// The time from a rating key until the window answers again, in the real program on its GTK
// window, for two builds of it on the same photos: one and 40 selected photos of 6000 x 4000
// (JPEGs of about 12 MB) and 1,000 selected small photos (800 x 533), on the local disk, on a disk
// that is slow to write and on a share slow to answer each lookup and open.
// bench/bench_app_key_answer.sh runs it under Xvfb and openbox, with the slow disk and the share
// mounted.
//
//   bench_app_key_answer WORK_FOLDER SLOW_FOLDER|- SLOW_DESCRIPTION KEYS KEYS_MANY_SLOW BEFORE [AFTER]
//
// In the environment: SLOW_BACKING, the folder the slow disk passes through to; SHARE, SHARE_BACKING
// and SHARE_WHAT the same for the share (none without SHARE); KEYS_THOUSAND, the keys for 1,000
// photos (default 4); CASES, a list of case names or parts of them separated by ';' to run only those
// (e.g. "40 photos;1000 photos, share").
//
// BEFORE and AFTER are `tamor` programs (each with its skin beside it, as in a build tree). For
// each case both are started in turn on fresh copies of the same photos, with fresh folders of
// their own; the program's data folder, where a write notes what it replaces, lies on the disk
// under test beside the photos. Once the program has said it is ready with every photo of the
// folder listed (TAMOR_REPORT_READY), and has gone quiet -- no processor time and no thread
// waiting for the disk under test, where a program on the share spends its time --, Ctrl+A
// selects every photo; once it is quiet again KEYS rating keys (KEYS_MANY_SLOW for 40 photos on
// the slow disk and the share) go to it through XTest, 1 to 5 in turn so that each changes every
// file. The program is ended (SIGTERM) once its files have settled and it is quiet again; the
// time that end takes is printed.
//
// A key's time runs from the key until the window answers the _NET_WM_PING sent right behind it
// (the window manager's question whether the window is alive, answered by GTK on the window's
// main loop and so only when it runs again after the key); the next key goes at once after the
// answer, so that what a key left for later falls on the next one. After the last key one more
// ping is timed and counted with the keys. Each key's line in the error output also gives the
// window thread's processor time meanwhile and its time ready but waiting for a processor, which
// on a shared machine tells a slow program from a busy machine.
//
// Then every file must hold the last key's rating (read by exiftool once the program has been
// ended after its files settled): the keys' writes landed in the order of the keys. The time from
// the last key until the last photo was replaced is printed beside it. The photos are copied in,
// watched and read through the folder a slow disk or share passes through to, so that the
// benchmark's own calls neither wait on it nor hold up the program's.
//
// The first key is given apart from the later ones: it alone finds the photos' marks unread and
// the program's writer idle.
//
// With SHOTS naming a folder, the screen is kept there (ImageMagick's import) after Ctrl+A and
// once the photos have settled, for each run.
#include <signal.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pix/picture.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// The one-minute load average: the machine is shared.
double load_now() {
    double l = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = -1;
        std::fclose(f);
    }
    return l;
}

struct series {
    std::vector<double> ms;
    double median() const {
        if (ms.empty()) return -1;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double worst() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

// A photo whose grain makes its JPEG large for its size: at 6000 x 4000 about 12 MB, as a camera's
// at fine quality.
bool write_master(const std::string& path, int w, int h) {
    pix::write_image_options o;
    o.jpeg_quality = 92;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    if (!p) return false;
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            const int grain = int(noise & 63) - 32;
            q[0] = std::uint8_t(std::clamp(x * 200 / w + 30 + grain, 0, 255));
            q[1] = std::uint8_t(std::clamp(y * 180 / h + 40 + grain, 0, 255));
            q[2] = std::uint8_t(std::clamp(((x / 40) ^ (y / 40)) * 3 % 160 + 50 + int((noise >> 8) & 31), 0, 255));
        }
    return pix::write_image(o, path);
}

// The processor time of a process, all its threads, in ms.
double process_cpu_ms(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(name, "r");
    if (!f) return -1;
    char line[4096];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return -1;
    const char* after = std::strrchr(line, ')');
    if (!after) return -1;
    // Fields from the state on: utime and stime are the 12th and 13th.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The window thread's (the process's first) processor time and time spent ready to run but
// waiting for a processor, in ms: on a busy machine a slow answer may be the machine's.
struct thread_times {
    double cpu_ms = 0, ready_ms = 0;
};
thread_times window_thread_times(pid_t pid) {
    thread_times t;
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/task/%d/schedstat", int(pid), int(pid));
    if (FILE* f = std::fopen(name, "r")) {
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) t.cpu_ms = double(run) / 1e6, t.ready_ms = double(wait) / 1e6;
        std::fclose(f);
    }
    return t;
}

bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Whether a thread of the process waits for a FUSE disk to answer (the slow disk or the share):
// a program held there uses no processor time and yet is not done.
bool waits_on_disk(pid_t pid) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        char where[128] = {};
        if (FILE* f = std::fopen((t.path() / "wchan").c_str(), "r")) {
            if (!std::fgets(where, sizeof where, f)) where[0] = '\0';
            std::fclose(f);
        }
        if (std::strstr(where, "fuse") || std::strstr(where, "request_wait_answer")) return true;
    }
    return false;
}

// Until the process has used at most `busy_ms` of processor time in each of `windows` windows of
// a second in a row, and no thread of it was seen waiting for a disk under test in them (looked
// at every 50 ms); false at the limit or when it ended.
bool wait_quiet(pid_t pid, int limit_s, double busy_ms = 30, int windows = 2) {
    const auto end = clock_type::now() + std::chrono::seconds(limit_s);
    int quiet = 0;
    double before = process_cpu_ms(pid);
    while (clock_type::now() < end) {
        bool waited = false;
        for (int i = 0; i < 20; ++i) {
            usleep(50000);
            waited = waited || waits_on_disk(pid);
        }
        if (!alive(pid)) return false;
        const double now = process_cpu_ms(pid);
        quiet = now - before <= busy_ms && !waited ? quiet + 1 : 0;
        before = now;
        if (quiet >= windows) return true;
    }
    return false;
}

// Until the program's error output holds a line starting with `line`; its rest, or nothing at
// the limit or when the program ended.
bool wait_line(pid_t pid, const std::string& log, const std::string& line, int limit_s, std::string* rest = nullptr) {
    const auto end = clock_type::now() + std::chrono::seconds(limit_s);
    while (clock_type::now() < end && alive(pid)) {
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            char text[4096];
            bool found = false;
            while (!found && std::fgets(text, sizeof text, f))
                if (std::strncmp(text, line.c_str(), line.size()) == 0) {
                    found = true;
                    if (rest) *rest = text + line.size();
                }
            std::fclose(f);
            if (found) return true;
        }
        usleep(100000);
    }
    return false;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The X side: the program's window found by its process id, XTest keys to it, and pings.
class driver {
public:
    bool open() {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return false;
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(d_, &event_base, &error_base, &major, &minor)) return false;
        XSetErrorHandler(ignore_x_errors);
        root_ = DefaultRootWindow(d_);
        // A client answers a ping by sending it to the root window with this mask.
        XSelectInput(d_, root_, SubstructureNotifyMask);
        protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(d_, "_NET_WM_PING", False);
        client_list_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
        wm_pid_ = XInternAtom(d_, "_NET_WM_PID", False);
        return true;
    }
    ~driver() {
        if (d_) XCloseDisplay(d_);
    }

    // The program's largest shown window, once the window manager lists it; 0 at the limit.
    Window find_window(pid_t pid, int limit_s) {
        const auto end = clock_type::now() + std::chrono::seconds(limit_s);
        while (clock_type::now() < end && alive(pid)) {
            Window best = 0;
            long best_area = 0;
            for (Window w : long_list(root_, client_list_)) {
                const std::vector<Window> p = long_list(w, wm_pid_);
                if (p.empty() || pid_t(p[0]) != pid) continue;
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) continue;
                if (long(a.width) * a.height > best_area) best = w, best_area = long(a.width) * a.height;
            }
            if (best) return best;
            usleep(50000);
        }
        return 0;
    }

    void focus(Window w) {
        XRaiseWindow(d_, w);
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
    }

    // A ping sent now; its stamp, to find its answer by.
    long send_ping(Window w) {
        const long stamp = ++stamp_;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(ping_);
        e.xclient.data.l[1] = stamp;
        e.xclient.data.l[2] = long(w);
        XSendEvent(d_, w, False, NoEventMask, &e);
        XFlush(d_);
        return stamp;
    }

    // Until the answer to the ping `stamp` has come; false at the limit.
    bool wait_answer(long stamp, double limit_ms) {
        const auto end = clock_type::now() + std::chrono::microseconds(long(limit_ms * 1000));
        for (;;) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
                    Atom(e.xclient.data.l[0]) == ping_ && e.xclient.data.l[1] == stamp)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - clock_type::now()).count();
            if (left <= 0) return false;
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(d_), &fds);
            timeval tv{long(left / 1000000), long(left % 1000000)};
            select(ConnectionNumber(d_) + 1, &fds, nullptr, nullptr, &tv);
        }
    }

    bool ping(Window w, double limit_ms) { return wait_answer(send_ping(w), limit_ms); }

    // A key pressed and released through the X server, as the keyboard sends it to the window
    // that has the focus, with Control held when asked.
    void key(KeySym sym, bool control = false) {
        const KeyCode ctrl = XKeysymToKeycode(d_, XK_Control_L), k = XKeysymToKeycode(d_, sym);
        if (control) XTestFakeKeyEvent(d_, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(d_, k, True, CurrentTime);
        XTestFakeKeyEvent(d_, k, False, CurrentTime);
        if (control) XTestFakeKeyEvent(d_, ctrl, False, CurrentTime);
        // The server has delivered the key before the ping that follows is sent.
        XSync(d_, False);
    }

private:
    std::vector<Window> long_list(Window w, Atom property) {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        std::vector<Window> out;
        if (XGetWindowProperty(d_, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < items; ++i) out.push_back(Window(reinterpret_cast<unsigned long*>(data)[i]));
        if (data) XFree(data);
        return out;
    }

    Display* d_ = nullptr;
    Window root_ = 0;
    Atom protocols_ = 0, ping_ = 0, client_list_ = 0, wm_pid_ = 0;
    long stamp_ = 0x5a000000;
};

// Each photo's XMP rating as exiftool reads it (-1 where there is none).
std::map<std::string, int> ratings(const std::string& folder) {
    std::map<std::string, int> out;
    const std::string command = "exiftool -q -q -m -T -FileName -XMP-xmp:Rating '" + folder + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char name[512];
        char value[64];
        if (std::sscanf(line, "%511[^\t]\t%63s", name, value) == 2)
            out[name] = value[0] >= '0' && value[0] <= '9' ? std::atoi(value) : -1;
    }
    pclose(p);
    return out;
}

// The latest time a photo of the folder was changed, in seconds since the epoch, and the count
// of the folder's entries (a write's own file beside the photos adds one).
double latest_change(const std::string& folder, int& entries) {
    double latest = 0;
    entries = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        ++entries;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0)
            latest = std::max(latest, double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    }
    return latest;
}

// The screen as the X server holds it, into SHOTS/NAME.png when SHOTS names a folder.
void shoot(const std::string& name) {
    const char* folder = std::getenv("SHOTS");
    if (!folder || !*folder) return;
    const std::string command = "import -window root '" + std::string(folder) + "/" + name + ".png' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot %s\n", name.c_str());
}

double wall_now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct outcome {
    series keys, later;  // every key and the ping after the last; the same less the first key
    double after_last_ms = -1;    // the ping after the last key
    double first_ms = -1;         // the first key alone
    int photos = 0, in_order = 0;  // photos at the last key's rating
    int last_rating = 0;
    double landed_s = -1;  // from the last key until the last photo was replaced
    double end_s = -1;     // from SIGTERM until the program ended
    bool settled = false;
    std::string trouble;
};

// One program on one case: `count` photos copied from `master` into a fresh folder under
// `disk` (through `backing`, the folder it passes through to), `keys` rating keys.
outcome run_case(driver& x, const std::string& program, const std::string& master, const std::string& disk,
                 const std::string& backing, const std::string& local, int count, int keys,
                 const std::string& label) {
    outcome r;
    r.photos = count;
    static int serial = 0;
    const std::string tag = "run" + std::to_string(++serial);
    const std::string place = disk + "/" + tag, photos = place + "/photos", own = local + "/" + tag;
    const std::string filled = backing + "/" + tag, seen_photos = filled + "/photos";
    std::error_code ec;
    fs::remove_all(filled, ec);
    fs::remove_all(own, ec);
    fs::create_directories(seen_photos);
    fs::create_directories(filled + "/data");
    fs::create_directories(own);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, count > 100 ? "/p%04d.jpg" : "/p%02d.jpg", i);
        fs::copy_file(master, seen_photos + name);
    }
    // The copies on the disk before the program starts, so that their writing back does not
    // fall on its keys.
    sync();

    const std::string log = own + "/program.log";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", (place + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (own + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (own + "/cache").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        // "ready" once the window is up and the paths given are open, with the photos listed.
        setenv("TAMOR_REPORT_READY", "1", 1);
        if (FILE* f = std::freopen(log.c_str(), "w", stdout)) (void)f;
        dup2(fileno(stdout), 2);
        execl(program.c_str(), program.c_str(), photos.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto end_program = [&] {
        if (!alive(pid)) return;
        // What it still does once its files have settled (the search index, the catalog on the
        // disk under test) is let end first: a session end then asks nothing and waits for nothing.
        wait_quiet(pid, 600);
        kill(pid, SIGTERM);
        const auto t = clock_type::now();
        while (alive(pid) && ms_since(t) < 600000) usleep(20000);
        r.end_s = ms_since(t) / 1000;
        if (alive(pid)) {
            r.trouble += " (not ended 600 s after SIGTERM: killed)";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };

    const Window w = x.find_window(pid, 120);
    if (!w) {
        r.trouble = "no window (see " + log + ")";
        end_program();
        return r;
    }
    // Opened: the folder read and listed, the thumbnails made and the search index built, which
    // on the share costs the program waits for it rather than processor time.
    std::string listed;
    if (!wait_line(pid, log, "ready", 600) || !wait_line(pid, log, "current stack: ", 60, &listed)) {
        r.trouble = "the program never said it was ready (see " + log + ")";
        end_program();
        return r;
    }
    const std::size_t comma = listed.rfind(", ");
    if (comma == std::string::npos || std::atoi(listed.c_str() + comma + 2) != count) {
        r.trouble = "the folder opened without its " + std::to_string(count) + " photos: " + listed;
        end_program();
        return r;
    }
    if (!x.ping(w, 120000) || !wait_quiet(pid, 900)) {
        r.trouble = "the window did not settle after opening";
        end_program();
        return r;
    }
    x.focus(w);
    x.ping(w, 60000);
    x.key(XK_a, true);
    if (!x.ping(w, 120000) || !wait_quiet(pid, 300)) {
        r.trouble = "the window did not settle after Ctrl+A";
        end_program();
        return r;
    }
    std::string slug = tag + "_";
    for (char ch : label) slug += std::isalnum(static_cast<unsigned char>(ch)) ? ch : (slug.back() == '_' ? '\0' : '_');
    slug.erase(std::remove(slug.begin(), slug.end(), '\0'), slug.end());
    shoot(slug + "_selected");

    double last_key_wall = 0;
    for (int k = 0; k < keys; ++k) {
        const int rating = k % 5 + 1;
        const thread_times before = window_thread_times(pid);
        const auto t = clock_type::now();
        last_key_wall = wall_now();
        x.key(XK_0 + rating);
        const bool answered = x.wait_answer(x.send_ping(w), 600000);
        const double ms = ms_since(t);
        const thread_times after = window_thread_times(pid);
        if (!answered) {
            r.trouble = "no answer within 600 s after key " + std::to_string(k + 1);
            break;
        }
        r.keys.ms.push_back(ms);
        if (k == 0)
            r.first_ms = ms;
        else
            r.later.ms.push_back(ms);
        r.last_rating = rating;
        std::fprintf(stderr,
                     "%s: key %d (%d) answered after %.1f ms (window thread: %.1f ms on a processor, %.1f ms ready "
                     "waiting for one), load %.1f\n",
                     label.c_str(), k + 1, rating, ms, after.cpu_ms - before.cpu_ms, after.ready_ms - before.ready_ms,
                     load_now());
    }
    if (r.trouble.empty()) {
        const auto t = clock_type::now();
        if (x.ping(w, 600000)) {
            r.after_last_ms = ms_since(t);
            r.keys.ms.push_back(r.after_last_ms);
            r.later.ms.push_back(r.after_last_ms);
        }
    }

    // Settled: every photo at the last key's rating, and no photo replaced nor file come or gone
    // beside them for 5 s. The program may still write when idle, so it is ended only then.
    const auto settle_start = clock_type::now();
    auto stable_since = clock_type::now();
    int entries = 0;
    double changed = latest_change(seen_photos, entries);
    while (ms_since(settle_start) < 40 * 60 * 1000.0 && alive(pid)) {
        usleep(250000);
        int now_entries = 0;
        const double now_changed = latest_change(seen_photos, now_entries);
        if (now_changed != changed || now_entries != entries) stable_since = clock_type::now();
        changed = now_changed, entries = now_entries;
        if (ms_since(stable_since) < 5000) continue;
        const auto seen = ratings(seen_photos);
        int at_last = 0;
        for (const auto& [name, value] : seen) at_last += value == r.last_rating;
        if (at_last == count) {
            r.settled = true;
            break;
        }
        stable_since = clock_type::now();
    }
    if (!r.settled) r.trouble += " (the photos did not settle at the last key's rating)";
    shoot(slug + "_settled");
    r.landed_s = last_key_wall > 0 ? std::max(0.0, changed - last_key_wall) : -1;
    end_program();
    for (const auto& [name, value] : ratings(seen_photos))
        r.in_order += value == r.last_rating && r.last_rating > 0;
    fs::remove_all(filled, ec);
    return r;
}

void print_outcome(const char* peer, const outcome& o) {
    if (o.keys.ms.empty()) {
        say("    %-6s no figures: %s\n", peer, o.trouble.c_str());
        return;
    }
    say("    %-6s median %8.1f ms  worst %8.1f ms  (first key %.1f; later keys median %.1f, worst %.1f; after the "
        "last %.1f)  %d of %d photos at the last key's rating %d, the last replaced %.1f s after the last key, "
        "ended %.1f s after SIGTERM%s%s  load %.1f\n",
        peer, o.keys.median(), o.keys.worst(), o.first_ms, o.later.median(), o.later.worst(), o.after_last_ms,
        o.in_order, o.photos, o.last_rating, o.landed_s, o.end_s, o.trouble.empty() ? "" : "  ", o.trouble.c_str(),
        load_now());
}

const char* aim(const outcome& o) {
    if (o.keys.ms.empty()) return "-";
    return o.keys.median() <= 16 && o.keys.worst() <= 50 ? "met" : "missed";
}

const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Whether CASES (parts of names separated by ';') picks the case `name`; all without CASES.
bool picked(const std::string& name) {
    const std::string list = env_or("CASES", "");
    if (list.empty()) return true;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t end = std::min(list.find(';', from), list.size());
        const std::string part = list.substr(from, end - from);
        if (!part.empty() && name.find(part) != std::string::npos) return true;
        from = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: bench_app_key_answer WORK_FOLDER SLOW_FOLDER|- SLOW_DESCRIPTION KEYS KEYS_MANY_SLOW "
                     "BEFORE [AFTER]\n");
        return 2;
    }
    const std::string work = fs::absolute(argv[1]).string(), slow = argv[2], slow_what = argv[3];
    const int keys = std::max(1, std::atoi(argv[4])), keys_many_slow = std::max(1, std::atoi(argv[5]));
    const int keys_thousand = std::max(1, std::atoi(env_or("KEYS_THOUSAND", "4")));
    const std::string slow_backing = env_or("SLOW_BACKING", slow.c_str());
    const std::string share = env_or("SHARE", "-"), share_what = env_or("SHARE_WHAT", "");
    const std::string share_backing = env_or("SHARE_BACKING", share.c_str());
    std::vector<std::pair<std::string, std::string>> peers{{"before", fs::absolute(argv[6]).string()}};
    if (argc > 7) peers.push_back({"after", fs::absolute(argv[7]).string()});
    for (const auto& [name, program] : peers)
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s: %s is not a program\n", name.c_str(), program.c_str());
            return 1;
        }
    const std::string local = work + "/local", own = work + "/own", master = work + "/master.jpg";
    const std::string small = work + "/small.jpg";
    fs::create_directories(local);
    fs::create_directories(own);
    if ((!fs::exists(master) && !write_master(master, 6000, 4000)) ||
        (!fs::exists(small) && !write_master(small, 800, 533))) {
        std::fprintf(stderr, "the photo could not be written\n");
        return 1;
    }
    driver x;
    if (!x.open()) {
        std::fprintf(stderr, "no X display with XTest\n");
        return 1;
    }
    say("key to answer: a rating key (1-5 in turn) to all selected photos, timed until the window answers the\n"
        "_NET_WM_PING sent right behind it; the next key goes at once. Photos 6000 x 4000, JPEG of %.1f MB;\n"
        "for 1,000 photos 800 x 533, JPEG of %.0f kB.\n",
        double(fs::file_size(master)) / 1e6, double(fs::file_size(small)) / 1e3);
    for (const auto& [name, program] : peers) say("  %-6s %s\n", name.c_str(), program.c_str());
    say("  local disk: %s\n", local.c_str());
    if (slow != "-") say("  slow disk: %s, at %s\n", slow_what.c_str(), slow.c_str());
    if (share != "-") say("  share: %s, at %s\n", share_what.c_str(), share.c_str());
    say("  the program's data folder lies beside the photos; aim: median <= 16 ms and worst <= 50 ms\n");

    struct case_desc {
        std::string name, disk, backing;
        int photos, keys;
    };
    std::vector<case_desc> cases;
    auto add_disk = [&](const std::string& what, const std::string& disk, const std::string& backing, int many_keys) {
        cases.push_back({"1 photo, " + what, disk, backing, 1, keys});
        cases.push_back({"40 photos, " + what, disk, backing, 40, many_keys});
        cases.push_back({"1000 photos, " + what, disk, backing, 1000, std::min(keys_thousand, many_keys)});
    };
    add_disk("local disk", local, local, keys);
    if (slow != "-") add_disk("slow disk", slow, slow_backing, keys_many_slow);
    if (share != "-") add_disk("share", share, share_backing, keys_many_slow);
    cases.erase(std::remove_if(cases.begin(), cases.end(), [](const case_desc& c) { return !picked(c.name); }),
                cases.end());
    struct row {
        std::string name;
        outcome before, after;
    };
    std::vector<row> rows;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const case_desc& cs = cases[c];
        say("\n  %s, %d keys:\n", cs.name.c_str(), cs.keys);
        row rw{cs.name, {}, {}};
        // The order of the two swapped from case to case, so that neither always comes first.
        std::vector<std::size_t> order{0, 1};
        if (c % 2) std::reverse(order.begin(), order.end());
        for (std::size_t i : order) {
            if (i >= peers.size()) continue;
            const std::string label = cs.name + ", " + peers[i].first;
            outcome o = run_case(x, peers[i].second, cs.photos > 100 ? small : master, cs.disk, cs.backing, own,
                                 cs.photos, cs.keys, label);
            print_outcome(peers[i].first.c_str(), o);
            (i == 0 ? rw.before : rw.after) = o;
        }
        rows.push_back(rw);
    }

    // first key / later keys median / later keys worst, for one build.
    auto figures = [](const outcome& o) {
        char b[64];
        if (o.keys.ms.empty())
            std::snprintf(b, sizeof b, "-");
        else
            std::snprintf(b, sizeof b, "%7.1f %7.1f %7.1f", o.first_ms, o.later.median(), o.later.worst());
        return std::string(b);
    };
    say("\nms: the first key, the later keys' median and worst (with the ping after the last key); aim: every "
        "key's median <= 16, worst <= 50\n");
    say("%-24s  %-23s  %-23s  %-11s  %s\n", "case", "before first/med/worst", "after first/med/worst", "aim",
        "in key order (before, after)");
    for (const row& rw : rows) {
        char order[64];
        if (rw.after.photos)
            std::snprintf(order, sizeof order, "%d/%d, %d/%d", rw.before.in_order, rw.before.photos,
                          rw.after.in_order, rw.after.photos);
        else
            std::snprintf(order, sizeof order, "%d/%d, -", rw.before.in_order, rw.before.photos);
        char aims[32];
        std::snprintf(aims, sizeof aims, "%s, %s", aim(rw.before), rw.after.keys.ms.empty() ? "-" : aim(rw.after));
        say("%-24s  %-23s  %-23s  %-11s  %s\n", rw.name.c_str(), figures(rw.before).c_str(),
            figures(rw.after).c_str(), aims, order);
    }
    bool all_in_order = true;
    for (const row& rw : rows) {
        all_in_order = all_in_order && rw.before.in_order == rw.before.photos &&
                       (peers.size() < 2 || rw.after.in_order == rw.after.photos);
    }
    say("every photo at its last key's rating: %s\n", all_in_order ? "yes" : "NO");
    return 0;
}
