// The metadata fields' OK and the three geotagging routes (a typed position, a GPX track, the
// position of another photo) while another process is in the middle of writing the photo: the
// route hands the window back at once, the window shows what the file holds while the write
// waits, and the write lands once the other process lets go, or is refused with the reason when
// the hold outlasts the wait's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/dialogs.h"
#include "editing/iptc_layout.h"
#include "framework/swap_record.h"
#include "framework/write_queue.h"
#include "held_photos.h"
#include "meta/gps.h"
#include "meta/writer.h"
#include "photo_fixture.h"

namespace {

using namespace photo_test;

const char* const headline = "Written while another waited";

// The headline the tags hold, or "".
std::string headline_in(const meta::tag_list& tags) {
    for (const meta::tag& t : tags)
        if (t.value == headline) return t.value;
    return "";
}

// The position the tags hold, "latitude longitude", or "".
std::string position_in(const meta::tag_list& tags) {
    kiv::latitude la;
    kiv::longitude lo;
    if (!meta::read_latitude(tags, la) || !meta::read_longitude(tags, lo)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f %.4f", la.value(), lo.value());
    return text;
}

class waiting_writes : public app_with_photos {
protected:
    // Asked for as from the menu; the writes it asks for are not waited for.
    void ask(int id) {
        kiv::post_menu_command(-1, id);
        backend.deliver_posted();
    }
    // The work the interface thread has at hand now, without waiting for more.
    void idle() {
        hand_off->deliver_until(std::chrono::steady_clock::now());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    struct route {
        const char* name;
        std::function<void(waiting_writes&, const std::string& target)> ask;
        std::function<std::string(const meta::tag_list&)> value;  // what the route writes, as read
        const char* written;
        bool own_box;     // tells through a message box of its own rather than the application's
        bool named_by_path;  // its box names a photo by its path rather than its name
    };
    std::vector<route> routes() {
        return {
            {"fields",
             [](waiting_writes& t, const std::string&) {
                 t.ask(134);
                 kiv::metadata_popover& p = t.app->dialogs->quick_iptc;
                 ASSERT_TRUE(p.visible.value);
                 const meta::tag row = kiv::iptc_layout::field_of_key("meta_iptc_content_headline");
                 kiv::metadata_popover_item* item = p.find_item(row.group, row.name);
                 ASSERT_NE(item, nullptr);
                 item->edit.set_text(headline);
                 item->apply.checked.set(true);
                 p.apply();
             },
             headline_in, headline, false, false},
            {"typed position",
             [](waiting_writes& t, const std::string&) {
                 t.ask(138);
                 kiv::gps_add_coordinate_view& g = t.app->dialogs->coordinate_geotag;
                 ASSERT_TRUE(g.visible.value);
                 kiv::latitude la;
                 kiv::longitude lo;
                 la.set_decimal(48.5);
                 lo.set_decimal(2.25);
                 g.show_position(la, lo);
                 g.on_ok();
             },
             position_in, "48.5000 2.2500", false, false},
            {"GPX track",
             [](waiting_writes& t, const std::string&) {
                 const std::string track = t.path("track.gpx");
                 write_text(track,
                            "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n"
                            "<trkpt lat=\"48.0\" lon=\"2.0\"><ele>100</ele><time>2024-05-01T10:00:00Z</time></trkpt>\n"
                            "<trkpt lat=\"48.1\" lon=\"2.1\"><ele>110</ele><time>2024-05-01T10:10:00Z</time></trkpt>\n"
                            "</trkseg></trk></gpx>\n");
                 t.ask(136);
                 kiv::gps_merge_stack_view& g = t.app->dialogs->gpx_geotag;
                 ASSERT_TRUE(g.visible.value);
                 // The photo's time lies outside the track: the shift proposed puts it on the
                 // first point.
                 ASSERT_TRUE(g.load_track_file(track));
                 ASSERT_EQ(g.matches.size(), 1u);
                 ASSERT_EQ(g.matches[0].matched, 1);
                 g.on_ok();
             },
             position_in, "48.0000 2.0000", false, false},
            {"position of another photo",
             [](waiting_writes& t, const std::string&) {
                 const std::string source = t.photo("source.jpg");
                 kiv::latitude la;
                 kiv::longitude lo;
                 la.set_decimal(-10.5);
                 lo.set_decimal(20.75);
                 meta::tag_list tags;
                 meta::add_gps_tags(la, tags, lo, 0);
                 ASSERT_TRUE(meta::write_tags(source, tags));
                 t.app->ask_location_file = [source] { return source; };
                 t.ask(137);
             },
             position_in, "-10.5000 20.7500", false, false},
        };
    }

    // An album of one photo of the route, selected, with its metadata shown in the window.
    kiv::stack_item_desc* shown_photo_of(const route& r, std::string& target) {
        target = photo(std::string(r.name) + ".jpg");
        kiv::stack_desc& s = album({target}, {0}, r.name);
        kiv::stack_item_desc* e = s.photos[0];
        app->show_current_metadata();
        EXPECT_TRUE(pump_until([&] { return app->metadata_panel.photo == e && app->shown_tags(); }))
            << "the photo's metadata was never shown";
        return e;
    }
    std::string shown(const route& r) { return app->shown_tags() ? r.value(*app->shown_tags()) : "?"; }
    static std::string in_file(const route& r, const std::string& target) {
        meta::tag_list tags;
        meta::read_tags(target, tags);
        return r.value(tags);
    }
};

// Held while the route is asked for: it returns at once, the write waiting; the file and the
// window keep the file's old value; once the other process lets go the file takes the new one,
// nothing is told, and the window shows it.
TEST_F(waiting_writes, a_write_asked_while_another_process_writes_the_photo_lands_once_it_lets_go) {
    auto& a = start();
    for (const route& r : routes()) {
        SCOPED_TRACE(r.name);
        std::string target;
        shown_photo_of(r, target);
        if (HasFatalFailure()) return;
        ASSERT_EQ(shown(r), "");
        app_test::held_photos other({target});
        ASSERT_TRUE(other.holding());
        const std::string before = read_text(target);
        const std::size_t told = errors.size(), boxed = boxes.size();
        const auto asked = std::chrono::steady_clock::now();
        r.ask(*this, target);
        if (HasFatalFailure()) return;
        const double returned_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        std::printf("  %s: the route returned after %.0f ms, while the hold lasts\n", r.name, returned_ms);
        EXPECT_TRUE(a.writes.busy()) << "the route waited for the other process before it returned";
        ASSERT_TRUE(other.holding());
        idle();
        EXPECT_EQ(read_text(target), before);
        EXPECT_EQ(shown(r), "") << "the window shows a value the file does not hold";
        EXPECT_EQ(errors.size(), told) << errors.back();
        EXPECT_EQ(boxes.size(), boxed) << boxes.back();

        other.let_go();
        EXPECT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "the write never ended";
        EXPECT_EQ(errors.size(), told) << errors.back();
        EXPECT_EQ(boxes.size(), boxed) << boxes.back();
        EXPECT_EQ(in_file(r, target), r.written);
        EXPECT_TRUE(pump_until([&] { return shown(r) == r.written; })) << "the window shows " << shown(r);
    }
}

// Held past the wait's limit, made short here: the route still returns at once; at the limit the
// write is refused and told in the route's box with the photo and the reason, and the file and
// the window keep the old value.
TEST_F(waiting_writes, a_write_held_past_the_limit_is_told_with_the_reason) {
    auto& a = start();
    for (const route& r : routes()) {
        SCOPED_TRACE(r.name);
        std::string target;
        kiv::stack_item_desc* e = shown_photo_of(r, target);
        if (HasFatalFailure()) return;
        const std::string name = r.named_by_path ? target : e->name;
        kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        app_test::held_photos other({target});
        ASSERT_TRUE(other.holding());
        const std::string before = read_text(target);
        const std::size_t told = errors.size(), boxed = boxes.size();
        if (r.own_box) answer_next_box();
        r.ask(*this, target);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(a.writes.busy()) << "the route waited for the other process before it returned";
        EXPECT_EQ(errors.size(), told) << "told before the limit: " << errors.back();
        EXPECT_EQ(boxes.size(), boxed) << "told before the limit: " << boxes.back();

        EXPECT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "the write never ended";
        const std::vector<std::string>& said = r.own_box ? boxes : errors;
        ASSERT_EQ(said.size(), (r.own_box ? boxed : told) + 1) << "no box";
        EXPECT_TRUE(said.back().starts_with("1 photo could not be written:\n" + name + ": ")) << said.back();
        EXPECT_NE(said.back().find("is being written by another process"), std::string::npos) << said.back();
        other.let_go();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(read_text(target), before);
        idle();
        EXPECT_EQ(shown(r), "");
    }
}

}  // namespace
