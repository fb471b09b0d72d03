// The application on the headless backend over a temporary folder of real photos, for the tests
// of the commands on photos and stacks: its own user folders and search index, scripted file
// dialogs, message boxes answered from the nested loop, exiftool as the independent reader.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "catalog/db_search.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "meta/reader.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "pix/png.h"
#include "pix/tiff.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "platform/headless/headless_backend.h"
#include "tests/framework/file_contents.h"
#include "tests/framework/test_peers.h"
#include "tests/framework/unprivileged.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/window_procedure.h"

namespace photo_test {

namespace fs = std::filesystem;

using tamor_test::exiftool_lines;
using tamor_test::output_of;
using tamor_test::quoted;

inline bool exiftool_available() { return ::access("/usr/bin/exiftool", X_OK) == 0; }

inline bool exiftool_set(const std::vector<std::string>& arguments) {
    std::string command = "/usr/bin/exiftool -q -overwrite_original";
    for (const std::string& a : arguments) command += " " + quoted(a);
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

using tamor_test::as_unprivileged;

class app_with_photos : public ::testing::Test {
protected:
    void SetUp() override {
        // The metadata toolkit's tables, once for the process, as the program does at start.
        static const bool metadata_ready = meta::init();
        ASSERT_TRUE(metadata_ready);
        previous_ = kiv::install_backend(&backend);
        // Pictures and metadata read in the background reach the interface thread through GLib.
        hand_off = std::make_unique<kiv::glib_hand_off>();
        kiv::set_file_dialog_backend(&dialogs);
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        std::string pattern = fs::temp_directory_path().string() + "/tamor_photos_XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr);
        root = made;
        ::chmod(root.c_str(), 0755);
        folders.config = root + "/config";
        folders.data = root + "/data";
        saved_index_ = kiv::search_index_path;
        kiv::search_index_path = root + "/index.idx";
    }
    void TearDown() override {
        // The application's requests end and their workers hand over before it goes.
        if (app) {
            app->cancel_requests();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (kiv::thread_request::running_workers() > 0 && std::chrono::steady_clock::now() < limit) {
                hand_off->deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
            }
        }
        app.reset();
        // A write that landed while the requests ended started an index update: its thread reads
        // with libraries whose statics go when the test's process ends, so it ends first.
        kiv::end_index_updates();
        kiv::viewport::main_viewport = nullptr;
        kiv::set_file_dialog_backend(nullptr);
        kiv::install_backend(previous_);
        kiv::search_index_path = saved_index_;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
        hand_off.reset();
    }

    // The interface thread's work (hand-offs, idle work) until `done`, within a generous limit.
    bool pump_until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            hand_off->deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        return true;
    }

    kivapp::application& start() {
        app = std::make_unique<kivapp::application>();
        app->resource_folder = TAMOR_RESOURCE_DIR;
        app->ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
        app->show_error = [this](const std::string& m) { errors.push_back(m); };
        EXPECT_TRUE(app->init(folders, true));
        return *app;
    }

    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string folder(const std::string& name) const {
        fs::create_directories(path(name));
        ::chmod(path(name).c_str(), 0755);
        return path(name);
    }
    // A small real picture of the kind the extension names (".jpg", ".tif", ".png"); other
    // extensions get a few bytes that stand for a raw file.
    std::string photo(const std::string& name) const {
        const std::string p = path(name);
        fs::create_directories(fs::path(p).parent_path());
        const std::string ext = fs::path(p).extension().string();
        pix::write_image_options w;
        std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
        for (int i = 0; i < 64; ++i) {
            pixels[i * 4] = std::uint8_t(i * 3);
            pixels[i * 4 + 1] = 120;
            pixels[i * 4 + 2] = 40;
            pixels[i * 4 + 3] = 255;
        }
        bool ok = true;
        if (ext == ".jpg")
            ok = pix::write_jpeg(w, p);
        else if (ext == ".tif")
            ok = pix::write_tiff(w, p);
        else if (ext == ".png")
            ok = pix::write_png(w, p);
        else
            std::ofstream(p, std::ios::binary) << "raw photo bytes";
        EXPECT_TRUE(ok) << p;
        ::chmod(p.c_str(), 0644);
        return p;
    }
    static void write_text(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), 0644);
    }
    static std::string read_text(const std::string& p) { return tamor_test::read_file(p); }
    static std::vector<std::string> names_in(const std::string& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // An album of the files, made current, with the photos at `selected` (indexes) selected.
    kiv::stack_desc& album(const std::vector<std::string>& paths, const std::vector<int>& selected = {},
                           const std::string& name = "album") {
        kiv::stack_desc* s = app->catalog.new_stack(name);
        s->kind = kiv::kind_album;
        s->path = name;
        app->catalog.add_stack(s);
        kiv::open_option_list files;
        for (const std::string& p : paths) files.emplace_back(kiv::path_to_url(p), "", "");
        s->add_photos(files);
        for (int i : selected) s->photos[std::size_t(i)]->selected = true;
        app->catalog.set_current_stack(s);
        return *s;
    }
    void select_only(kiv::stack_desc& s, const std::vector<int>& selected) {
        for (kiv::stack_item_desc* e : s.photos) e->selected = false;
        for (int i : selected) s.photos[std::size_t(i)]->selected = true;
    }
    static std::vector<std::string> names_of(const kiv::stack_desc& s) {
        std::vector<std::string> names;
        for (const kiv::stack_item_desc* e : s.photos) names.push_back(e->name);
        return names;
    }

    // Chosen as from the menu, and followed to the end of the writes it asked for: one that
    // waits for another's lock ends later, on the interface thread.
    void choose(int id) {
        kiv::post_menu_command(-1, id);
        backend.deliver_posted();
        EXPECT_TRUE(app->writes.settle(std::chrono::seconds(120))) << "a write asked for never ended";
    }
    // As the menu stands once the queued menu-state pass has run.
    bool greyed(int id) {
        if (app->menu_states_pending()) app->update_menu_states();
        const auto [menu, i] = item_in(app->menu_bar, id);
        return menu && (backend.menu_item_state(menu, i) & kiv::menu_item_grayed) != 0;
    }
    std::pair<kiv::menu_handle, int> item_in(kiv::menu_handle menu, int id) {
        for (int i = 0; i < backend.menu_item_count(menu); ++i) {
            if (kiv::menu_handle sub = backend.menu_item_submenu(menu, i)) {
                auto found = item_in(sub, id);
                if (found.first) return found;
            } else if (backend.menu_item_command(menu, i) == id) {
                return {menu, i};
            }
        }
        return {0, -1};
    }
    std::string item_text(int id) {
        const auto [menu, i] = item_in(app->menu_bar, id);
        return menu ? backend.menu_item_text(menu, i) : std::string();
    }
    // The next message box shown is answered with its first button; its text is recorded.
    void answer_next_box(int button = 1) {
        backend.loop_script.push_back([this, button] {
            kiv::message_view* box = kiv::shown_message_view();
            if (!box) return;
            boxes.push_back(box->text);
            if (button == 1) box->on_button1();
            else box->on_button2();
        });
    }

    kiv::headless_backend backend;
    std::unique_ptr<kiv::glib_hand_off> hand_off;
    kiv::scripted_file_dialogs dialogs;
    kivapp::app_folders folders;
    std::unique_ptr<kivapp::application> app;
    std::string root;
    std::vector<std::string> errors, boxes;

private:
    kiv::backend* previous_ = nullptr;
    std::string saved_index_;
};

}  // namespace photo_test
