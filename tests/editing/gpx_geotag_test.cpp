// The GPX geotagging dialog on tracks written as text and photos whose capture times exiftool
// set: shift proposals, the popover's fields, matching, OK, unreadable files and photos that
// leave the stack while the dialog is open.
#include "editing_fixture.h"

#include "catalog/catalog.h"
#include "editing/gpx_geotag.h"
#include "framework/thread_request.h"
#include "platform/hand_off.h"
#include "platform/file_dialogs.h"
#include "ui/edit_box.h"
#include "ui/message_box.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

using namespace editing_test;
using namespace stack_test;

namespace {

const char* const track_text =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n"
    "<trkpt lat=\"48.0\" lon=\"2.0\"><ele>100</ele><time>2024-05-01T10:00:00Z</time></trkpt>\n"
    "<trkpt lat=\"48.1\" lon=\"2.1\"><ele>110</ele><time>2024-05-01T10:10:00Z</time></trkpt>\n"
    "<trkpt lat=\"48.2\" lon=\"2.3\"><ele>130</ele><time>2024-05-01T10:20:00Z</time></trkpt>\n"
    "</trkseg></trk></gpx>\n";

// `n` points a second apart from 2024-05-01T09:00:00Z, written quickly.
std::string big_track(int n) {
    std::string text = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n";
    text.reserve(static_cast<std::size_t>(n) * 96 + 64);
    char line[128];
    for (int i = 0; i < n; ++i) {
        const int h = 9 + i / 3600 % 15, m = i / 60 % 60, sec = i % 60, day = 1 + i / (3600 * 15);
        const int len = std::snprintf(line, sizeof line,
                                      "<trkpt lat=\"%.6f\" lon=\"2.0\">"
                                      "<time>2024-05-%02dT%02d:%02d:%02dZ</time></trkpt>\n",
                                      48.0 + i * 1e-6, day, h, m, sec);
        text.append(line, static_cast<std::size_t>(len));
    }
    return text + "</trkseg></trk></gpx>\n";
}

std::string gps_of(const std::string& path) {
    std::string out;
    const std::string command = "/usr/bin/exiftool -q -n -f -p '${GPSLatitude}|${GPSLongitude}|${GPSAltitude}' '" +
                                path + "' 2>/dev/null";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class gpx_geotag_test : public editing_test_base {
protected:
    void SetUp() override {
        editing_test_base::SetUp();
        if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
        // Capture times are local, track times UTC: the tests run in UTC so that they agree.
        const char* tz = std::getenv("TZ");
        saved_tz = tz ? tz : "";
        had_tz = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // inside the track, 3 hours before, 1 d 1 h 1 min 1 s after its first point, inside.
        const std::vector<std::pair<std::string, std::string>> photos = {
            {"in.jpg", "2024:05:01 10:05:00"},
            {"before.jpg", "2024:05:01 07:00:00"},
            {"after.jpg", "2024:05:02 11:01:01"},
            {"later.jpg", "2024:05:01 10:15:00"},
        };
        std::vector<std::string> args = {"-q", "-overwrite_original"};
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (i > 0) args.insert(args.end(), {"-execute", "-q", "-overwrite_original"});
            args.push_back("-DateTimeOriginal=" + photos[i].second);
            args.push_back(dir.jpeg(photos[i].first));
        }
        ASSERT_TRUE(exiftool_run(args));
        gpx = dir.file("track.gpx", track_text);
        stack = c.new_stack("photos");
        c.add_stack(stack);
        kiv::open_option_list files;
        for (const auto& p : photos) files.push_back(file_option(dir.path(p.first)));
        stack->add_photos(files, true);
        c.set_current_stack(stack);
        view.catalog = &c;
        kiv::show_gps_merge_stack_view(view, v.root_layer(), skin);
    }
    void TearDown() override {
        kiv::editbox::end_current_edit();
        view.teardown();
        kiv::thread_request::wait_for_workers(std::chrono::seconds(120));
        deliver_until([this] { return kiv::thread_request::running_workers() == 0 && manager.count() == 0; });
        if (had_tz)
            ::setenv("TZ", saved_tz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        editing_test_base::TearDown();
    }
    void show_with(const std::vector<std::string>& names) {
        for (kiv::stack_item_desc* e : stack->photos)
            e->selected = std::find(names.begin(), names.end(), e->name) != names.end();
        view.visible.set(false);
        view.show_centered(false);
    }
    std::vector<std::string> shift_fields() {
        std::vector<std::string> f;
        for (int i = 1; i < 5; ++i) f.push_back(view.advanced.fields[i].text());
        return f;
    }
    void answer_message() {
        backend.loop_script.push_back([this] {
            kiv::message_view* box = kiv::shown_message_view();
            ASSERT_NE(box, nullptr);
            const rect r = box->button1.window_rect();
            backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
        });
    }

    // The interface thread's work while a reading runs: hand-offs delivered until `done`.
    template <class Done>
    int deliver_until(Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int rounds = 0;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
            ++rounds;
        }
        return rounds;
    }
    int deliver_until_read() {
        return deliver_until([this] { return !view.reading(); });
    }

    kiv::thread_request_manger manager;
    kiv::glib_hand_off channel;
    photo_folder dir;
    std::string gpx, saved_tz;
    bool had_tz = false;
    kiv::catalog c;
    kiv::stack_desc* stack = nullptr;
    kiv::gps_merge_stack_view view;
};

TEST_F(gpx_geotag_test, a_shift_is_proposed_from_the_first_photo_and_the_track) {
    struct row {
        const char* photo;
        std::vector<std::string> shift;
    } rows[] = {
        {"in.jpg", {"0", "0", "0", "0"}},
        {"before.jpg", {"0", "3", "0", "0"}},
        {"after.jpg", {"-1", "-1", "-1", "-1"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.photo);
        show_with({r.photo});
        EXPECT_EQ(view.coordinates.name.value, "!") << "nothing matched in this showing yet";
        ASSERT_TRUE(view.load_track_file(gpx));
        EXPECT_EQ(shift_fields(), r.shift);
        EXPECT_EQ(view.advanced.info_values[4].name.value, "(3)");
        EXPECT_EQ(view.advanced.info_values[2].name.value, "01/05/2024 10:00:00");
        EXPECT_EQ(view.advanced.info_values[3].name.value, "01/05/2024 10:20:00");
        if (std::string(r.photo) != "in.jpg") {
            EXPECT_EQ(view.advanced.info_values[5].name.value, view.advanced.info_values[2].name.value)
                << "the shifted first photo lands on the first location";
        }
        ASSERT_EQ(view.matches.size(), 1u);
        EXPECT_EQ(view.matches[0].matched, std::string(r.photo) == "in.jpg" ? 0 : 1)
            << "shifted onto the first point; inside, the next point is beyond a 1 second tolerance";
        // GPS Auto takes the first location time minus the first photo time, inside or not.
        view.advanced.on_gps_auto();
        EXPECT_EQ(shift_fields(), (std::string(r.photo) == "in.jpg" ? std::vector<std::string>{"0", "0", "-5", "0"}
                                                                     : r.shift));
    }
    EXPECT_EQ(view.path_line.name.value, gpx);
}

TEST_F(gpx_geotag_test, fields_are_read_as_the_matching_expects) {
    show_with({"in.jpg"});
    ASSERT_TRUE(view.load_track_file(gpx));
    struct row {
        const char* tolerance;
        int expected;
    } tolerances[] = {{"0", 1}, {"-5", 1}, {"abc", 1}, {"", 1}, {"600", 600}, {"99999999999", INT_MAX}};
    for (const row& r : tolerances) {
        view.advanced.fields[0].set_text(r.tolerance);
        EXPECT_EQ(view.advanced.tolerance(), r.expected) << r.tolerance;
    }
    view.advanced.fields[0].set_text("1");
    const kiv::time_value taken = view.matches[0].time;

    struct shift_row {
        const char* days;
        const char* hours;
        kiv::time_value expected;  // the record's shifted time
        const char* shown;         // the popover's shifted first photo time
    } shifts[] = {
        {"0", "2.5", taken + 2 * 3600, "01/05/2024 12:35:00"},
        {"30000", "0", taken + 30000LL * 86400, nullptr},
        {"99999999999", "0", taken + 99999999999LL * 86400, ""},
        {"99999999999999999999", "0", kiv::no_time, nullptr},
        {"-30000", "0", kiv::no_time, nullptr},
    };
    for (const shift_row& s : shifts) {
        SCOPED_TRACE(s.days);
        view.advanced.fields[1].set_text(s.days);
        view.advanced.fields[2].set_text(s.hours);
        view.advanced.fields[3].set_text("0");
        view.advanced.fields[4].set_text("0");
        view.advanced.show_photo_times();
        view.match_photos();
        ASSERT_EQ(view.matches.size(), 1u);
        EXPECT_EQ(view.matches[0].time, s.expected);
        EXPECT_EQ(view.matches[0].matched, 0) << "tolerance 1 second: no point near";
        if (s.shown) {
            EXPECT_EQ(view.advanced.info_values[5].name.value, s.shown);
        }
        EXPECT_FALSE(view.save.interactive.value) << "an unmatched photo's box is disabled";
        EXPECT_FALSE(view.save.checked.value);
    }
}

TEST_F(gpx_geotag_test, ok_writes_the_interpolated_positions_of_the_checked_photos) {
    show_with({"in.jpg", "later.jpg", "before.jpg"});
    ASSERT_TRUE(view.load_track_file(gpx));
    // in.jpg is the first photo and inside: no shift; a tolerance reaching the next point.
    EXPECT_EQ(shift_fields(), (std::vector<std::string>{"0", "0", "0", "0"}));
    view.advanced.fields[0].set_text("600");
    view.match_photos();
    ASSERT_EQ(view.matches.size(), 3u);
    EXPECT_EQ(view.matches[0].matched, 1);
    EXPECT_EQ(view.matches[1].matched, 0) << "before.jpg: 3 hours before the track";
    EXPECT_EQ(view.matches[2].matched, 1);
    EXPECT_NE(view.coordinates.name.value.find("E  105.00"), std::string::npos) << view.coordinates.name.value;
    EXPECT_NEAR(view.map.lat.value(), 48.05, 1e-9);
    EXPECT_TRUE(view.save.interactive.value);
    // The second photo's box unchecked: its file stays as it is.
    view.strip.cover_index.set(2);
    EXPECT_NEAR(view.map.lat.value(), 48.15, 1e-9);
    view.save.checked.set(false);
    view.on_save_toggled();
    const std::string later_before = dir.content("later.jpg"), before_before = dir.content("before.jpg");
    view.on_ok();
    EXPECT_FALSE(view.visible.value);
    EXPECT_EQ(view.last_message, "");
    EXPECT_EQ(gps_of(dir.path("in.jpg")), "48.05|2.05|105");
    EXPECT_EQ(dir.content("later.jpg"), later_before);
    EXPECT_EQ(dir.content("before.jpg"), before_before);

    // Shown again with another selection: the track and its path stay, nothing old is written.
    show_with({"later.jpg"});
    EXPECT_EQ(view.track.points.size(), 3u);
    EXPECT_EQ(view.path_line.name.value, gpx);
    EXPECT_TRUE(view.matches.empty());
    EXPECT_EQ(view.own_stack.photos.size(), 1u);
    view.match_photos();
    view.on_ok();
    const std::string later = gps_of(dir.path("later.jpg"));
    EXPECT_EQ(later, "48.15|2.2|120") << "halfway between the second and third points";
}

TEST_F(gpx_geotag_test, unreadable_or_empty_tracks_change_nothing) {
    show_with({"before.jpg"});
    ASSERT_TRUE(view.load_track_file(gpx));
    const std::vector<std::string> fields = shift_fields();
    const std::string not_xml = dir.file("bad.gpx", "this is not XML");
    const std::string truncated = dir.file("cut.gpx", std::string(track_text).substr(0, 150));
    const std::string folder = dir.folder("folder.gpx");
    for (const std::string& path : {not_xml, truncated, folder, dir.path("missing.gpx")}) {
        SCOPED_TRACE(path);
        answer_message();
        EXPECT_FALSE(view.load_track_file(path));
        EXPECT_NE(view.last_message.find(path), std::string::npos) << view.last_message;
        EXPECT_TRUE(backend.loop_script.empty());
        EXPECT_TRUE(view.visible.value);
        EXPECT_EQ(view.track.points.size(), 3u);
        EXPECT_EQ(view.path_line.name.value, gpx);
        EXPECT_EQ(view.matches.size(), 1u);
        EXPECT_EQ(shift_fields(), fields);
    }
    // A readable file without a valid point says so, and changes nothing either: no proposal, the
    // track and the matches stay.
    const std::string empty = dir.file("empty.gpx", "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk/></gpx>");
    const std::string invalid = dir.file("invalid.gpx",
                                         "<gpx><trk><trkseg>"
                                         "<trkpt lat=\"91\" lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt>"
                                         "<trkpt lat=\"48\" lon=\"2\"><time>2024-02-30T10:00:00Z</time></trkpt>"
                                         "<trkpt lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt>"
                                         "</trkseg></trk></gpx>");
    view.advanced.fields[1].set_text("7");
    const struct {
        std::string path, message;
    } rows[] = {
        {empty, "The GPS file \"" + empty + "\" holds no track point."},
        {invalid, "None of the 3 track points of the GPS file \"" + invalid + "\" has a valid position and time."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        answer_message();
        EXPECT_FALSE(view.load_track_file(r.path));
        EXPECT_EQ(view.last_message, r.message);
        EXPECT_TRUE(backend.loop_script.empty());
        EXPECT_EQ(view.track.points.size(), 3u);
        EXPECT_EQ(view.path_line.name.value, gpx);
        EXPECT_EQ(view.advanced.fields[1].text(), "7");
        EXPECT_EQ(view.matches.size(), 1u);
        // The same read behind the progress box.
        view.last_message.clear();
        backend.loop_script.push_back([this] { deliver_until_read(); });
        answer_message();
        view.read_track_in_background(r.path);
        deliver_until_read();
        EXPECT_EQ(view.last_message, r.message);
        EXPECT_EQ(view.track.points.size(), 3u);
    }
}

// The map shows a cross only where a photo was placed: none for a photo without a position (no
// track yet, or a reading cancelled), never one at 0 N 0 E.
TEST_F(gpx_geotag_test, no_cross_on_the_map_without_a_position) {
    // Whether the last draw put a cross on the rendered picture.
    auto cross_shown = [this] {
        const kiv::layer* picture = view.map.picture();
        const auto c = view.map.cross();
        return picture && c.x >= 0 && c.y >= 0 && c.x < picture->buffer_width && c.y < picture->buffer_height;
    };
    show_with({"in.jpg"});
    view.match_photos();
    ASSERT_EQ(view.matches.size(), 1u);
    EXPECT_EQ(view.matches[0].matched, 0);
    EXPECT_FALSE(cross_shown());
    EXPECT_EQ(view.coordinates.name.value, "!");
    view.advanced.fields[0].set_text("600");
    ASSERT_TRUE(view.load_track_file(gpx));
    ASSERT_EQ(view.matches[0].matched, 1);
    EXPECT_TRUE(cross_shown()) << "the photo placed on the track";
    // Shifted off the track: the cross goes.
    view.advanced.fields[1].set_text("30");
    view.match_photos();
    EXPECT_EQ(view.matches[0].matched, 0);
    EXPECT_FALSE(cross_shown());
}

// Notes the progress the reading reports on its worker and, when asked, cancels as soon as the
// reading is under way, as Yes in the box does.
struct progress_watch {
    kiv::gpx_read_request* request = nullptr;
    bool cancel_midway = false;
    std::vector<float> seen;
    void on_progress() {
        const float v = request->progress.value;
        seen.push_back(v);
        if (cancel_midway && v > 0 && v < 100) request->cancel();
    }
};

// A track of many pieces: the bar moves with the bytes read, and a cancel stops the reading
// before the next piece, leaving no track (the worker is run here, on the test's thread, so
// that nothing depends on timing).
TEST_F(gpx_geotag_test, the_reading_moves_the_bar_and_stops_on_cancel) {
    const int n = 20000;  // about 1.6 MB: some 25 pieces
    const std::string big = dir.file("big.gpx", big_track(n));
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        kiv::gpx_read_request r;
        r.path = big;
        progress_watch watch;
        watch.request = &r;
        watch.cancel_midway = cancel;
        r.progress.after_change.add(kiv::funct<progress_watch>(&watch, &progress_watch::on_progress));
        std::unique_ptr<kiv::thread_reponse> response(r.execute());
        r.progress.after_change.clear();
        const std::set<float> distinct(watch.seen.begin(), watch.seen.end());
        if (!cancel) {
            EXPECT_TRUE(r.read);
            EXPECT_EQ(r.track.points.size(), static_cast<std::size_t>(n));
            EXPECT_GT(distinct.size(), 10u) << "the bar moves while the file is read";
            EXPECT_TRUE(std::is_sorted(watch.seen.begin(), watch.seen.end()));
        } else {
            EXPECT_FALSE(r.read);
            EXPECT_TRUE(r.track.points.empty()) << "the reading went on after the cancel";
            ASSERT_FALSE(watch.seen.empty());
            EXPECT_LT(std::count_if(watch.seen.begin(), watch.seen.end(), [](float v) { return v > 0 && v < 100; }), 3)
                << "pieces were read after the cancel";
        }
    }
}

TEST_F(gpx_geotag_test, browse_chooses_a_gpx_file_and_removed_photos_are_not_written) {
    kiv::scripted_file_dialogs dialogs;
    kiv::set_file_dialog_backend(&dialogs);
    show_with({"in.jpg", "later.jpg"});
    dialogs.answer(gpx);
    backend.loop_script.push_back([this] { deliver_until_read(); });
    view.load_track();
    EXPECT_FALSE(view.reading());
    kiv::set_file_dialog_backend(nullptr);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    ASSERT_FALSE(dialogs.requests[0].filters.empty());
    EXPECT_EQ(kiv::case_blind_pattern(dialogs.requests[0].filters[0].pattern), "*.[gG][pP][xX]")
        << "the desktop's dialog matches it in either case";
    view.advanced.fields[0].set_text("600");
    view.match_photos();
    ASSERT_EQ(view.matches.size(), 2u);
    const std::string before = dir.content("in.jpg");
    // in.jpg leaves the stack (its entry freed) while the dialog is open.
    stack->remove_photos({file_option(dir.path("in.jpg"))});
    view.strip.redraw();
    view.on_ok();
    EXPECT_EQ(dir.content("in.jpg"), before);
    EXPECT_EQ(gps_of(dir.path("later.jpg")), "48.15|2.2|120");
}

TEST_F(gpx_geotag_test, a_large_track_is_read_behind_the_progress_box_and_can_be_cancelled) {
    show_with({"in.jpg"});
    // Large enough to span days of one-second points; a larger file only makes the sanitized
    // build's parse longer, both readings included.
    const int n = 50000;
    const std::string big = dir.file("big.gpx", big_track(n));
    bool shown = false;
    std::size_t points_meanwhile = 1;
    auto note_box = [&] {
        shown = view.reading() && view.reading_box.visible.value;
        points_meanwhile = view.track.points.size();
    };

    // Yes in the box while the worker reads: no track, no path, no message.
    backend.loop_script.push_back([&] {
        note_box();
        const rect r = view.reading_box.button1.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    });
    view.read_track_in_background(big);
    EXPECT_TRUE(backend.loop_script.empty());
    EXPECT_TRUE(shown);
    EXPECT_EQ(points_meanwhile, 0u) << "the file is not read on the interface thread";
    EXPECT_FALSE(view.reading_box.visible.value);
    deliver_until_read();
    EXPECT_FALSE(view.reading());
    EXPECT_TRUE(view.track.points.empty());
    EXPECT_EQ(view.path_line.name.value, "");
    EXPECT_EQ(view.last_message, "");

    // To the end: the interface thread delivers hand-offs while the worker reads, and the track
    // arrives through one of them.
    int rounds = 0;
    backend.loop_script.push_back([&] {
        note_box();
        rounds = deliver_until_read();
    });
    view.read_track_in_background(big);
    EXPECT_TRUE(shown);
    EXPECT_EQ(points_meanwhile, 0u);
    EXPECT_GT(rounds, 0);
    EXPECT_FALSE(view.reading());
    EXPECT_FALSE(view.reading_box.visible.value);
    EXPECT_EQ(view.track.points.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(view.path_line.name.value, big);
    EXPECT_EQ(view.advanced.info_values[4].name.value, "(" + std::to_string(n) + ")");
    EXPECT_EQ(view.last_message, "");

    // A file that can't be read is named in a message once its reading ends; the track stays.
    const std::string missing = dir.path("missing.gpx");
    backend.loop_script.push_back([this] { deliver_until_read(); });
    answer_message();
    view.read_track_in_background(missing);
    deliver_until_read();
    EXPECT_NE(view.last_message.find(missing), std::string::npos) << view.last_message;
    EXPECT_EQ(view.track.points.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(view.path_line.name.value, big);
}

}  // namespace
