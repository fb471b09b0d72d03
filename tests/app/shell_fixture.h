// The headless application fixture shared by the shell's test files: one user home for the
// whole test binary, a headless backend, and scripted answers to the application's questions.
#pragma once

#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "app/command_table.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "meta/writer.h"
#include "platform/headless/headless_backend.h"
#include "ui/text_box.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/window_procedure.h"

namespace kiv {
inline bool operator==(const rect& a, const rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline std::ostream& operator<<(std::ostream& o, const rect& r) {
    return o << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace kiv

namespace app_test {

namespace fs = std::filesystem;
using kiv::rect;
using kivapp::save_answer;

// The user folders of the whole test process, set before anything asks GLib for them.
class temp_home {
public:
    temp_home() {
        std::string pattern = fs::temp_directory_path().string() + "/tamor_shell_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) root = made;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    }
    ~temp_home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

class shell : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = kiv::install_backend(&backend);
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        // GLib reads the user folders once per process: one home for the whole binary, emptied
        // before each test. Nothing runs unless the folders really are the test's own.
        ASSERT_TRUE(kivapp::user_app_folders(folders));
        ASSERT_EQ(folders.data.rfind(home.root + "/", 0), 0u) << folders.data;
        ASSERT_EQ(folders.config.rfind(home.root + "/", 0), 0u) << folders.config;
        ASSERT_EQ(kiv::default_catalog_path().rfind(home.root + "/", 0), 0u);
        empty_home();
    }
    void TearDown() override {
        app.reset();
        kiv::viewport::main_viewport = nullptr;
        kiv::install_backend(previous_);
    }
    // `early`: the catalog read before the start, as the program does before the toolkit starts.
    kivapp::application& start(bool found = true,
                                std::unique_ptr<kivapp::application::catalog_prefetch> early = nullptr) {
        app = std::make_unique<kivapp::application>();
        app->prefetched_catalog = std::move(early);
        app->resource_folder = TAMOR_RESOURCE_DIR;
        app->ask_save = [this](const std::string& q) {
            questions.push_back(q);
            return answer;
        };
        app->ask_save_path = [this](const std::string&) { return save_path; };
        app->ask_open_path = [this] { return open_path; };
        app->show_error = [this](const std::string& m) { errors.push_back(m); };
        // A catalog that cannot be read is said in the question; the scripted answer goes on.
        app->ask_unreadable_catalog = [this](const std::string& m) {
            errors.push_back(m);
            return kivapp::unreadable_answer::go_on;
        };
        EXPECT_TRUE(app->init(folders, found));
        return *app;
    }
    // The item of the menu bar (sub-menus included) that runs `id`: its menu and 0-based position.
    // The menus as they stand once the queued menu-state pass has run.
    std::pair<kiv::menu_handle, int> item(int id) {
        if (app->menu_states_pending()) app->update_menu_states();
        return find_in(app->menu_bar, id);
    }
    std::pair<kiv::menu_handle, int> find_in(kiv::menu_handle menu, int id) {
        for (int i = 0; i < backend.menu_item_count(menu); ++i) {
            if (kiv::menu_handle sub = backend.menu_item_submenu(menu, i)) {
                auto found = find_in(sub, id);
                if (found.second >= 0) return found;
            } else if (backend.menu_item_command(menu, i) == id) {
                return {menu, i};
            }
        }
        return {0, -1};
    }
    // The command ids of a menu's items, 0 for separators and sub-menu titles.
    std::vector<int> ids_of(kiv::menu_handle menu) {
        std::vector<int> ids;
        for (int i = 0; i < backend.menu_item_count(menu); ++i)
            ids.push_back(std::max(0, backend.menu_item_command(menu, i)));
        return ids;
    }
    bool greyed(int id) {
        auto [menu, i] = item(id);
        return (backend.menu_item_state(menu, i) & kiv::menu_item_grayed) != 0;
    }
    // Chosen as from the menu, and followed to the end of the writes it asked for: one that
    // waits for another's lock ends later, on the interface thread.
    void choose(int id) {
        kiv::post_menu_command(-1, id);
        backend.deliver_posted();
        EXPECT_TRUE(app->writes.settle(std::chrono::seconds(120))) << "a write asked for never ended";
    }
    int user_stacks() { return int(app->catalog.stacks.size()) - 1; }

    static void empty_home() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.root, ec)) fs::remove_all(e.path(), ec);
    }

    static temp_home home;
    kivapp::app_folders folders;
    kiv::headless_backend backend;
    std::unique_ptr<kivapp::application> app;
    save_answer answer = save_answer::cancel;
    std::string save_path, open_path;
    std::vector<std::string> questions, errors;

private:
    kiv::backend* previous_ = nullptr;
};


inline bool near(kiv::colour a, kiv::colour b, int tolerance = 1) {
    auto close = [tolerance](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

}  // namespace app_test
