// The application on a real window of a private X server: every dialog as its command first shows
// it (screenshots go to $TAMOR_SCREENSHOTS when set), and batch renaming, both geotagging
// dialogs, quick and complete IPTC and move to trash carried out once each on real photos,
// checked with exiftool and in the file system.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "app/dialogs.h"
#include "catalog/stack.h"
#include "editing/iptc_layout.h"
#include "meta/reader.h"
#include "framework/thread_request.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "platform/mount_source.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/test_peers.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/progress_bar.h"
#include "ui/window_procedure.h"

#include "tests/app/gtk/window_fixture.h"

#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace gtk_test;
using namespace app_window_test;

// The configuration folder of the whole process, private (the stack fixture keeps the data one).
struct private_config {
    private_config() {
        std::string pattern = fs::temp_directory_path().string() + "/tamor_app_config_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) root = made;
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~private_config() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};
private_config config_home;

// The field of a "a|b|c|d" line.
std::string field(const std::string& line, int index) {
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = line.find('|', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return line.substr(at, line.find('|', at) - at);
}

// The application on the GTK backend, its window mapped; message boxes are answered with their
// first button by a timer and their texts kept.
class app_window : public window_fixture {
protected:
    // Without a window manager: these tests look at the window's own drawing and menus, not at
    // frames, focus or placement.
    app_window() : window_fixture({.window_manager = false, .metadata = true, .shoot_boxes = false}) {}
    void before_app_init() override {
        ASSERT_EQ(folders.config.rfind(config_home.root + "/", 0), 0u);
        kiv::clear_missing_pictures();
    }
    // A current stack of these photos, all selected: an album, as the shell makes one of loose
    // files (a folder stack without a folder would show as unavailable).
    kiv::stack_desc* current_stack(const std::vector<std::string>& paths) {
        kiv::stack_desc* s = app->catalog.new_stack("photos");
        s->kind = kiv::kind_album;
        s->path = "photos";
        app->catalog.add_stack(s);
        s->add_photos(stack_test::file_options(paths), true);
        for (kiv::stack_item_desc* e : s->photos) e->selected = true;
        app->catalog.set_current_stack(s);
        return s;
    }
    // A button's click, as its press and release end it.
    void click(kiv::button& b) {
        b.clicked.fire();
        settle();
    }
};

// The progress bar of every progress box, on the real window: its percentage is drawn, centred
// over the bar's pictures. The text's pixels are those that change when the label alone is
// blanked, at 0 % and at 42.5 %.
TEST_F(app_window, progress_bar_shows_its_percentage_centred) {
    kiv::progressbar bar;
    const int x0 = 100, y0 = 120, width = 242, height = 20, picture = width - 22;
    bar.create(app->main_viewport.root_layer(), x0, y0, width, height, "bar", true, app->skin_folder);
    auto look = [&](float value, bool with_text) {
        bar.value.set(value);
        bar.on_value_changed();  // the text again, even when the value stayed
        if (!with_text) bar.percent_label.name.set("");
        bar.redraw();
        bar.present();
        GdkPixbuf* shot = shoot("progress.png");
        std::vector<rgb> seen;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) seen.push_back(pixel(shot, x0 + x, y0 + y));
        g_object_unref(shot);
        return seen;
    };
    auto same = [](const rgb& a, const rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    std::vector<std::vector<rgb>> with;
    for (float value : {0.0f, 42.5f}) {
        SCOPED_TRACE(value);
        const std::vector<rgb> text = look(value, true), blank = look(value, false);
        with.push_back(text);
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y * width + x);
                if (same(text[i], blank[i])) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        ASSERT_LE(left, right) << "no percentage drawn";
        EXPECT_LT(right, picture) << "the text stays off the cancel button";
        EXPECT_NEAR(left, picture - 1 - right, 3) << left << ".." << right;
        EXPECT_NEAR(top, height - 1 - bottom, 4) << top << ".." << bottom;
    }
    // Past the full part (42.5 % of 220 pixels ends at 93) only the text can tell them apart.
    bool differs = false;
    for (int y = 0; y < height; ++y)
        for (int x = 100; x < picture; ++x)
            differs |= !same(with[0][std::size_t(y * width + x)], with[1][std::size_t(y * width + x)]);
    EXPECT_TRUE(differs) << "the bar looks the same at 0 % and at 42.5 %";
    bar.teardown();
    app->main_viewport.root_layer()->redraw_deep();
}

TEST_F(app_window, every_dialog_as_its_command_first_shows_it) {
    stack_test::photo_folder dir;
    current_stack({dir.jpeg("a.jpg"), dir.jpeg("b.jpg")});
    kivapp::app_dialogs& d = *app->dialogs;
    struct row {
        int command;
        kiv::layer& dialog;
        const char* shot;
    };
    const row rows[] = {
        {13, d.preferences, "dialog_preferences.png"},     {34, d.ingest, "dialog_reorganize.png"},
        {38, d.export_dialog, "dialog_export.png"},
        {79, d.bad_exposure, "dialog_bad_exposure.png"},   {81, d.trash, "dialog_move_to_trash.png"},
        {134, d.quick_iptc, "dialog_quick_iptc.png"},      {135, d.complete_iptc, "dialog_complete_iptc.png"},
        {136, d.gpx_geotag, "dialog_gpx_geotag.png"},      {138, d.coordinate_geotag, "dialog_coordinates.png"},
        {175, d.color_labels, "dialog_color_labels.png"},  {176, d.iptc_editor, "dialog_iptc_editor.png"},
        {177, d.renaming_rules, "dialog_renaming_rules.png"}, {178, d.batch_rename, "dialog_batch_rename.png"},
    };
    const int W = app->main_viewport.width;
    for (const row& r : rows) {
        SCOPED_TRACE(r.shot);
        run(r.command);
        ASSERT_TRUE(r.dialog.visible.value);
        const kiv::rect f = r.dialog.window_rect();
        EXPECT_EQ(f.x, (W - f.width) / 2);
        EXPECT_LE(f.y, 0);
        GdkPixbuf* shot = shoot(r.shot);
        ASSERT_NE(shot, nullptr);
        // Inside the dialog, below its title: the dialog's grey panel, lighter than the darkened
        // window left of it.
        const int y = std::max(0, f.y) + 50;
        const rgb inside = pixel(shot, f.x + 20, y), outside = pixel(shot, f.x - 20, y);
        EXPECT_GT(inside.r, outside.r + 20);
        EXPECT_LT(inside.r, 120);
        if (&r.dialog == &d.trash) {
            // The preview is the stack about to go, with its count.
            EXPECT_TRUE(d.trash.item.available());
            EXPECT_EQ(d.trash.item.count_label.name.value, "2");
            EXPECT_EQ(d.trash.item.name_label.name.value, "photos");
        }
        g_object_unref(shot);
        r.dialog.visible.set(false);
        settle();
    }
    // The memory-card dialog, opened by a card arriving and then by its command.
    const std::string card = dir.root + "/card";
    dir.jpeg("card/DCIM/100CANON/IMG_0001.JPG");
    kiv::fake_mount_source mounts;
    d.built(d.card).watch_mounts(&mounts);
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    d.card.on_cancel();
    run(35);
    ASSERT_TRUE(d.card.visible.value);
    GdkPixbuf* card_shot = shoot("dialog_card_transfer.png");
    ASSERT_NE(card_shot, nullptr);
    const kiv::rect c = d.card.window_rect();
    EXPECT_EQ(c.x, (W - c.width) / 2);
    g_object_unref(card_shot);
    d.card.on_cancel();
    d.card.watch_mounts(nullptr);

    // The update dialog as the start shows it when the server announces a newer version.
    d.built(d.update).show_centered(true);
    GdkPixbuf* shot = shoot("dialog_update.png");
    ASSERT_NE(shot, nullptr);
    const kiv::rect f = d.update.window_rect();
    EXPECT_EQ(f.y, (app->main_viewport.height - 272) / 2);
    const rgb inside = pixel(shot, f.x + 20, f.y + 100), outside = pixel(shot, f.x - 20, f.y + 100);
    EXPECT_GT(inside.r, outside.r + 20);
    const rgb icon = pixel(shot, f.x + 41 + 10, f.y + 57 + 60);
    EXPECT_GT(icon.b, icon.r + 40) << "the blue program icon";
    g_object_unref(shot);
    d.update.on_later();

    // Every picture the window and its dialogs asked for, skin paths put together at run time
    // included, is one the skin generator makes.
    std::vector<std::string> missing;
    for (const std::string& p : kiv::missing_pictures())
        if (p.rfind(std::string(TAMOR_RESOURCE_DIR) + "/skin/", 0) == 0) missing.push_back(p);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST_F(app_window, each_dialog_carried_out_once_on_real_photos) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    stack_test::photo_folder dir;
    const std::string a = dir.jpeg("IMG_1.jpg"), b = dir.jpeg("IMG_2.jpg");
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:05:00", a, b}));
    kiv::stack_desc* s = current_stack({a, b});
    kivapp::app_dialogs& d = *app->dialogs;

    // Batch renaming by find and replace, then Undo.
    run(178);
    d.batch_rename.find_box.set_text("IMG");
    d.batch_rename.replace_box.set_text("Trip");
    click(d.batch_rename.ok_button);
    // The renames and their undo are writes of the window's queue: the files as they stand once
    // each has landed.
    EXPECT_TRUE(app->writes.settle(std::chrono::seconds(120))) << "the rename never ended";
    EXPECT_TRUE(dir.exists("Trip_1.jpg"));
    EXPECT_TRUE(dir.exists("Trip_2.jpg"));
    EXPECT_FALSE(dir.exists("IMG_1.jpg"));
    run(39);
    EXPECT_TRUE(app->writes.settle(std::chrono::seconds(120))) << "the undo never ended";
    EXPECT_TRUE(dir.exists("IMG_1.jpg"));
    EXPECT_TRUE(dir.exists("IMG_2.jpg"));
    EXPECT_EQ(stack_test::describe(*s), "IMG_1.jpg* IMG_2.jpg*");

    // exiftool starts slowly: both photos are copied aside after each step as they stand, and
    // one run reads every copy.
    dir.folder("steps");
    std::vector<std::string> copies;
    auto keep = [&](const std::string& step) {
        // The files as they stand once the step's writes have landed: the window answers first.
        EXPECT_TRUE(app->writes.settle(std::chrono::seconds(120))) << "a write asked for never ended";
        for (const std::string& p : {a, b}) {
            copies.push_back(dir.path("steps/" + step + "_" + fs::path(p).filename().string()));
            fs::copy_file(p, copies.back());
        }
    };

    // Complete IPTC: the city.
    run(135);
    const meta::tag city = kiv::iptc_layout::field_of_key("meta_iptc_image_city");
    kiv::metadata_popover_item* item = d.complete_iptc.find_item(city.group, city.name);
    ASSERT_NE(item, nullptr);
    item->edit.set_text("Lyon");
    item->apply.checked.set(true);
    click(d.complete_iptc.ok_button);
    keep("city");

    // Quick IPTC: the headline.
    run(134);
    const meta::tag headline = kiv::iptc_layout::field_of_key("meta_iptc_content_headline");
    item = d.quick_iptc.find_item(headline.group, headline.name);
    ASSERT_NE(item, nullptr);
    item->edit.set_text("Spring walk");
    item->apply.checked.set(true);
    click(d.quick_iptc.ok_button);
    keep("headline");

    // Geotagging by values: the Eiffel tower.
    run(138);
    auto& by_values = d.coordinate_geotag;
    by_values.latitude_section.decimal.fields[0]->box.set_text("48.858222");
    by_values.latitude_section.decimal.typed = true;
    by_values.latitude_section.on_control_changed(&by_values.latitude_section.decimal);
    by_values.longitude_section.decimal.fields[0]->box.set_text("2.2945");
    by_values.longitude_section.decimal.typed = true;
    by_values.longitude_section.on_control_changed(&by_values.longitude_section.decimal);
    click(by_values.ok);
    keep("values");

    // Geotagging from a GPX track: the one point at the photos' time, in Lisbon.
    const std::string gpx = dir.file("walk.gpx",
                                     "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                                     "<trkpt lat=\"38.7223\" lon=\"-9.1393\"><ele>35</ele>"
                                     "<time>2024-05-01T10:05:00Z</time></trkpt></trkseg></trk></gpx>");
    run(136);
    ASSERT_TRUE(d.gpx_geotag.load_track_file(gpx));
    click(d.gpx_geotag.ok);
    keep("track");
    // Each step as the files stood after it: the city in both, the headline, the typed
    // position, the track's position.
    const auto read = tamor_test::exiftool_lines(
        "$XMP-photoshop:City|$XMP-photoshop:Headline|$GPSLatitude|$GPSLongitude", copies);
    ASSERT_EQ(read.size(), 8u);
    EXPECT_EQ(field(read[0], 0), "Lyon");
    EXPECT_EQ(field(read[1], 0), "Lyon");
    EXPECT_EQ(field(read[2], 1), "Spring walk");
    EXPECT_NEAR(std::atof(field(read[4], 2).c_str()), 48.858222, 1e-4);
    EXPECT_NEAR(std::atof(field(read[5], 3).c_str()), 2.2945, 1e-4);
    EXPECT_NEAR(std::atof(field(read[6], 2).c_str()), 38.7223, 1e-4);
    EXPECT_NEAR(std::atof(field(read[7], 3).c_str()), -9.1393, 1e-4);

    // Move to trash: the whole stack goes to the trash.
    run(81);
    ASSERT_TRUE(d.trash.visible.value);
    click(d.trash.ok_button);
    ASSERT_TRUE(pump_until([&] { return !d.trash.running(); }));
    EXPECT_FALSE(dir.exists("IMG_1.jpg"));
    EXPECT_FALSE(dir.exists("IMG_2.jpg"));
    const auto trashed = stack_test::trashed_names();
    EXPECT_NE(std::find(trashed.begin(), trashed.end(), "IMG_1.jpg"), trashed.end());
    // Every photo of the stack went: the stack went with them.
    EXPECT_FALSE(app->catalog.contains_stack(s));
    ::unsetenv("TZ");
}

}  // namespace

// Every item widget of the menu bar and its menus, depth first.
void menu_widgets(GtkWidget* shell, std::vector<GtkWidget*>& out) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next) {
        out.push_back(GTK_WIDGET(c->data));
        if (GTK_IS_MENU_ITEM(c->data))
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data))) menu_widgets(sub, out);
    }
    g_list_free(children);
}

// The item of `shell` whose label reads `text`; null when there is none.
GtkWidget* item_labelled(GtkWidget* shell, const std::string& text) {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c && !found; c = c->next) {
        if (!GTK_IS_MENU_ITEM(c->data)) continue;
        GtkWidget* row = gtk_bin_get_child(GTK_BIN(c->data));
        if (!row || !GTK_IS_CONTAINER(row)) continue;
        GList* labels = gtk_container_get_children(GTK_CONTAINER(row));
        if (labels && GTK_IS_LABEL(labels->data) && text == gtk_label_get_text(GTK_LABEL(labels->data)))
            found = GTK_WIDGET(c->data);
        g_list_free(labels);
    }
    g_list_free(children);
    return found;
}

// A key pressed and released on the window, through GTK's event handling (whatever window the
// X server has focused).
void send_key(GtkWidget* top, guint keyval) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
    for (GdkEventType kind : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(kind);
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.hardware_keycode = n > 0 ? guint16(keys[0].keycode) : 0;
        gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
    g_free(keys);
}

// The pointer moved onto the widget's middle, through the X server.
void point_at_middle(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    XTestFakeMotionEvent(x_display(), -1, ox + a.x + a.width / 2, oy + a.y + a.height / 2, CurrentTime);
    XFlush(x_display());
}

// A press and release of the first button where the pointer is, through the X server.
void click_here() {
    XTestFakeButtonEvent(x_display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x_display(), 1, False, CurrentTime);
    XFlush(x_display());
}

// Opening every menu while stepping through photos rebuilds nothing and costs at most one
// menu-state pass per step; an item under the pointer of an open menu keeps working through a
// change of the menu states and activates on its first click.
// The secondary loupe starts hidden and is composed only when shown: its command shows it as a
// loupe composed anew from all its parts shows it, over what the window showed before.
TEST_F(app_window, a_loupe_hidden_at_start_shows_whole_when_its_command_shows_it) {
    kiv::loupe& l = app->secondary_loupe;
    ASSERT_FALSE(l.visible.value);
    GdkPixbuf* before = shoot("loupe_hidden.png");
    ASSERT_NE(before, nullptr);
    run(171);
    ASSERT_TRUE(l.visible.value);
    const kiv::rect r = l.window_rect();
    ASSERT_GT(r.width, 100);
    ASSERT_GT(r.height, 100);
    GdkPixbuf* shown = shoot("loupe_shown.png");
    ASSERT_NE(shown, nullptr);
    l.refresh();
    l.redraw();
    l.present();
    GdkPixbuf* again = shoot("loupe_composed_again.png");
    ASSERT_NE(again, nullptr);
    auto same = [](const rgb& a, const rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    int differing = 0, covered = 0;
    for (int y = std::max(0, r.y); y < r.y + r.height && y < app->main_viewport.height; ++y)
        for (int x = std::max(0, r.x); x < r.x + r.width && x < app->main_viewport.width; ++x) {
            differing += same(pixel(shown, x, y), pixel(again, x, y)) ? 0 : 1;
            covered += same(pixel(shown, x, y), pixel(before, x, y)) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(covered, r.width * r.height / 4);
    for (GdkPixbuf* p : {before, shown, again}) g_object_unref(p);
}

TEST_F(app_window, menus_stay_put_while_browsing_and_an_item_activates_on_its_first_click) {
    window_manager wm;
    ASSERT_GT(wm.pid, 0);
    ASSERT_TRUE(pump_until([&] { return wm.running(); }));
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(dir.jpeg("P" + std::to_string(i) + ".jpg"));
    kiv::stack_desc* s = current_stack(paths);
    s->select_only(s->photos[0]);
    app->main_view.grid.update_all_photos();
    GtkWidget* top = backend->toplevel(app->main_viewport);
    gtk_window_present(GTK_WINDOW(top));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(top)); }));
    settle();
    GtkWidget* bar = backend->menu_widget(backend->menu_bar(app->main_viewport, false));
    ASSERT_NE(bar, nullptr);
    std::vector<GtkWidget*> before;
    menu_widgets(bar, before);
    ASSERT_GT(before.size(), 100u);

    auto open_every_menu = [&] {
        GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
        for (GList* t = titles; t; t = t->next) {
            GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
            if (!menu) continue;
            gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(t->data));
            EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* i = items; i; i = i->next) {
                GtkWidget* sub = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data)) : nullptr;
                if (!sub || !gtk_widget_get_sensitive(GTK_WIDGET(i->data))) continue;
                gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), GTK_WIDGET(i->data));
                EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(sub); }));
                gtk_menu_shell_deselect(GTK_MENU_SHELL(menu));
            }
            g_list_free(items);
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
            EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
        }
        g_list_free(titles);
        settle();
    };
    auto selected_index = [&] {
        for (std::size_t i = 0; i < s->photos.size(); ++i)
            if (s->photos[i]->selected) return int(i);
        return -1;
    };
    // Right through the X server, in the grid and then in the flow view.
    auto step = [&](const char* where) {
        const int from = selected_index();
        const int passes = app->menu_state_passes();
        send_key(top, GDK_KEY_Right);
        EXPECT_TRUE(pump_until([&] { return selected_index() == from + 1; }))
            << where << " from " << from << " to " << selected_index() << " flow at "
            << app->main_view.flow.current_index.value;
        settle();
        wait_clock_ticks();  // a pass the step left for the clock is counted as the step's
        EXPECT_LE(app->menu_state_passes() - passes, 1) << where << " from " << from;
    };
    // Each view's menus opened once: every item is made by then, and the two steps after it
    // would meet any rebuild a step causes.
    open_every_menu();
    step("grid");
    step("grid");
    run(kiv::cmd::microfilm);
    ASSERT_TRUE(app->main_view.flow_mode.checked.value);
    open_every_menu();
    step("flow");
    step("flow");
    std::vector<GtkWidget*> after;
    menu_widgets(bar, after);
    EXPECT_EQ(after, before) << "menu items were rebuilt";

    // Edit, the pointer on "Select Photos", the menu states change while it is open (a new
    // selection), then one click.
    run(kiv::cmd::grid);
    GtkWidget* edit = item_labelled(bar, "Edit");
    ASSERT_NE(edit, nullptr);
    GtkWidget* edit_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit));
    GtkWidget* select_all = item_labelled(edit_menu, "Select Photos");
    ASSERT_NE(select_all, nullptr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        s->select_only(s->photos[std::size_t(attempt)]);
        app->on_view_selection_changed();
        settle();
        point_at_middle(edit);
        click_here();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(edit_menu); })) << attempt;
        settle();
        ASSERT_TRUE(gtk_widget_get_sensitive(select_all)) << attempt;
        point_at_middle(select_all);
        EXPECT_TRUE(pump_until([&] { return (gtk_widget_get_state_flags(select_all) & GTK_STATE_FLAG_PRELIGHT) != 0; })) << attempt;
        // Nothing selected: the selection commands grey out and come back while the menu stays open.
        s->select_only(nullptr);
        app->update_menu_states();
        s->select_only(s->photos[0]);
        app->on_view_selection_changed();
        settle();
        click_here();
        EXPECT_TRUE(pump_until([&] { return std::size_t(s->count_selected()) == s->photos.size(); }))
            << "attempt " << attempt << ": the first click did nothing";
        EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(edit_menu); })) << attempt;
        settle();
    }
}

// A memory card already in the reader when the program starts, beside a stick without "DCIM":
// the File menu, opened by a click, shows Transfer CARD enabled, though no dialog opened by
// itself; a click on the item opens the dialog on the card.
class app_window_with_a_card : public app_window {
protected:
    void SetUp() override {
        dir.jpeg("card/DCIM/100CANON/IMG_0001.JPG");
        dir.folder("stick/notes");
        mounts.add(kiv::mount_info{dir.root + "/stick", "STICK", true, true});
        mounts.add(kiv::mount_info{dir.root + "/card", "EOS_DIGITAL", true, true});
        kiv::set_mount_source(&mounts);
        app_window::SetUp();
    }
    void TearDown() override {
        app_window::TearDown();
        kiv::set_mount_source(nullptr);
    }
    stack_test::photo_folder dir;
    kiv::fake_mount_source mounts;
};

TEST_F(app_window_with_a_card, transfer_card_is_enabled_for_a_card_in_the_reader_at_start) {
    kivapp::app_dialogs& d = *app->dialogs;
    EXPECT_FALSE(d.is_built(d.card) && d.card.visible.value) << "no dialog opens by itself";
    GtkWidget* top = backend->toplevel(app->main_viewport);
    gtk_window_present(GTK_WINDOW(top));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(top)); }));
    settle();
    GtkWidget* bar = backend->menu_widget(backend->menu_bar(app->main_viewport, false));
    ASSERT_NE(bar, nullptr);
    GtkWidget* file = item_labelled(bar, "File");
    ASSERT_NE(file, nullptr);
    GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
    GtkWidget* transfer = item_labelled(file_menu, "Transfer CARD to computer...");
    ASSERT_NE(transfer, nullptr);
    point_at_middle(file);
    click_here();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(file_menu); }));
    settle();
    ASSERT_TRUE(gtk_widget_get_sensitive(transfer)) << "greyed with a card in the reader";
    point_at_middle(transfer);
    EXPECT_TRUE(pump_until([&] { return (gtk_widget_get_state_flags(transfer) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
    click_here();
    EXPECT_TRUE(pump_until([&] { return d.is_built(d.card) && d.card.visible.value; }));
    EXPECT_EQ(d.card.card_path, dir.root + "/card/DCIM");
    if (gtk_widget_get_mapped(file_menu)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    d.card.on_cancel();
    settle();
}
