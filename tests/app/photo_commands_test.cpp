// The commands on the selected photos, driven through the menus, keys and toolbar of the
// application on the headless backend: marks with undo, selection, orientation, reject and
// remove, external programs, Show in Explorer and the position taken from another photo.
#include <gtest/gtest.h>

#include <chrono>

#include "app/command_table.h"
#include "app/photo_actions.h"
#include "catalog/history.h"
#include "meta/writer.h"
#include "held_photos.h"
#include "photo_fixture.h"
#include "ui/edit_box.h"

#include <gio/gdesktopappinfo.h>

namespace {

using namespace photo_test;

std::string wait_for_record(const std::string& log, int calls);

class photo_commands : public app_with_photos {
protected:
    // A right-button press in the main view, its pop-up menu answered with the command (0
    // dismisses it).
    void right_click_main_view(int command) {
        backend.popup_script.push_back(command);
        kiv::mouse().right = true;
        kiv::mouse().x = app->main_view.frame.x + 20;
        kiv::mouse().y = app->main_view.frame.y + 20;
        app->show_context_menu();
        kiv::mouse().right = false;
    }
    // The program list holds only the entry; its item shows the entry's name and launches it on
    // a selected photo whose name holds a space.
    void launch_through_menu(kivapp::application& a, const std::string& entry, const std::string& shown,
                             const std::string& log) {
        const std::string f = photo("launched photo.jpg");
        album({f}, {0});
        a.prefs.editors = {entry};
        a.build_programs_menu();
        EXPECT_EQ(item_text(85), shown);
        choose(85);
        EXPECT_EQ(wait_for_record(log, 1), f + "\n--\n");
    }
};

TEST(orientation_table, every_operation_from_every_orientation) {
    // Rows: orientation before; columns: flip horizontal, flip vertical, rotate left, right.
    const int expected[9][4] = {{2, 4, 8, 6}, {2, 4, 8, 6}, {1, 3, 5, 7}, {4, 2, 6, 8}, {3, 1, 7, 5},
                                {6, 8, 4, 2}, {5, 7, 1, 3}, {8, 6, 2, 4}, {7, 5, 3, 1}};
    for (int old = 0; old <= 8; ++old)
        for (int op = 0; op < 4; ++op)
            EXPECT_EQ(kivapp::turned_orientation(old, op), expected[old][op]) << old << " op " << op;
    EXPECT_EQ(kivapp::turned_orientation(9, 3), 9);
    EXPECT_EQ(kivapp::turned_orientation(-1, 0), -1);
    EXPECT_EQ(kivapp::turned_orientation(3, 4), 3);
}

TEST_F(photo_commands, orientation_on_jpegs_read_back_with_exiftool) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    std::vector<std::string> files;
    for (int i = 1; i <= 8; ++i) files.push_back(photo("o" + std::to_string(i) + ".jpg"));
    auto& s = album(files, {0, 1, 2, 3, 4, 5, 6, 7});
    struct reloader : kiv::photo_reloader {
        void reload_images(const kiv::open_option_list& photos) override { reloaded += int(photos.size()); }
        int reloaded = 0;
    } views;
    a.view_links.reloaders = {&views};
    // exiftool starts slowly: each step's files are copied aside as they stand, and one run
    // reads every copy at the end.
    folder("steps");
    std::vector<std::string> copies;
    auto keep = [&](const std::string& file, const std::string& step) {
        copies.push_back(path("steps/" + step + "_" + fs::path(file).filename().string()));
        fs::copy_file(file, copies.back());
    };
    const int commands[4] = {99, 100, 97, 98};  // flip horizontal, flip vertical, left, right
    for (int op = 0; op < 4; ++op) {
        for (int i = 1; i <= 8; ++i) {
            meta::tag_list tags;
            meta::add_tag_if_absent(tags, "exif", "Orientation", std::to_string(i), "", "", 0);
            ASSERT_TRUE(meta::write_tags_all_blocks(files[std::size_t(i - 1)], tags));
        }
        choose(commands[op]);
        for (const std::string& f : files) keep(f, "op" + std::to_string(op));
    }
    EXPECT_EQ(a.history().undo_name(), "Rotation");
    // Undo writes the old orientations back and reloads the views.
    choose(39);
    EXPECT_EQ(views.reloaded, 8);
    for (const std::string& f : files) keep(f, "undone");
    // The toolbar's Rotate Right button turns the selection too.
    select_only(s, {0});
    a.toolbar_buttons[10].clicked.fire();
    ASSERT_TRUE(a.writes.settle(std::chrono::seconds(120)));
    keep(files[0], "toolbar");
    const auto read = exiftool_lines("$IFD0:Orientation", copies);
    ASSERT_EQ(read.size(), 4 * 8 + 8 + 1u);
    for (int op = 0; op < 4; ++op)
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(read[std::size_t(op * 8 + i - 1)], std::to_string(kivapp::turned_orientation(i, op)))
                << "from " << i << " op " << op;
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(read[std::size_t(4 * 8 + i - 1)], std::to_string(i)) << "undone " << i;
    EXPECT_EQ(read[4 * 8 + 8], "6");
}

// A turn that reaches no file leaves the photo alone and records nothing to undo.
TEST_F(photo_commands, orientation_skips_read_only_photos_and_records_nothing) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    const std::string f = photo("locked.jpg");
    meta::tag_list tags;
    meta::add_tag_if_absent(tags, "exif", "Orientation", "1", "", "", 0);
    ASSERT_TRUE(meta::write_tags_all_blocks(f, tags));
    ::chmod(f.c_str(), 0444);
    album({f}, {0});
    const std::string before = read_text(f);
    // The write test runs without root's rights, where read-only means what it says.
    EXPECT_TRUE(as_unprivileged([&] {
        choose(97);
        return a.history().count() == 0 && read_text(f) == before;
    }));
}

TEST_F(photo_commands, raw_orientation_goes_where_the_sidecar_setting_says) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    const std::string raw = photo("r.NEF");
    auto& s = album({raw}, {0});
    choose(98);
    // With the sidecar setting on (the default), a raw file keeps its metadata in "r.xmp"; a
    // second turn starts from what the sidecar says.
    // exiftool starts slowly: each turn's sidecar is copied aside, and one run reads both.
    EXPECT_EQ(read_text(raw), "raw photo bytes");
    ASSERT_TRUE(fs::exists(path("r.xmp")));
    folder("turns");
    fs::copy_file(path("r.xmp"), path("turns/first.xmp"));
    choose(98);
    fs::copy_file(path("r.xmp"), path("turns/second.xmp"));
    EXPECT_EQ(exiftool_lines("$XMP-tiff:Orientation", {path("turns/first.xmp"), path("turns/second.xmp")}),
              (std::vector<std::string>{"6", "3"}));
    // With the setting off, the raw file (a TIFF container here) holds its own orientation.
    a.prefs.write_meta_to_sidecar = false;
    a.apply_sidecar_setting();
    const std::string own = path("own.NEF");
    {
        pix::write_image_options w;
        std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
        std::fill(pixels, pixels + 8 * 8 * 4, std::uint8_t(200));
        ASSERT_TRUE(pix::write_tiff(w, own));
    }
    s.add_photos({kiv::open_option(kiv::path_to_url(own), "", "")});
    select_only(s, {1});
    choose(97);
    EXPECT_EQ(exiftool_lines("$IFD0:Orientation", {own})[0], "8");
    EXPECT_FALSE(fs::exists(path("own.xmp")));
    a.prefs.write_meta_to_sidecar = true;
    a.apply_sidecar_setting();
}

struct mark_case {
    int command;
    int start_rating, start_label;
    int rating, label;  // expected in the file; -9: not looked at
};

TEST_F(photo_commands, every_rating_and_label_row_and_its_key) {
    auto& a = start();
    const std::string f = photo("a.jpg");
    auto& s = album({f}, {0});
    const mark_case cases[] = {
        {104, 3, 0, 0, -9}, {105, 0, 0, 1, -9}, {106, 0, 0, 2, -9}, {107, 0, 0, 3, -9}, {108, 0, 0, 4, -9},
        {109, 0, 0, 5, -9}, {110, 3, 0, 2, -9}, {111, 5, 0, 5, -9}, {111, 2, 0, 3, -9},
        // Decrease at the low end reaches the reject code, as the step rule clamps to -1.
        {110, 0, 0, -1, -9}, {110, -1, 0, -1, -9},
        {118, 0, 3, -9, 0}, {119, 0, 0, -9, 1}, {120, 0, 0, -9, 3}, {121, 0, 0, -9, 4}, {122, 0, 0, -9, 5},
        {123, 0, 0, -9, 7}, {124, 0, 0, -9, 6}, {125, 0, 0, -9, 2},
    };
    for (const mark_case& c : cases) {
        s.photos[0]->rating = std::int8_t(c.start_rating);
        s.photos[0]->label = std::int8_t(c.start_label);
        select_only(s, {0});
        choose(c.command);
        if (c.rating != -9) {
            EXPECT_EQ(s.photos[0]->rating, c.rating) << c.command;
        }
        if (c.label != -9) {
            EXPECT_EQ(s.photos[0]->label, c.label) << c.command;
        }
    }
    // The keys reach the same rows through the accelerator table.
    const std::pair<const char*, int> keys[] = {{"<1>", 105}, {"<5>", 109}, {"<[>", 110}, {"<]>", 111},
                                                {"<6>", 119}, {"<9>", 122}, {"<shift><3>", 115}};
    for (const auto& [key, id] : keys) EXPECT_EQ(kiv::find_command(id)->shortcut, key) << id;
    (void)a;
}

TEST_F(photo_commands, marks_are_written_into_every_kind_of_file) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    const std::vector<std::string> files = {photo("a.jpg"), photo("b.tif"), photo("c.png"), photo("d.NEF")};
    // PNG and raw files keep their metadata in the sidecar.
    const std::vector<std::string> readers = {files[0], files[1], path("c.xmp"), path("d.xmp")};
    auto& s = album(files, {0, 1, 2, 3});
    for (kiv::stack_item_desc* e : s.photos) e->rating = 0, e->label = 0;
    choose(108);
    choose(121);
    const auto read = exiftool_lines("${XMP-xmp:Rating}|${XMP-xmp:Label}", readers);
    ASSERT_EQ(read.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read[i], "4|" + meta::label_names()[3]) << readers[i];
    EXPECT_EQ(read_text(files[3]), "raw photo bytes");
    // Undo takes the label back out of the files.
    choose(39);
    const auto undone = exiftool_lines("${XMP-xmp:Rating}|${XMP-xmp:Label}", readers);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(undone[i].substr(0, 2), "4|") << readers[i];
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(undone[i], read[i]) << readers[i];
    (void)a;
}

TEST_F(photo_commands, go_to_next_undo_redo_and_the_history_of_one) {
    start();
    const std::vector<std::string> files = {photo("a.jpg"), photo("b.jpg"), photo("c.jpg")};
    auto& s = album(files, {0});
    // Shift+3 through the key table: three stars, then the next photo is selected.
    choose(115);
    EXPECT_EQ(s.photos[0]->rating, 3);
    EXPECT_FALSE(s.photos[0]->selected);
    EXPECT_TRUE(s.photos[1]->selected);
    EXPECT_NE(item_text(39).find("Undo Rating"), std::string::npos) << item_text(39);
    choose(39);
    // Undo takes the first photo back, not the one the selection moved to.
    EXPECT_EQ(s.photos[0]->rating, 0);
    EXPECT_NE(s.photos[1]->rating, 3);
    EXPECT_NE(item_text(40).find("Redo Rating"), std::string::npos) << item_text(40);
    choose(40);
    EXPECT_EQ(s.photos[0]->rating, 3);
    // Labels with go to next: Shift+6 red.
    select_only(s, {1});
    choose(127);
    EXPECT_EQ(s.photos[1]->label, 1);
    EXPECT_TRUE(s.photos[2]->selected);
    EXPECT_NE(item_text(39).find("Undo Coloring"), std::string::npos);
    // The last photo: go to next has nowhere to go.
    choose(117);
    EXPECT_EQ(s.photos[2]->rating, 5);
}

TEST_F(photo_commands, marks_are_greyed_without_a_writable_selection) {
    auto& a = start();
    const std::string f = photo("ro.jpg");
    ::chmod(f.c_str(), 0444);
    auto& s = album({f}, {});
    a.update_menu_states();
    EXPECT_TRUE(greyed(107));
    EXPECT_TRUE(greyed(119));
    const std::string before = read_text(f);
    EXPECT_TRUE(as_unprivileged([&] {
        select_only(s, {0});
        s.photos[0]->read_only = -1;
        a.update_menu_states();
        // The file is asked on a worker; the menus follow its answer.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (s.photos[0]->read_only == -1 && std::chrono::steady_clock::now() < limit)
            hand_off->deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        if (!greyed(107) || !greyed(121)) return false;
        choose(107);
        choose(121);
        return s.photos[0]->rating <= 0 && a.history().undo_name().empty() && read_text(f) == before;
    }));
    a.catalog.set_current_stack(nullptr);
    a.update_menu_states();
    EXPECT_TRUE(greyed(105));
}

TEST_F(photo_commands, selection_commands) {
    auto& a = start();
    std::vector<std::string> files;
    for (const char* n : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}) files.push_back(photo(n));
    auto& s = album(files, {1});
    const std::int8_t ratings[4] = {0, 2, 5, 2}, labels[4] = {1, 0, 7, 2};
    for (int i = 0; i < 4; ++i) s.photos[std::size_t(i)]->rating = ratings[i], s.photos[std::size_t(i)]->label = labels[i];
    int locks = 0;
    a.view_links.scroll_lock = [&](bool on) { locks += on ? 1 : 0; };
    auto selected = [&] {
        std::string t;
        for (const kiv::stack_item_desc* e : s.photos) t += e->selected ? '*' : '.';
        return t;
    };
    struct step {
        int command;
        const char* before;
        const char* after;
    };
    const step steps[] = {
        {41, "....", "****"}, {42, "****", "...."}, {43, ".*..", "*.**"}, {47, "....", "*..."}, {50, "....", ".*.*"},
        {53, "....", "..*."}, {48, ".....", ".***"}, {55, "....", ".*.."}, {57, "....", "*..."}, {63, "....", "...*"},
        {61, "....", "..*."}, {56, "....", "*.**"}, {70, "..*.", ".*.."}, {71, "..*.", "...*"}, {72, "..*.", ".**."},
        {73, "..*.", "..**"},
    };
    for (const step& st : steps) {
        for (std::size_t i = 0; i < 4; ++i) s.photos[i]->selected = st.before[i] == '*';
        choose(st.command);
        EXPECT_EQ(selected(), st.after) << st.command;
    }
    EXPECT_GE(locks, 12);
    // Every select-by-label row against a stack that holds each label code once: photo i has
    // the code i and the rating i % 6.
    auto& each = album({photo("l0.jpg"), photo("l1.jpg"), photo("l2.jpg"), photo("l3.jpg"), photo("l4.jpg"),
                        photo("l5.jpg"), photo("l6.jpg"), photo("l7.jpg")},
                       {}, "each code");
    for (std::size_t i = 0; i < 8; ++i) each.photos[i]->label = std::int8_t(i), each.photos[i]->rating = std::int8_t(i % 6);
    const std::pair<int, int> by_label[] = {{55, 0}, {57, 1}, {58, 3}, {59, 4}, {60, 5}, {61, 7}, {62, 6}, {63, 2}};
    for (const auto& [command, code] : by_label) {
        choose(command);
        ASSERT_EQ(each.count_selected(), 1) << command;
        EXPECT_EQ(each.first_selected()->label, code) << command;
    }
    const std::pair<int, int> by_rating[] = {{47, 0}, {49, 1}, {50, 2}, {51, 3}, {52, 4}, {53, 5}};
    for (const auto& [command, rating] : by_rating) {
        choose(command);
        for (const kiv::stack_item_desc* e : each.photos) EXPECT_EQ(e->selected, e->rating == rating) << command;
    }
    // In Flow mode, previous and next move the photo the flow view shows.
    select_only(each, {0});
    choose(kiv::cmd::microfilm);
    ASSERT_TRUE(a.main_view.flow_mode.checked.value);
    const int shown = a.main_view.flow.current_index.value;
    choose(71);
    EXPECT_EQ(a.main_view.flow.current_index.value, shown + 1);
    choose(70);
    EXPECT_EQ(a.main_view.flow.current_index.value, shown);
}

TEST_F(photo_commands, the_scroll_lock_keeps_the_views_still) {
    start();
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) files.push_back(photo("s" + std::to_string(10 + i) + ".jpg"));
    auto& s = album(files, {0});
    for (kiv::stack_item_desc* e : s.photos) e->rating = 0, e->label = 0;
    s.photos.back()->rating = 5;
    s.photos.back()->label = 4;
    const kiv::scrollbar& grid = app->main_view.grid.scroll.vertical_bar;
    const kiv::scrollbar& strip = app->filmstrip_wnd.scroll.horizontal_bar;
    const float grid_top = grid.value.value, strip_start = strip.value.value;
    // Select by rating and by label: the last photo is selected, the views stay where they are.
    for (int command : {53, 59}) {
        select_only(s, {0});
        choose(command);
        ASSERT_TRUE(s.photos.back()->selected) << command;
        EXPECT_EQ(grid.value.value, grid_top) << command;
        EXPECT_EQ(strip.value.value, strip_start) << command;
    }
    // Without the lock (extending the selection to the right from the last but one), the views
    // follow the selection.
    select_only(s, {38});
    s.selection_changed.fire();
    choose(73);
    EXPECT_TRUE(grid.value.value != grid_top || strip.value.value != strip_start);
}

TEST_F(photo_commands, reject_and_remove_in_grid_and_flow_mode) {
    auto& a = start();
    std::vector<std::string> files;
    for (const char* n : {"r1.jpg", "r2.jpg", "r3.jpg", "r4.jpg"}) files.push_back(photo(n));
    auto& s = album(files, {0, 1});
    choose(101);
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"r3.jpg", "r4.jpg"}));
    EXPECT_EQ(names_of(a.catalog.reject_stack), (std::vector<std::string>{"r1.jpg", "r2.jpg"}));
    EXPECT_EQ(a.history().undo_name(), "Reject");
    choose(39);
    EXPECT_EQ(s.photos.size(), 4u);
    EXPECT_TRUE(a.catalog.reject_stack.photos.empty());
    // Flow mode rejects the photo shown, whatever is selected.
    choose(kiv::cmd::microfilm);
    ASSERT_TRUE(a.main_view.flow_mode.checked.value);
    const kiv::stack_item_desc* shown = a.view_links.flow_photo();
    ASSERT_NE(shown, nullptr);
    const std::string shown_path = shown->local_path();
    select_only(s, {0, 3});
    if (s.photos[0] == shown) select_only(s, {3});
    choose(101);
    EXPECT_EQ(s.photos.size(), 3u);
    ASSERT_EQ(a.catalog.reject_stack.photos.size(), 1u);
    EXPECT_EQ(a.catalog.reject_stack.photos[0]->local_path(), shown_path);
    choose(kiv::cmd::grid);
    // Remove: the entries go, the files stay; undo brings them back.
    select_only(s, {0});
    choose(80);
    EXPECT_EQ(s.photos.size(), 2u);
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_EQ(a.history().undo_name(), "Remove");
    choose(39);
    EXPECT_EQ(s.photos.size(), 3u);
    // In Flow mode, removing moves on to the neighbour.
    bool flow = true;
    a.view_links.flow_mode = [&] { return flow; };
    select_only(s, {1});
    choose(80);
    EXPECT_EQ(s.photos.size(), 2u);
    EXPECT_EQ(s.count_selected(), 1);
    // From the main view's right-button menu, in grid mode.
    flow = false;
    const std::size_t rejected = a.catalog.reject_stack.photos.size();
    right_click_main_view(101);
    backend.deliver_posted();
    EXPECT_EQ(s.photos.size(), 1u);
    EXPECT_EQ(a.catalog.reject_stack.photos.size(), rejected + 1);
}

TEST_F(photo_commands, remove_photos_without_a_selection_tells_so) {
    auto& a = start();
    album({photo("x.jpg")}, {});
    answer_next_box();
    a.remove_selection();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Please select one or more photos before you continue!");
    a.catalog.set_current_stack(nullptr);
    answer_next_box();
    a.remove_selection();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Please select a stack before you continue!");
}

// A program that writes each argument it gets on a line of its own.
std::string recording_program(const std::string& folder, const std::string& log) {
    const std::string program = folder + "/record args";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log
                           << "'; done\nprintf -- '--\\n' >> '" << log << "'\n";
    ::chmod(program.c_str(), 0755);
    return program;
}

// Waits for the started program to finish writing its record (it runs on its own).
std::string wait_for_record(const std::string& log, int calls) {
    std::string text;
    // The limit only ends a wait on something already broken: a shell started by a sanitized
    // program on a loaded machine can take seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        int ends = 0;
        for (std::size_t at = text.find("--\n"); at != std::string::npos; at = text.find("--\n", at + 3)) ++ends;
        if (ends >= calls) break;
        ::usleep(10000);
    }
    return text;
}

TEST_F(photo_commands, external_programs_get_exact_argument_vectors) {
    auto& a = start();
    const std::string log = path("calls.txt");
    const std::string program = recording_program(root, log);
    const std::vector<std::string> files = {photo("with space.jpg"), photo("quote'\"d.jpg"), photo("-dash.jpg"),
                                            photo("caf\xc3\xa9.jpg")};
    auto& s = album(files, {0, 1, 2, 3});
    a.prefs.editors = {program};
    a.build_programs_menu();
    EXPECT_EQ(item_text(85), "record args");
    choose(85);
    std::string expected;
    for (const auto& f : files) expected += f + "\n";
    EXPECT_EQ(wait_for_record(log, 1), expected + "--\n");
    // The toolbar button's pop-up: the first program.
    std::remove(log.c_str());
    select_only(s, {3});
    backend.popup_script.push_back(kiv::popup_command(0));
    a.toolbar_buttons[6].clicked.fire();
    EXPECT_EQ(wait_for_record(log, 1), files[3] + "\n--\n");
    // A double-click launches only with the setting on.
    std::remove(log.c_str());
    a.prefs.on_double_click_thumbnail_launch_app = false;
    a.on_thumbnail_double_click(s.photos[1]);
    a.prefs.on_double_click_thumbnail_launch_app = true;
    a.on_thumbnail_double_click(s.photos[2]);
    EXPECT_EQ(wait_for_record(log, 1), files[2] + "\n--\n");
}

TEST_F(photo_commands, a_program_that_does_not_start_is_said_with_the_photo_and_reason) {
    auto& a = start();
    const std::string f = photo("not opened.jpg");
    album({f}, {0});
    // A program gone from its place, and a desktop file whose program is gone.
    const std::string missing = path("no such editor");
    const std::string entry = path("tamor-test-gone.desktop");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Gone\nExec='" << missing << "' %F\n";
    struct row {
        std::string entry, reason;
    };
    for (const row& r : {row{missing, "No such file"}, row{entry, "desktop entry"}}) {
        SCOPED_TRACE(r.entry);
        errors.clear();
        a.prefs.editors = {r.entry};
        a.build_programs_menu();
        choose(85);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(f), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(r.reason), std::string::npos) << errors[0];
    }
}

TEST_F(photo_commands, browsing_an_eleventh_program_drops_the_oldest) {
    auto& a = start();
    album({photo("a.jpg")}, {});
    a.prefs.editors.clear();
    for (int i = 0; i < 10; ++i) a.prefs.editors.push_back("/opt/p" + std::to_string(i));
    a.ask_program = [] { return std::string("/usr/bin/newest"); };
    EXPECT_EQ(a.browse_program(), "/usr/bin/newest");
    ASSERT_EQ(a.prefs.editors.size(), 10u);
    EXPECT_EQ(a.prefs.editors.front(), "/usr/bin/newest");
    EXPECT_EQ(a.prefs.editors.back(), "/opt/p8");
    EXPECT_EQ(item_text(85), "newest");
    EXPECT_EQ(item_text(94), "p8");
    EXPECT_EQ(item_text(95), "Browse...");
    // Cancelled: nothing changes.
    a.ask_program = [] { return std::string(); };
    EXPECT_EQ(a.browse_program(), "");
    EXPECT_EQ(a.prefs.editors.front(), "/usr/bin/newest");
}

TEST_F(photo_commands, a_desktop_entry_is_launched_with_the_photos) {
    auto& a = start();
    const std::string log = path("desktop.txt");
    const std::string program = recording_program(root, log);
    // The desktop file by its path: the desktop's index of installed ids is not the test's to
    // change; ids and paths are launched by the same desktop-entry code.
    const std::string entry = path("tamor-test-recorder.desktop");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Recorder\nExec='" << program << "' %F\n";
    EXPECT_TRUE(kivapp::is_desktop_id("gimp.desktop"));
    EXPECT_FALSE(kivapp::is_desktop_id("/usr/bin/gimp"));
    EXPECT_EQ(kivapp::program_display_name("no-such-program.desktop"), "no-such-program");
    launch_through_menu(a, entry, "Test Recorder", log);
}

TEST_F(photo_commands, a_desktop_file_id_is_launched_with_the_photos) {
    auto& a = start();
    const std::string log = path("desktop_id.txt");
    const std::string program = recording_program(root, log);
    // The test binary's own user data folder (a temporary one) holds the entry; the desktop's
    // index notices it through its folder monitor.
    const std::string apps = std::string(g_get_user_data_dir()) + "/applications";
    ASSERT_EQ(apps.rfind(fs::temp_directory_path().string(), 0), 0u) << apps;
    fs::create_directories(apps);
    const std::string id = "tamor-test-recorder-" + std::to_string(::getpid()) + ".desktop";
    std::ofstream(apps + "/" + id) << "[Desktop Entry]\nType=Application\nName=Recorder By Id\nExec='" << program
                                   << "' %F\n";
    bool known = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !known && std::chrono::steady_clock::now() < end;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
            g_object_unref(info);
            known = true;
        } else {
            ::usleep(10000);
        }
    }
    ASSERT_TRUE(known) << "the desktop's index never listed " << id;
    launch_through_menu(a, id, "Recorder By Id", log);
    std::remove((apps + "/" + id).c_str());
}

TEST_F(photo_commands, show_in_explorer_warns_about_a_deleted_photo) {
    auto& a = start();
    const std::string f = photo("gone.jpg");
    album({f}, {0});
    std::remove(f.c_str());
    answer_next_box();
    choose(96);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Warning: The file does not exist");
    // Chosen from a pop-up menu it waits until the menu has closed.
    kiv::popup_tracking = true;
    a.run_photo_command(96);
    kiv::popup_tracking = false;
    EXPECT_TRUE(a.deferred_reveal);
    EXPECT_EQ(boxes.size(), 1u);
    answer_next_box();
    right_click_main_view(0);
    EXPECT_FALSE(a.deferred_reveal);
    EXPECT_EQ(boxes.size(), 2u);
}

struct location_case {
    const char* name;
    std::vector<std::string> tags;  // exiftool arguments for the chosen file; empty: no file chosen
    const char* read_back;  // latitude|longitude|altitude as exiftool reads the target
};

TEST_F(photo_commands, geotag_from_a_photo) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    const location_case cases[] = {
        {"full", {"-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-GPSLongitude=2.25", "-GPSLongitudeRef=E",
                  "-GPSAltitude=120"}, "48.5|2.25|120"},
        // Altitude 0 is handed on; the metadata writer stores no altitude tag for it.
        {"no altitude", {"-GPSLatitude=10.5", "-GPSLatitudeRef=S", "-GPSLongitude=20.75", "-GPSLongitudeRef=W"},
         "-10.5|-20.75|-"},
        {"no position", {"-Artist=nobody"}, "-|-|-"},
        {"cancelled", {}, "-|-|-"},
    };
    // exiftool starts slowly: one run writes every case's source, one reads every target at the
    // end (each case writes only its own target).
    std::vector<std::string> sources, targets, written;
    for (const location_case& c : cases) {
        sources.push_back(c.tags.empty() ? std::string() : photo(std::string("s_") + c.name + ".jpg"));
        if (c.tags.empty()) continue;
        if (!written.empty()) written.insert(written.end(), {"-execute", "-q", "-overwrite_original"});
        written.insert(written.end(), c.tags.begin(), c.tags.end());
        written.push_back(sources.back());
    }
    ASSERT_TRUE(exiftool_set(written));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const location_case& c = cases[i];
        targets.push_back(photo(std::string("t_") + c.name + ".jpg"));
        auto& s = album({targets.back()}, {0}, c.name);
        const std::string source = sources[i];
        a.ask_location_file = [source] { return source; };
        const std::size_t undo_depth = a.history().undo_name().size();
        choose(137);
        EXPECT_EQ(a.history().undo_name().size(), undo_depth) << "no undo entry";
        (void)s;
    }
    const auto read = exiftool_lines("$GPSLatitude|$GPSLongitude|$GPSAltitude", targets);
    ASSERT_EQ(read.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(read[i], cases[i].read_back) << cases[i].name;
    // The photos written were indexed again.
    kiv::db_search index;
    ASSERT_TRUE(index.open(kiv::search_index_path));
    EXPECT_FALSE(index.find_url_id(path("t_full.jpg")).empty());
    index.close();
}

TEST_F(photo_commands, geotag_from_a_photo_skips_read_only_photos) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    auto& a = start();
    const std::string writable = photo("w.jpg"), locked = photo("l.jpg"), source = photo("src.jpg");
    ASSERT_TRUE(exiftool_set({"-GPSLatitude=1.5", "-GPSLatitudeRef=N", "-GPSLongitude=2.5", "-GPSLongitudeRef=E",
                              source}));
    ::chmod(locked.c_str(), 0444);
    album({writable, locked}, {0, 1});
    a.ask_location_file = [source] { return source; };
    const std::string before = read_text(locked);
    EXPECT_TRUE(as_unprivileged([&] {
        choose(137);
        return read_text(locked) == before;
    }));
    EXPECT_EQ(read_text(locked), before);
}

TEST_F(photo_commands, loupe_toggle_brings_a_loupe_back_inside_the_window) {
    auto& a = start();
    kiv::layer loupe;
    loupe.create_simple(a.main_viewport.root_layer(), a.main_viewport.width - 50, -30, 200, 150, "loupe", false);
    loupe.visible.set(false);
    a.toggle_loupe(&loupe);
    EXPECT_TRUE(loupe.visible.value);
    EXPECT_EQ(loupe.frame.x, a.main_viewport.width - 200 - 1);
    EXPECT_EQ(loupe.frame.y, 0);
    a.toggle_loupe(&loupe);
    EXPECT_FALSE(loupe.visible.value);
    loupe.teardown();
    // The window's own loupes by their commands and the toolbar button.
    for (const auto& [command, l] : {std::pair<int, kiv::loupe*>{kiv::cmd::loupe, &a.primary_loupe},
                                     std::pair<int, kiv::loupe*>{171, &a.secondary_loupe}}) {
        l->visible.set(false);
        const kiv::rect r = l->frame;
        l->set_frame({a.main_viewport.width - 20, a.main_viewport.height - 10, r.width, r.height}, false, false);
        choose(command);
        EXPECT_TRUE(l->visible.value) << command;
        EXPECT_EQ(l->frame.x, a.main_viewport.width - r.width - 1) << command;
        EXPECT_EQ(l->frame.y, a.main_viewport.height - r.height - 1) << command;
        choose(command);
        EXPECT_FALSE(l->visible.value) << command;
    }
    a.primary_loupe.set_frame({-40, -40, a.primary_loupe.frame.width, a.primary_loupe.frame.height}, false, false);
    a.toolbar_buttons[11].clicked.fire();
    EXPECT_TRUE(a.primary_loupe.visible.value);
    EXPECT_EQ(a.primary_loupe.frame.x, 0);
    EXPECT_EQ(a.primary_loupe.frame.y, 0);
}

}  // namespace

namespace {

// What a box says of photos that could not be written: the count, then the photo's name and the
// writer's reason, which names the file at fault.
::testing::AssertionResult tells_not_written(const std::vector<std::string>& said, std::size_t before,
                                             const std::string& name, const std::string& at_fault,
                                             const std::string& words) {
    if (said.size() != before + 1)
        return ::testing::AssertionFailure() << said.size() - before << " boxes, not one";
    const std::string& text = said.back();
    const std::string head = "1 photo could not be written:\n" + name + ": ";
    std::error_code ec;
    const std::string real = fs::weakly_canonical(at_fault, ec).string();
    const bool named = text.find(at_fault) != std::string::npos || text.find(real) != std::string::npos;
    if (!text.starts_with(head) || !named || text.find(words) == std::string::npos)
        return ::testing::AssertionFailure() << "the box says: " << text;
    return ::testing::AssertionSuccess();
}


// A rating, a label, a turn, an undo and a redo whose write the writer refuses: a damaged
// sidecar, a sidecar that is a named pipe, a photo another process is writing. Each is told in a
// box with the photo and the reason; the entry keeps what its file holds; the history records
// only the photos written, and nothing when none was.
TEST_F(photo_commands, a_write_that_does_not_land_is_told_and_shows_what_the_file_holds) {
    auto& a = start();
    std::unique_ptr<app_test::held_photos> other;
    struct fault {
        const char* name;
        std::string photo, at_fault, words;
        std::function<void()> make, mend;
    };
    const std::string damaged = folder("damaged") + "/y.NEF", piped = folder("piped") + "/y.NEF",
                      held = folder("held") + "/z.jpg";
    const fault faults[] = {
        {"damaged sidecar", damaged, path("damaged/y.xmp"), "",
         [&] {
             write_text(path("damaged/y.xmp"), "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                                               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF");
         },
         [&] { fs::remove(path("damaged/y.xmp")); }},
        {"piped sidecar", piped, path("piped/y.xmp"), "",
         [&] {
             fs::remove(path("piped/y.xmp"));
             ASSERT_EQ(::mkfifo(path("piped/y.xmp").c_str(), 0644), 0);
         },
         [&] { fs::remove(path("piped/y.xmp")); }},
        {"held photo", held, held, "is being written by another process",
         [&] {
             // A writer stopped in the middle of its swap: the wait for it ends at the limit,
             // made short here, and the write is refused.
             kiv::set_swap_wait_limit(std::chrono::milliseconds(500));
             other = std::make_unique<app_test::held_photos>(std::vector<std::string>{held});
             ASSERT_TRUE(other->holding());
         },
         [&] {
             other.reset();
             kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
         }},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.name);
        photo(f.photo.substr(root.size() + 1));
        const std::string good = photo(fs::path(f.photo).parent_path().filename().string() + "/good.jpg");
        auto& s = album({f.photo, good}, {0, 1}, f.name);
        kiv::stack_item_desc* e = s.photos[0];
        for (kiv::stack_item_desc* p : s.photos) p->rating = 0, p->label = 0;
        // The commands done: a push drops those undone after them.
        const int recorded = std::min(a.history().index.get() + 1, a.history().count());
        f.make();
        const std::string kept = fs::is_fifo(f.at_fault) ? std::string() : read_text(f.at_fault);
        auto unchanged = [&] { return fs::is_fifo(f.at_fault) || read_text(f.at_fault) == kept; };

        // Three stars on both: the other photo takes them, this one keeps its file's none, and
        // the undo entry holds the other photo alone.
        std::size_t told = errors.size();
        choose(107);
        EXPECT_TRUE(tells_not_written(errors, told, e->name, f.at_fault, f.words));
        if (!errors.empty()) {
            EXPECT_EQ(a.last_message, errors.back());
        }
        EXPECT_EQ(e->rating, 0);
        EXPECT_EQ(s.photos[1]->rating, 3);
        EXPECT_TRUE(unchanged());
        ASSERT_EQ(a.history().count(), recorded + 1);
        told = errors.size();
        choose(39);
        EXPECT_EQ(errors.size(), told) << "the undo wrote the photo left out";
        EXPECT_EQ(s.photos[1]->rating, 0);
        EXPECT_TRUE(unchanged());

        // The photo alone: a label and a turn that reach no file record nothing.
        select_only(s, {0});
        const int now = a.history().count();
        for (const int command : {119, 98}) {
            SCOPED_TRACE(command);
            told = errors.size();
            choose(command);
            EXPECT_TRUE(tells_not_written(errors, told, e->name, f.at_fault, f.words));
            EXPECT_EQ(e->label, 0);
            EXPECT_EQ(a.history().count(), now) << "a command that wrote nothing was recorded";
            EXPECT_TRUE(unchanged());
        }

        // Rated while the file takes it, then undone and redone while it does not: a step that
        // wrote nothing stays where it was in the history, to be asked for again.
        f.mend();
        told = errors.size();
        choose(107);
        ASSERT_EQ(errors.size(), told) << errors.back();
        ASSERT_EQ(e->rating, 3);
        const int done = a.history().index.get();
        f.make();
        choose(39);
        EXPECT_TRUE(tells_not_written(errors, told, e->name, f.at_fault, f.words));
        EXPECT_EQ(e->rating, 3) << "the undo is shown, the file was not written";
        EXPECT_EQ(a.history().index.get(), done) << "an undo that wrote nothing moved to the redo list";
        EXPECT_EQ(a.history().undo_name(), "Rating");
        f.mend();
        told = errors.size();
        choose(39);
        ASSERT_EQ(errors.size(), told) << errors.back();
        ASSERT_EQ(e->rating, 0);
        ASSERT_EQ(a.history().redo_name(), "Rating");
        f.make();
        choose(40);
        EXPECT_TRUE(tells_not_written(errors, told, e->name, f.at_fault, f.words));
        EXPECT_EQ(a.history().index.get(), done - 1) << "a redo that wrote nothing moved to the undo list";
        EXPECT_EQ(a.history().redo_name(), "Rating");
        EXPECT_EQ(e->rating, 0) << "the redo is shown, the file was not written";
        f.mend();
    }
}

// A rating, its undo and its redo asked while another process holds the photo: each is shown at
// once, in the photo's entry and its thumbnail's stars, whatever waits before it; once the other
// process lets go the writes land in the order asked and the file holds the last. The same once
// the rating's record is filled in. Held past the wait's limit instead, the rating is refused and
// told once, and the undo and redo that waited behind it leave the photo showing what its file
// holds.
TEST_F(photo_commands, an_undo_and_a_redo_asked_while_the_photo_waits_are_shown_at_once) {
    auto& a = start();
    struct step {
        int command;
        int shown;
    };
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "landed");
        const std::string f = photo(refused ? "refused.jpg" : "landed.jpg");
        auto& s = album({f}, {0}, refused ? "refused" : "landed");
        kiv::stack_item_desc* e = s.photos[0];
        e->rating = 0;
        // The stars the photo's thumbnail shows, once it has one.
        auto stars = [&] {
            for (kiv::thumbnail_item* item : a.main_view.grid.items())
                if (item->photo == e && item->controls.slider) return item->controls.slider->value.value;
            return -9;
        };
        const bool with_item = stars() != -9;
        // Each asked while the other process holds the photo, none waited for.
        auto ask_each = [&](std::initializer_list<step> steps) {
            for (const step& x : steps) {
                SCOPED_TRACE(x.command);
                kiv::post_menu_command(-1, x.command);
                backend.deliver_posted();
                EXPECT_TRUE(a.writes.busy()) << "a write did not wait for the other process";
                EXPECT_EQ(e->rating, x.shown);
                if (with_item) {
                    EXPECT_EQ(stars(), x.shown);
                }
            }
        };
        auto in_file = [&] {
            kiv::stack_item_desc fresh;
            fresh.fill(kiv::open_option(kiv::path_to_url(f), "", ""));
            fresh.read_rating_and_label();
            return int(fresh.rating);
        };
        if (refused) kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        auto other = std::make_unique<app_test::held_photos>(std::vector<std::string>{f});
        ASSERT_TRUE(other->holding());
        const std::string before = read_text(f);
        const std::size_t told = errors.size();
        ask_each({{107, 3}, {39, 0}, {40, 3}, {39, 0}});
        EXPECT_EQ(read_text(f), before);
        EXPECT_EQ(errors.size(), told) << errors.back();
        if (!refused) other.reset();
        ASSERT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "a write never ended";
        other.reset();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(e->rating, 0);
        EXPECT_EQ(in_file(), 0);
        if (refused) {
            EXPECT_EQ(read_text(f), before);
            EXPECT_TRUE(tells_not_written(errors, told, e->name, f, "is being written by another process"));
            EXPECT_EQ(a.history().redo_name(), "") << "a rating that wrote nothing stayed in the history";
            continue;
        }
        EXPECT_NE(read_text(f), before) << "the file was never written";
        EXPECT_EQ(errors.size(), told) << errors.back();
        ASSERT_EQ(a.history().redo_name(), "Rating");
        other = std::make_unique<app_test::held_photos>(std::vector<std::string>{f});
        ASSERT_TRUE(other->holding());
        ask_each({{40, 3}, {39, 0}, {40, 3}});
        other.reset();
        ASSERT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "a write never ended";
        EXPECT_EQ(e->rating, 3);
        EXPECT_EQ(in_file(), 3);
        EXPECT_EQ(errors.size(), told) << errors.back();
    }
}

}  // namespace

namespace {

// The quit while a rating waits for another process's swap of the photo: asked as for any work
// under way. No: the window stays and the rating lands once the other process lets go. Yes: the
// wait ends at once, the box tells the photo and the reason, the file keeps what it held, and the
// quit goes on.
TEST_F(photo_commands, a_quit_while_a_write_waits_ends_the_wait_and_tells_it) {
    auto& a = start();
    const std::string held = photo("held.jpg");
    auto& s = album({held}, {0});
    kiv::stack_item_desc* e = s.photos[0];
    e->rating = 0;
    std::vector<std::string> asked;
    bool answer = false;
    a.ask_abort = [&](const std::string& q) { return asked.push_back(q), answer; };
    a.ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "ended" : "kept");
        app_test::held_photos other({held});
        ASSERT_TRUE(other.holding());
        const std::size_t told = errors.size();
        kiv::post_menu_command(-1, 107);  // three stars
        backend.deliver_posted();
        // The quit comes once the write has told that it waits: a busy machine's writer may not
        // have reached the other process's hold yet, and a write not known to wait is one under
        // way, which the quit lets land without a question.
        ASSERT_TRUE(pump_until([&] { return a.writes.waiting(); })) << "the write did not wait";
        EXPECT_EQ(e->rating, 3) << "the mark asked is shown while its write waits";
        answer = quit;
        asked.clear();
        EXPECT_EQ(a.may_quit(), quit);
        EXPECT_EQ(asked.size(), 1u);
        if (!quit) {
            EXPECT_TRUE(a.writes.busy());
            other.let_go();
            ASSERT_TRUE(a.writes.settle(std::chrono::seconds(120)));
            EXPECT_EQ(e->rating, 3);
            EXPECT_EQ(errors.size(), told);
            choose(104);  // no stars again
            EXPECT_EQ(e->rating, 0);
            continue;
        }
        EXPECT_FALSE(a.writes.busy());
        EXPECT_TRUE(tells_not_written(errors, told, e->name, held, "is being written by another process"));
        EXPECT_EQ(e->rating, 0);
        other.let_go();
        kiv::stack_item_desc fresh;
        fresh.fill(kiv::open_option(kiv::path_to_url(held), "", ""));
        fresh.read_rating_and_label();
        EXPECT_EQ(fresh.rating, 0) << "the file took a write the quit ended";
    }
}

// Three writes queued behind another process's hold of the record folder's lock (a 5, a 2, then
// b 3): Exit (asked once) and a session's end (SIGTERM, SIGINT, SIGHUP: no question, as the
// program's signal handler ends the run) end every wait at once, the queued ones included, and
// tell both photos in one text; nothing is written and nothing stays shown that the files do not
// hold.
TEST_F(photo_commands, exit_and_session_end_end_every_queued_wait_at_once_and_name_every_photo_not_written) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "session end" : "exit");
        auto& a = start();
        const std::string pa = photo("a.jpg"), pb = photo("b.jpg");
        auto& s = album({pa, pb}, {0});
        kiv::stack_item_desc *ea = s.photos[0], *eb = s.photos[1];
        ea->rating = eb->rating = 0;
        std::vector<std::string> asked;
        a.ask_abort = [&](const std::string& q) { return asked.push_back(q), true; };
        a.ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
        std::filesystem::create_directories(kiv::swap_record_folder());
        app_test::held_photos other({});
        ASSERT_TRUE(other.holding());
        const std::size_t told = errors.size();
        for (const int command : {109, 106}) {  // five stars, two stars
            kiv::post_menu_command(-1, command);
            backend.deliver_posted();
        }
        select_only(s, {1});
        kiv::post_menu_command(-1, 107);  // three stars
        backend.deliver_posted();
        EXPECT_EQ(ea->rating, 2);
        EXPECT_EQ(eb->rating, 3);
        // The quit comes once the first write has told that it waits for the hold, as above.
        ASSERT_TRUE(pump_until([&] { return a.writes.waiting(); })) << "no write waits";
        // A wait that ran to its limit would outlast the test's own: the quit ends the waits
        // itself, while the other process still holds.
        kiv::set_swap_wait_limit(std::chrono::minutes(10));
        if (by_signal)
            a.end_session();
        else
            EXPECT_TRUE(a.may_quit());
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(asked.size(), by_signal ? 0u : 1u);
        EXPECT_FALSE(a.writes.busy());
        // One text names the photos; the preferences, which the same hold keeps from their
        // swap, may be told apart at a session's end.
        std::vector<std::string> of_photos;
        for (std::size_t i = told; i < errors.size(); ++i)
            if (errors[i].find("could not be written") != std::string::npos) of_photos.push_back(errors[i]);
        ASSERT_EQ(of_photos.size(), 1u) << "not told in one text: " << testing::PrintToString(errors);
        EXPECT_NE(of_photos[0].find(ea->name), std::string::npos) << of_photos[0];
        EXPECT_NE(of_photos[0].find(eb->name), std::string::npos) << of_photos[0];
        EXPECT_EQ(ea->rating, 0);
        EXPECT_EQ(eb->rating, 0);
        other.let_go();
        for (const std::string& p : {pa, pb}) {
            kiv::stack_item_desc fresh;
            fresh.fill(kiv::open_option(kiv::path_to_url(p), "", ""));
            fresh.read_rating_and_label();
            EXPECT_EQ(fresh.rating, 0) << p;
        }
        if (!by_signal) a.shutdown();
    }
}

}  // namespace
