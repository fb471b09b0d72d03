// The map view on a table of positions in both modes, pointer enter and leave, a globe that
// failed to load, the web map address in any locale, and a press opening it through GIO for
// real in a process of its own.
#include "views/map_view.h"
#include "editing_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

using namespace editing_test;

namespace {

constexpr colour red{255, 0, 0, 255};

std::pair<int, int> xy(point p) { return {p.x, p.y}; }

class map_view_test : public editing_test_base {
protected:
    // The map at (10, 10) of the window, 300 x 150 (its picture: 300 x 150 for a 2:1 globe).
    void make(kiv::map_view& map, const std::string& skin_folder) {
        map.create(v.root_layer(), 10, 10, 300, 150, "map", true, skin_folder);
        // Decoding the detail globe once for the whole suite keeps it quick.
        if (skin_folder != skin || held_fit) return;
        held_fit = map.fit_picture;
        map.zoom.set(true);
        map.draw_position();
        held_detail = map.detail_picture;
        map.zoom.set(false);
    }
    static void TearDownTestSuite() { held_fit.reset(), held_detail.reset(); }
    static inline std::shared_ptr<layer> held_fit, held_detail;
    static bool row_red(layer& p, int y) {
        for (int x = 0; x < p.buffer_width; ++x)
            if (px(p, x, y) != red) return false;
        return true;
    }
    static bool column_red(layer& p, int x) {
        for (int y = 0; y < p.buffer_height; ++y)
            if (px(p, x, y) != red) return false;
        return true;
    }
    static int red_rows(layer& p) {
        int n = 0;
        for (int y = 0; y < p.buffer_height; ++y) n += row_red(p, y);
        return n;
    }
    static int red_columns(layer& p) {
        int n = 0;
        for (int x = 0; x < p.buffer_width; ++x) n += column_red(p, x);
        return n;
    }
};

TEST_F(map_view_test, fit_mode_puts_the_cross_where_the_position_is) {
    kiv::map_view map;
    make(map, skin);
    ASSERT_EQ(map.fit_picture->frame.width, 1024);
    ASSERT_EQ(map.fit_picture->frame.height, 512);
    // The picture is 300 x 150: centre (150, 75), 150/180 px a degree across, 75/90 down. (Points
    // that land exactly on a pixel edge are left out: the truncation of the float steps then
    // depends on how the compiler orders the arithmetic.)
    struct {
        double lat, lon;
        int x, y;  // -1: that line falls outside the picture
    } cases[] = {
        {0, 0, 150, 75},     {90, 0, 150, 0},       {0, -180, 0, 75},      {-45.1, 90.1, 225, 112},
        {48.858222, 2.2945, 151, 34},               {-95, 0, 150, 154},    {0, 185, 304, 75},
        {95, -200, -16, -4},
    };
    for (const auto& k : cases) {
        map.lat.set_decimal(k.lat);
        map.lon.set_decimal(k.lon);
        map.draw_position();
        layer* p = map.picture();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->buffer_width, 300);
        ASSERT_EQ(p->buffer_height, 150);
        const bool row_inside = k.y >= 0 && k.y < 150, column_inside = k.x >= 0 && k.x < 300;
        EXPECT_EQ(map.cross().x, k.x) << k.lat << "," << k.lon;
        EXPECT_EQ(map.cross().y, k.y) << k.lat << "," << k.lon;
        EXPECT_EQ(red_rows(*p), row_inside ? 1 : 0) << k.lat << "," << k.lon;
        EXPECT_EQ(red_columns(*p), column_inside ? 1 : 0) << k.lat << "," << k.lon;
        if (row_inside) {
            EXPECT_TRUE(row_red(*p, k.y));
        }
        if (column_inside) {
            EXPECT_TRUE(column_red(*p, k.x));
        }
        EXPECT_FALSE(map.pin.visible.value);
    }
}

TEST_F(map_view_test, zoom_mode_centres_the_cross_and_shows_the_pin_over_the_detail_globe) {
    kiv::map_view map;
    make(map, skin);
    struct {
        double lat, lon;
    } cases[] = {{0, 0}, {90, -180}, {48.858222, 2.2945}, {-33.86, 151.21}};
    for (const auto& k : cases) {
        map.lat.set_decimal(k.lat);
        map.lon.set_decimal(k.lon);
        map.zoom.set(true);
        map.draw_position();
        ASSERT_EQ(map.detail_picture->frame.width, 4096);
        layer* p = map.picture();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(xy(map.cross()), xy(point{150, 75}));
        EXPECT_TRUE(row_red(*p, 75));
        EXPECT_TRUE(column_red(*p, 150));
        EXPECT_TRUE(map.pin.visible.value);
        EXPECT_EQ(map.pin.frame.x, (300 - 77) / 2);
        EXPECT_EQ(map.pin.frame.y, (150 - 77) / 2);
        // One to one: the pixel beside the cross is the detail globe's pixel at the position.
        const int gx = int(2048 + k.lon * float(2048 / 180.0)) + 1;
        const int gy = int(1024 - k.lat * float(1024 / 90.0)) + 1;
        if (gx < 4096 && gy < 2048) {
            EXPECT_EQ(px(*p, 151, 76), px(*map.detail_picture, gx, gy)) << k.lat;
        }
    }
}

// No position (the geotag dialog's photo without a track point): no cross and no pin, also
// zoomed in under the pointer, where a cross would otherwise mark the middle of an empty picture.
TEST_F(map_view_test, no_position_draws_no_cross_in_either_mode) {
    kiv::map_view map;
    make(map, skin);
    for (bool zoom : {false, true}) {
        SCOPED_TRACE(zoom ? "zoomed" : "fit");
        map.lat.set_decimal(std::nan(""));
        map.lon.set_decimal(std::nan(""));
        map.zoom.set(zoom);
        map.draw_position();
        layer* p = map.picture();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(xy(map.cross()), xy(point{-1, -1}));
        EXPECT_EQ(red_rows(*p), 0);
        EXPECT_EQ(red_columns(*p), 0);
        EXPECT_FALSE(map.pin.visible.value);
    }
}

TEST_F(map_view_test, pointer_enter_zooms_and_leave_fits) {
    kiv::map_view map;
    make(map, skin);
    map.lat.set_decimal(10);
    map.lon.set_decimal(20);
    map.draw_position();
    backend.move_to(v, 100, 60);
    EXPECT_TRUE(map.zoom.value);
    EXPECT_TRUE(map.pin.visible.value);
    EXPECT_EQ(xy(map.cross()), xy(point{150, 75}));
    // On screen: the cross runs through the middle of the view.
    const colour shown = backend.screen_pixel(v, 10 + 150, 12);
    EXPECT_TRUE(shown.r >= 254 && shown.g <= 1 && shown.b <= 1) << int(shown.r) << "," << int(shown.g);
    backend.move_to(v, 600, 400);
    EXPECT_FALSE(map.zoom.value);
    EXPECT_FALSE(map.pin.visible.value);
    EXPECT_EQ(xy(map.cross()), xy(point{150 + 16, 75 - 9}));
}

TEST_F(map_view_test, globes_that_failed_to_load_leave_the_background) {
    temp_folder empty;
    for (bool zoom : {false, true}) {
        kiv::map_view map;
        make(map, empty.path("no skin"));
        EXPECT_EQ(map.fit_picture->frame.width, 0);
        map.lat.set_decimal(45);
        map.lon.set_decimal(45);
        map.zoom.set(zoom);
        map.draw_position();
        EXPECT_EQ(map.picture(), nullptr);
        EXPECT_EQ(xy(map.cross()), xy(point{-1, -1}));
        EXPECT_FALSE(map.pin.visible.value);
        map.present();
        const colour shown = backend.screen_pixel(v, 10 + 150, 10 + 75);
        EXPECT_TRUE(std::abs(shown.r - 60) <= 1 && shown.r == shown.g && shown.g == shown.b) << int(shown.r);
        map.teardown();
    }
}

TEST_F(map_view_test, views_share_one_decoded_globe) {
    kiv::map_view a, b;
    make(a, skin);
    b.create(v.root_layer(), 10, 200, 200, 100, "b", true, skin);
    EXPECT_EQ(a.fit_picture.get(), b.fit_picture.get());
    EXPECT_EQ(b.detail_picture, nullptr) << "read at the first zoom";
    for (kiv::map_view* m : {&a, &b}) {
        m->zoom.set(true);
        m->draw_position();
    }
    ASSERT_NE(a.detail_picture, nullptr);
    EXPECT_EQ(a.detail_picture.get(), b.detail_picture.get());
}

// Each photo shown in the metadata panel updates its GPS section: the globe is rendered only
// when it is shown and its position changed, yet always shows the photo's own position.
TEST_F(map_view_test, the_gps_section_renders_the_globe_only_for_a_position_it_does_not_show_yet) {
    kiv::gps_view gps;
    gps.create(v.root_layer(), 10, 10, 300, 200, "gps", true, skin);
    auto at = [](const char* lat, const char* lon) {
        return meta::tag_list{meta::tag("xmp", "exif:GPSLatitude", lat, "", ""),
                              meta::tag("xmp", "exif:GPSLongitude", lon, "", "")};
    };
    const meta::tag_list none{meta::tag("exif", "Model", "camera", "", "")};
    const meta::tag_list paris = at("48,51.4N", "2,21.1E"), tokyo = at("35,41.0N", "139,41.5E");
    struct step {
        const meta::tag_list* tags;
        bool shown;
        int draws;
    };
    const step steps[] = {{&none, false, 0}, {&paris, true, 1},  {&paris, true, 1}, {&none, false, 1},
                          {&paris, true, 1}, {&tokyo, true, 2},  {&paris, true, 3}};
    std::map<const meta::tag_list*, std::pair<int, int>> crosses;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        gps.tags = steps[i].tags;
        gps.update();
        EXPECT_EQ(gps.map.visible.value, steps[i].shown) << "step " << i;
        EXPECT_EQ(gps.map.draw_count(), steps[i].draws) << "step " << i;
        if (!steps[i].shown) continue;
        EXPECT_TRUE(gps.map.shows_position()) << "step " << i;
        auto [it, first] = crosses.emplace(steps[i].tags, xy(gps.map.cross()));
        if (!first) {
            EXPECT_EQ(it->second, xy(gps.map.cross())) << "step " << i;
        }
    }
    EXPECT_NE(crosses[&paris], crosses[&tokyo]);
    // A change of mode is a new picture too.
    gps.map.zoom.set(true);
    EXPECT_FALSE(gps.map.shows_position());
    gps.update();
    EXPECT_EQ(gps.map.draw_count(), 4);
    gps.teardown();
}

TEST(web_map_address, fixed_ten_decimals_and_only_web_bases_whatever_the_locale) {
    const char* tail = "&spn=0.05,0.05&t=h&om=1&hl=en";
    struct {
        const char* base;
        double lat, lon;
        std::string expected;
    } cases[] = {
        {"https://maps.example.org/maps", 48.858222, 2.2945,
         std::string("https://maps.example.org/maps?q=48.8582220000,2.2945000000") + tail},
        {"http://m.example/", -33.8568, -151.2153, std::string("http://m.example/?q=-33.8568000000,-151.2153000000") + tail},
        {"HTTPS://M.EXAMPLE", 0, 0, std::string("HTTPS://M.EXAMPLE?q=0.0000000000,0.0000000000") + tail},
        {"", 1, 1, ""},
        {"file:///etc/passwd", 1, 1, ""},
        {"/usr/bin/xterm", 1, 1, ""},
        {"javascript:alert(1)", 1, 1, ""},
        {"https://a.example/\nx", 1, 1, ""},
        {" https://a.example/", 1, 1, ""},
    };
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) {
            ADD_FAILURE() << "locale " << locale << " missing (tools/install-deps.sh generates it)";
            continue;
        }
        for (const auto& k : cases) EXPECT_EQ(kiv::web_map_address(k.base, k.lat, k.lon), k.expected) << locale;
    }
    std::setlocale(LC_ALL, "C");
}

// ---- The press, through GIO, in a process of its own -------------------------------------------

struct probe_result {
    int status = -1;
    std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A user of its own whose default handler of web addresses, folders and shell scripts is a
// script that records each address it is started with, one line per start. No session bus, no
// display: nothing of the machine's desktop takes part.
class handler_desktop {
public:
    handler_desktop() {
        for (const char* d : {"home/.local/share/applications", "home/.config", "share", "run", "handler", "folder"})
            std::filesystem::create_directories(t.path(d));
        ::chmod(t.path("run").c_str(), 0700);
        write("handler/record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/log\"\n");
        ::chmod(t.path("handler/record.sh").c_str(), 0755);
        write("home/.local/share/applications/tamor-record.desktop",
              "[Desktop Entry]\nType=Application\nName=Record\nExec=\"" + t.path("handler/record.sh") +
                  "\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;"
                  "application/x-shellscript;\n");
        write("home/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=tamor-record.desktop\n"
              "x-scheme-handler/http=tamor-record.desktop\ninode/directory=tamor-record.desktop\n"
              "application/x-shellscript=tamor-record.desktop\n");
    }
    void write(const std::string& rel, const std::string& text) { std::ofstream(t.path(rel)) << text; }

    probe_result press(const std::string& control, const std::vector<std::string>& presses) {
        std::map<std::string, std::optional<std::string>> env = {
            {"HOME", t.path("home")},
            {"XDG_DATA_HOME", t.path("home/.local/share")},
            {"XDG_CONFIG_HOME", t.path("home/.config")},
            {"XDG_DATA_DIRS", t.path("share")},
            {"XDG_RUNTIME_DIR", t.path("run")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + t.path("run/no-bus")},
            {"GIO_USE_VFS", "local"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
        };
        std::vector<std::string> texts;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) texts.push_back(entry);
        }
        for (const auto& [k, value] : env)
            if (value) texts.push_back(k + "=" + *value);
        std::vector<std::string> args = {TAMOR_WEB_MAP_PROBE, TAMOR_SKIN_DIR, "48.858222", "2.2945", control};
        args.insert(args.end(), presses.begin(), presses.end());
        std::vector<char*> envp, argv;
        for (auto& s : texts) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        const std::string out = t.path("probe.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        probe_result r;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.lines = lines_of(out);
        return r;
    }

    // The handler runs on its own: wait (polling, bounded) until it has recorded `count` starts,
    // in the order they finished.
    std::vector<std::string> recorded(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::vector<std::string> got = lines_of(t.path("handler/log"));
            if (got.size() >= count || std::chrono::steady_clock::now() > deadline) {
                std::sort(got.begin(), got.end());
                return got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    temp_folder t;
};

// Entering the map zooms in; each press switches the zoom and opens the address (or nothing).
TEST(map_view_press, opens_the_web_map_through_the_default_handler_and_nothing_else) {
    handler_desktop d;
    const std::string expected =
        "https://maps.example.org/maps?q=48.8582220000,2.2945000000&spn=0.05,0.05&t=h&om=1&hl=en";
    const std::string script = d.t.path("folder/run.sh");
    d.write("folder/run.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    const std::string control = "https://control.example/";
    const probe_result r = d.press(control, {
                                                "C=https://maps.example.org/maps",
                                                "de_DE.UTF-8=https://maps.example.org/maps",
                                                "C=",
                                                "C=file://" + d.t.path("folder"),
                                                "C=" + d.t.path("folder"),
                                                "de_DE.UTF-8=" + script,
                                            });
    ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines[0]);
    const std::vector<std::string> printed = {
        "zoom=1->0 address=" + expected, "zoom=0->1 address=" + expected, "zoom=1->0 address=",
        "zoom=0->1 address=",            "zoom=1->0 address=",            "zoom=0->1 address=",
    };
    EXPECT_EQ(r.lines, printed);
    // The two web presses and the control are the only starts the handler saw.
    std::vector<std::string> starts = {control, expected, expected};
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(d.recorded(3), starts);
}

}  // namespace
