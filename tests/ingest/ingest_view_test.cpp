// The ingest dialog on the headless backend with scripted folder dialogs, menus and message
// boxes: its refusals, copies and moves run to the end, failures, a cancel, the template editor's
// fields in the copies, "Show Log" through the desktop's default application, and the source
// stack deleted while the transfer runs.
#include "ingest/ingest_view.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "catalog/catalog.h"
#include "editing/iptc_layout.h"
#include "editing/metadata_popover.h"
#include "framework/file_system.h"
#include "ingest/renaming_rules_view.h"
#include "tests/catalog/search_fixture.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/ingest/dialog_fixture.h"

namespace {

using stack_test::photo_folder;
namespace fs = std::filesystem;

// exiftool's reading of one tag (-s3), run without a shell.
std::string exiftool_value(const std::string& path, const std::string& tag) {
    std::string option = "-" + tag;
    const char* argv[] = {"exiftool", "-s3", option.c_str(), path.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      nullptr, &status, nullptr))
        return "-";
    std::string value = out ? out : "";
    g_free(out);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// Every file under the folder, relative, sorted.
std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class IngestDialog : public ingest_test::dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        rules.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
        dialog.owner = &cat;
        dialog.rules = &rules;
        dialog.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    }
    void TearDown() override {
        wait_for_workers();
        dialog.teardown();
        rules.teardown();
        dialog_test::TearDown();
    }
    // A stack of `count` photos taken by "TestCam" on 6 May 2024, made current.
    kiv::stack_desc* add_stack(const std::string& name, int count, std::uint8_t kind = kiv::kind_folder) {
        std::vector<search_test::photo_spec> specs;
        for (int i = 0; i < count; ++i)
            specs.push_back({dir.path(name + "/IMG_" + std::to_string(i) + ".jpg"),
                             {"-Model=TestCam", "-DateTimeOriginal=2024:05:06 10:00:00"}});
        EXPECT_TRUE(search_test::make_photos(specs, dir.root));
        kiv::stack_desc* s = cat.new_stack(name);
        s->kind = kind;
        fill(*s, specs);
        cat.add_stack(s);
        cat.set_current_stack(s);
        return s;
    }
    void fill(kiv::stack_desc& s, const std::vector<search_test::photo_spec>& specs) {
        kiv::open_option_list files;
        for (const auto& p : specs) files.push_back(stack_test::file_option(p.path));
        s.add_photos(files, true);
    }
    // OK with the destination, run to the end.
    void transfer_into(const std::string& destination) {
        dialog.set_destination_folder(destination);
        ASSERT_TRUE(dialog.on_ok());
        deliver_until([&] { return !dialog.transferring(); });
    }

    photo_folder dir;
    kiv::catalog cat;
    kiv::renaming_rules_view rules;
    kiv::ingest_media_view dialog;
};

TEST_F(IngestDialog, controls_and_refusals_in_their_order) {
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.frame.width, 585);
    EXPECT_EQ(dialog.frame.height, 308);
    EXPECT_EQ(dialog.title.name.value, "Reorganize your photos");
    EXPECT_EQ(dialog.ok_button.name.value, "OK");
    EXPECT_EQ(dialog.focus.members.size(), 11u);
    // The destination starts in the Pictures folder when there is one.
    std::string pictures;
    if (!kiv::get_special_folder(pictures, kiv::special_pictures) || !kiv::folder_exists(pictures)) pictures.clear();
    EXPECT_EQ(dialog.destination_folder(), pictures);

    // Without preferences.
    dialog.apply_options(kiv::ingest_options{});
    EXPECT_EQ(dialog.folder_button.name.value, "Choose a Folder...");
    EXPECT_TRUE(dialog.subfolder_box.checked.value);
    EXPECT_FALSE(dialog.second_copy_box.checked.value);
    EXPECT_TRUE(dialog.show_alert_box.checked.value);

    // The folder button shows the last component, "/" for the root; a cancel empties it.
    for (auto [answer, caption] : {std::pair{std::string("/"), "/"}, {dir.folder("My Trip"), "My Trip"},
                                   {std::string(), "Choose a Folder..."}}) {
        folders.answer(answer);
        dialog.on_folder_button();
        EXPECT_EQ(dialog.folder_button.name.value, caption);
        EXPECT_EQ(dialog.destination_line.name.value, answer);
    }
    // The mode menu: Move chosen, then a dismissed menu changes nothing.
    backend.popup_script.push_back(kiv::popup_command(5));
    dialog.on_mode_button();
    EXPECT_EQ(dialog.mode_button.name.value, "Move");
    dialog.on_mode_button();
    EXPECT_EQ(dialog.transfer_mode_choice, 5);
    dialog.choose_transfer_mode(4);

    // What the preferences keep comes back as it was given.
    kiv::ingest_options kept;
    kept.create_subfolder = false;
    kept.make_second_copy = kept.add_iptc = kept.backup_index_for_search = true;
    kept.index_for_search = false;
    kept.folder = dir.folder("kept");
    kept.backup_folder = dir.folder("kept copy");
    dialog.apply_options(kept);
    const kiv::ingest_options back = dialog.options();
    EXPECT_EQ(std::tie(back.create_subfolder, back.make_second_copy, back.add_iptc, back.index_for_search,
                       back.backup_index_for_search, back.folder, back.backup_folder),
              std::tie(kept.create_subfolder, kept.make_second_copy, kept.add_iptc, kept.index_for_search,
                       kept.backup_index_for_search, kept.folder, kept.backup_folder));
    EXPECT_EQ(dialog.backup.path_line.name.value, kept.backup_folder);
    dialog.apply_options(kiv::ingest_options{});

    // The rules' menu button shows the rules dialog; closing it gives the focus back.
    dialog.show_centered(false);
    dialog.on_rules_menu();
    EXPECT_TRUE(rules.visible.value);
    rules.on_close();
    EXPECT_EQ(kiv::focus_group::active_group, &dialog.focus);
    dialog.on_cancel();
    EXPECT_FALSE(dialog.visible.value);

    // Each refusal in its turn; the rules count even with "Create Subfolder + Rename" off.
    add_stack("Trip", 1);
    std::string title, text;
    const auto refused = [&](const char* expected) {
        answer_next_box(title, text);
        EXPECT_FALSE(dialog.on_ok());
        EXPECT_EQ(title, "An error occured");
        EXPECT_EQ(text, expected);
    };
    refused("Before you continue, please set the destination path.");
    dialog.set_destination_folder(dir.folder("out"));
    dialog.second_copy_box.checked.set(true);
    refused("Before you continue, please set the second copy path.");
    dialog.backup.set_folder(dir.folder("copy"));
    EXPECT_EQ(dialog.backup.folder_button.name.value, "copy");
    dialog.subfolder_box.checked.set(false);
    rules.settings.file_rules.clear();
    refused("Before you continue, please set the file renaming rules.");
    rules.settings.file_rules = {kiv::rule_original_name};
    rules.settings.folder_rules.clear();
    refused("Before you continue, please set the folder naming rules.");
    EXPECT_FALSE(dialog.transferring());
    EXPECT_TRUE(tree(dir.path("out")).empty());
}

TEST_F(IngestDialog, copies_of_a_selection_and_of_a_whole_stack) {
    kiv::stack_desc* s = add_stack("Trip", 10);
    for (int i : {1, 4, 7}) s->photos[size_t(i)]->selected = true;
    dialog.selected_only = true;
    dialog.show_centered(false);
    EXPECT_EQ(dialog.shown_stack.photos.size(), 3u);
    EXPECT_EQ(dialog.shown_stack.name, "Trip");
    std::string title, text;
    answer_next_box(title, text);
    const std::string out = dir.folder("2011");
    transfer_into(out);
    // The default rules: camera, year, month and day folders, the original names.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"TestCam/2024/05/06/IMG_1.jpg", "TestCam/2024/05/06/IMG_4.jpg",
                                                   "TestCam/2024/05/06/IMG_7.jpg", "tamor_ingest_log.txt"}));
    EXPECT_EQ(title, "The transfer was completed successfully.");
    EXPECT_EQ(text, out);
    EXPECT_EQ(dialog.log_path, out + "/tamor_ingest_log.txt");
    const std::string log = photo_folder::read_text(dialog.log_path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    ASSERT_NE(dialog.last_album, nullptr);
    EXPECT_EQ(dialog.last_album->name, "2011");
    EXPECT_EQ(dialog.last_album->kind, kiv::kind_album);
    EXPECT_EQ(dialog.last_album->photos.size(), 3u);
    EXPECT_EQ(dialog.last_album->photos[0]->local_path(), out + "/TestCam/2024/05/06/IMG_1.jpg");
    // The source stack is back to normal and stays; the catalog has no current stack.
    EXPECT_TRUE(cat.contains_stack(s));
    EXPECT_FALSE(s->busy.value);
    EXPECT_EQ(cat.current_stack, nullptr);
    EXPECT_EQ(s->photos.size(), 10u);

    // All ten without the selection switch; no alert asked, no box; the albums' keys differ.
    kiv::stack_desc* first_album = dialog.last_album;
    cat.set_current_stack(s);
    dialog.selected_only = false;
    dialog.show_alert_box.checked.set(false);
    transfer_into(dir.folder("all"));
    EXPECT_EQ(tree(dir.path("all")).size(), 11u);
    EXPECT_EQ(dialog.last_album->photos.size(), 10u);
    EXPECT_NE(dialog.last_album->path, first_album->path);
    EXPECT_EQ(title, "The transfer was completed successfully.");  // untouched: no box this time
}

TEST_F(IngestDialog, moves_take_only_what_went) {
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_move);
    dialog.subfolder_box.checked.set(false);
    std::string title, text;

    // A whole folder stack: it leaves the catalog, a new album holds the photos.
    add_stack("Folder", 3);
    answer_next_box(title, text);
    transfer_into(dir.folder("moved"));
    // (The album may take the freed stack's address: look for the name.)
    for (kiv::stack_desc* st : cat.stacks) EXPECT_NE(st->name, "Folder");
    EXPECT_EQ(tree(dir.path("moved")).size(), 4u);
    EXPECT_EQ(text.rfind("The transfered stack was removed from the current catalog", 0), 0u) << text;
    ASSERT_NE(dialog.last_album, nullptr);
    EXPECT_EQ(dialog.last_album->photos.size(), 3u);

    // Three selected photos of an album: those three leave it, the album stays.
    kiv::stack_desc* album = add_stack("Album", 6, kiv::kind_album);
    for (int i : {0, 2, 5}) album->photos[size_t(i)]->selected = true;
    dialog.selected_only = true;
    answer_next_box(title, text);
    transfer_into(dir.folder("three"));
    ASSERT_TRUE(cat.contains_stack(album));
    std::vector<std::string> left;
    for (auto* e : album->photos) left.push_back(e->name);
    EXPECT_EQ(left, (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg", "IMG_4.jpg"}));
    EXPECT_EQ(text, dir.path("three"));  // the plain success box: no stack was removed

    // The reject stack is emptied, never removed.
    dialog.selected_only = false;
    auto specs = std::vector<search_test::photo_spec>{{dir.path("Rejects/R_0.jpg"), {}},
                                                      {dir.path("Rejects/R_1.jpg"), {}}};
    ASSERT_TRUE(search_test::make_photos(specs, dir.root));
    fill(cat.reject_stack, specs);
    cat.set_current_stack(&cat.reject_stack);
    answer_next_box(title, text);
    transfer_into(dir.folder("rejects"));
    EXPECT_TRUE(cat.contains_stack(&cat.reject_stack));
    EXPECT_TRUE(cat.reject_stack.photos.empty());
    EXPECT_EQ(tree(dir.path("rejects")).size(), 3u);
}

TEST_F(IngestDialog, two_of_five_failing) {
    kiv::stack_desc* s = add_stack("Trip", 5);
    for (int i : {1, 3}) ::unlink(s->photos[size_t(i)]->local_path().c_str());
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_move);
    dialog.subfolder_box.checked.set(false);
    std::string title, text;
    answer_next_box(title, text);
    const size_t stacks = cat.stacks.size();
    transfer_into(dir.folder("out"));
    EXPECT_EQ(title, "An error occured during transfer.");
    // Each reason once, with how many files it stopped.
    EXPECT_EQ(text, "An error occured during transfer.  Transfered 3 of 5 files.\nsource file not exist (2 files)");
    // No album; the three moved photos left the stack, which keeps the two that failed.
    EXPECT_EQ(cat.stacks.size(), stacks);
    EXPECT_EQ(dialog.last_album, nullptr);
    ASSERT_TRUE(cat.contains_stack(s));
    std::vector<std::string> left;
    for (auto* e : s->photos) left.push_back(e->name);
    EXPECT_EQ(left, (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg"}));
    const std::string log = photo_folder::read_text(dir.path("out/tamor_ingest_log.txt"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
}

// "Show Log" in the end box when the log cannot be shown (no program for text files on this
// desktop, or the log gone since): a box says so, with the log's path and the launcher's reason.
TEST_F(IngestDialog, show_log_that_cannot_open_says_why) {
    GAppInfo* viewer = g_app_info_get_default_for_type("text/plain", FALSE);
    const bool no_viewer = viewer == nullptr;
    if (viewer) g_object_unref(viewer);
    for (const bool log_gone : {false, true}) {
        SCOPED_TRACE(log_gone ? "the log gone" : "no program for text files");
        // A program that would show the log opens a window of its own: that row needs a desktop
        // without one.
        if (!log_gone && !no_viewer) continue;
        kiv::stack_desc* s = add_stack(log_gone ? "Gone" : "Trip", 2);
        ::unlink(s->photos[1]->local_path().c_str());
        dialog.choose_transfer_mode(kiv::ingest_media_view::choice_copy);
        dialog.subfolder_box.checked.set(false);
        const std::string out = dir.folder(log_gone ? "gone" : "out");
        const std::string log = out + "/tamor_ingest_log.txt";
        std::string title, text, second_title, second_text;
        answer_next_box(title, text, 2);
        if (log_gone) backend.loop_script.push_front([log] { ::unlink(log.c_str()); });
        answer_next_box(second_title, second_text);
        transfer_into(out);
        EXPECT_EQ(title, "An error occured during transfer.");
        EXPECT_EQ(second_title, "An error occured");
        const std::string said = "The transfer log \"" + log + "\" could not be opened: ";
        EXPECT_EQ(second_text.rfind(said, 0), 0u) << second_text;
        EXPECT_GT(second_text.size(), said.size() + 3) << "the launcher's reason follows: " << second_text;
        backend.loop_script.clear();
    }
}

// Copies onto a small file system that fills up: the end box gives the system's reason, and says
// that the log could not be written there either (a tmpfs the test mounts as root; skipped
// where it can't).
TEST_F(IngestDialog, a_full_disk_is_named_in_the_end_box) {
    const std::string small = dir.folder("small");
    if (::geteuid() != 0 || ::mount("tamor_full", small.c_str(), "tmpfs", 0, "size=160k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } cleanup{small};
    kiv::stack_desc* s = add_stack("Trip", 3);
    // Photos larger than the file system: none fits, and the log finds it full.
    for (kiv::stack_item_desc* e : s->photos) photo_folder::write_text(e->local_path(), std::string(100 << 10, 'x'));
    const int filler = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    while (::write(filler, "f", 1) == 1) {
    }
    ::close(filler);
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_copy);
    dialog.subfolder_box.checked.set(false);
    std::string title, text;
    answer_next_box(title, text);
    transfer_into(small);
    EXPECT_EQ(text, "An error occured during transfer.  Transfered 0 of 3 files.\n"
                    "copy uncompleted: No space left on device (3 files)\n"
                    "The transfer log \"" + small + "/tamor_ingest_log.txt\" could not be written: "
                    "No space left on device");
}

// A move off a read-only file system (a locked card): every photo is copied and the copies are
// kept, but none of the originals can go. The end box says both, not "0 transfered" alone (a
// tmpfs the test mounts as root and makes read-only; skipped where it can't).
TEST_F(IngestDialog, a_move_off_a_read_only_card_says_the_copies_were_made) {
    const std::string card = dir.folder("Card");
    if (::geteuid() != 0 || ::mount("tamor_card", card.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } cleanup{card};
    kiv::stack_desc* s = add_stack("Card", 3);
    ASSERT_EQ(s->photos.size(), 3u);
    ASSERT_EQ(::mount("tamor_card", card.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_move);
    dialog.subfolder_box.checked.set(false);
    std::string title, text;
    answer_next_box(title, text);
    transfer_into(dir.folder("out"));
    EXPECT_EQ(tree(dir.path("out")).size(), 4u) << "three copies and the log";
    EXPECT_EQ(tree(card).size(), 3u);
    // The first line counts the copies made; the next says what stayed behind.
    EXPECT_EQ(text.rfind("An error occured during transfer.  Transfered 3 of 3 files. 3 originals could not be "
                         "removed and are still where they were; the copies are kept.\n",
                         0),
              0u)
        << text;
}

TEST_F(IngestDialog, a_cancel_ends_after_the_worker_and_a_deleted_stack_is_left_alone) {
    kiv::stack_desc* s = add_stack("Trip", 4);
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_move);
    dialog.subfolder_box.checked.set(false);
    gate reached, release;
    int after_release = 0;
    dialog.after_each_entry = [&](int i) {
        if (i == 0) {
            reached.open();
            release.wait();
        } else {
            ++after_release;
        }
    };
    int ended = 0;
    struct counter {
        int* n;
        void bump() { ++*n; }
    } count{&ended};
    dialog.finished.add(kiv::funct<counter>(&count, &counter::bump));
    dialog.set_destination_folder(dir.folder("c"));
    ASSERT_TRUE(dialog.on_ok());
    EXPECT_TRUE(s->busy.value);
    ASSERT_TRUE(reached.wait());
    dialog.running_request()->cancel();
    // The handler waits for the worker, which is still inside its first entry.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(dialog.transferring());
    release.open();
    deliver_until([&] { return !dialog.transferring(); });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(after_release, 0);
    EXPECT_FALSE(s->busy.value);
    // The one photo moved left the stack; no album, no box; the worker wrote the log.
    EXPECT_EQ(s->photos.size(), 3u);
    EXPECT_EQ(dialog.last_album, nullptr);
    EXPECT_TRUE(fs::exists(dir.path("c/tamor_ingest_log.txt")));

    // The source stack deleted while its transfer runs.
    dialog.choose_transfer_mode(kiv::ingest_media_view::choice_copy);
    dialog.show_alert_box.checked.set(false);
    cat.set_current_stack(s);
    dialog.set_destination_folder(dir.folder("d"));
    ASSERT_TRUE(dialog.on_ok());
    ASSERT_TRUE(reached.wait());
    cat.remove_stack(s);
    release.open();
    deliver_until([&] { return !dialog.transferring(); });
    ASSERT_NE(dialog.last_album, nullptr);
    EXPECT_EQ(dialog.last_album->photos.size(), 3u);
    dialog.finished.remove(kiv::funct<counter>(&count, &counter::bump));
}

TEST_F(IngestDialog, template_fields_go_into_the_copies) {
    kiv::metadata_popover editor;
    editor.build_full_layout();
    const auto size = editor.measure_layout();
    editor.create(v.root_layer(), 100, 100, size.first, size.second, "iptc", false, TAMOR_SKIN_DIR);
    const meta::tag headline = kiv::iptc_layout::field_of_key("meta_iptc_content_headline");
    auto states = editor.field_states();
    for (auto& f : states)
        if (f.group == headline.group && f.name == headline.name) {
            f.text = "Harbour at dawn";
            f.checked = true;
        }
    editor.set_field_states(states);
    dialog.metadata = &editor;
    dialog.iptc_box.checked.set(true);
    dialog.subfolder_box.checked.set(false);
    dialog.show_alert_box.checked.set(false);
    add_stack("Trip", 1);
    transfer_into(dir.folder("out"));
    EXPECT_EQ(exiftool_value(dir.path("out/IMG_0.jpg"), "Headline"), "Harbour at dawn");
    EXPECT_EQ(exiftool_value(dir.path("Trip/IMG_0.jpg"), "Headline"), "");
    dialog.metadata = nullptr;
    editor.teardown();
}

TEST_F(IngestDialog, show_log_opens_the_log_with_the_default_application) {
    // A desktop entry for plain text, as a desktop installs an editor; it writes its argument.
    const std::string data = g_get_user_data_dir();
    const std::string marker = dir.path("opened");
    const std::string script = dir.path("viewer.sh");
    photo_folder::write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker + ".tmp' && mv '" + marker +
                                         ".tmp' '" + marker + "'\n");
    ::chmod(script.c_str(), 0755);
    fs::create_directories(data + "/applications");
    photo_folder::write_text(data + "/applications/tamor-log-viewer.desktop",
                             "[Desktop Entry]\nType=Application\nName=Log viewer\nExec=" + script +
                                 " %f\nMimeType=text/plain;\n");
    photo_folder::write_text(data + "/applications/mimeapps.list",
                             "[Default Applications]\ntext/plain=tamor-log-viewer.desktop\n");
    add_stack("Trip", 1);
    dialog.subfolder_box.checked.set(false);
    std::string title, text;
    answer_next_box(title, text, 2);
    transfer_into(dir.folder("out"));
    EXPECT_EQ(title, "The transfer was completed successfully.");
    gate never;
    for (int i = 0; i < 5000 && !fs::exists(marker); ++i) never.wait(1, std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(photo_folder::read_text(marker), dir.path("out/tamor_ingest_log.txt"));
    fs::remove(data + "/applications/mimeapps.list");
    fs::remove(data + "/applications/tamor-log-viewer.desktop");
}
