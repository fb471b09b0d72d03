// The places panels on the headless backend: the Places folders, "/" and the mounts of the fake
// source coming and going, folders never shown, lazy filling, and the FTP placeholder.
#include "ingest/places_panel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <glib.h>

#include "catalog/bd_volume_browser.h"
#include "framework/file_system.h"
#include "ingest/fs_volume_browser.h"
#include "ingest/ftp_volume_browser.h"
#include "platform/mount_source.h"
#include "platform/shell_notices.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/test_peers.h"
#include "tests/ui/ui_fixture.h"
#include "ui/viewport.h"

namespace {

using stack_test::photo_folder;

// Makes one level only and ignores the result, so lists of folders must name a parent before its
// children.
void make_folder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// Takes direct children only, in tree order, so comparing the result checks the order and the
// absence of repeats as well as the names.
std::vector<std::string> labels(const kiv::node& n) {
    std::vector<std::string> out;
    for (const kiv::node* k : n.children) out.push_back(k->label.value);
    return out;
}

// A browser over local folders that answers a chosen kind and root list.
struct scripted_browser : kiv::fs_volume_browser {
    bool list_roots(kiv::string_list& out) override {
        out.insert(out.end(), roots.begin(), roots.end());
        return true;
    }
    // Counts each call that reaches the override and then lists the real folder, so a test can
    // tell whether the panel went back to the disk.
    bool list_folders(const std::string& folder, bool recursive, kiv::string_list& out) override {
        ++listings;
        return fs_volume_browser::list_folders(folder, recursive, out);
    }
    kiv::string_list roots;
    int listings = 0;
};

class PlacesPanel : public ui_test::ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        ui_test::open_viewport(v, 400, 600);
    }
    kiv::viewport v;
};

TEST_F(PlacesPanel, file_system_roots_follow_the_mounts) {
    photo_folder a, b, c;
    make_folder(a.root + "/DCIM");
    kiv::fake_mount_source fake;
    // Installed before the browser and the panel exist, so their first look at the mounts already
    // sees the fake, which starts empty.
    kiv::set_mount_source(&fake);
    // The fake's mounts reach the browser as the volume monitor's do: through the media notices.
    bool relay = true;
    // The callbacks hold relay by reference. Turning it off later lets the fake's mounts change
    // without a notice, so the test can send one notice for several changes.
    const int id = fake.add_listener(
        [&](const kiv::mount_info& m) {
            if (relay) kiv::on_media_notice(kiv::media_notice::media_inserted, m.root);
        },
        [&](const kiv::mount_info& m) {
            if (relay) kiv::on_media_notice(kiv::media_notice::media_removed, m.root);
        });
    kiv::fs_volume_browser browser;
    browser.watch_shell_events();
    kiv::volumes_view panel;
    panel.browser = &browser;
    panel.create(v.root_layer(), 0, 0, 300, 500, "Folders", false, "");
    std::vector<std::string> names;
    for (auto& r : panel.roots) names.push_back(r->name.value);
    EXPECT_EQ(names, (std::vector<std::string>{"Places", "/"}));

    // The Places folders, in order, without repeats.
    kiv::volume_view* places = panel.find_root("Places");
    ASSERT_TRUE(places);
    std::vector<std::string> expected;
    // Rebuilds the expected list in the panel's order: pictures, documents, desktop, home. A
    // folder that is unknown or empty is skipped, and when two ids give the same path only the
    // first keeps its place.
    for (int folder_id : {kiv::special_pictures, kiv::special_documents, kiv::special_desktop, kiv::special_profile}) {
        std::string f;
        if (kiv::get_special_folder(f, folder_id) && !f.empty() &&
            std::find(expected.begin(), expected.end(), f) == expected.end())
            expected.push_back(f);
    }
    std::vector<std::string> tops;
    for (const kiv::node* n : places->tree.root.children) tops.push_back(n->name.value);
    EXPECT_EQ(tops, expected);

    int added = 0, removed = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } on_added{&added}, on_removed{&removed};
    // Attached after create, so the initial "Places" and "/" are not counted.
    panel.root_added.add(kiv::funct<counter>(&on_added, &counter::hit));
    panel.root_removed.add(kiv::funct<counter>(&on_removed, &counter::hit));

    fake.add({a.root, "EOS_DIGITAL", true, true});
    ASSERT_TRUE(panel.find_root(a.root));
    EXPECT_EQ(labels(panel.find_root(a.root)->tree.root), (std::vector<std::string>{"DCIM"}));
    EXPECT_EQ(added, 1);

    // Two cards of one reader arrive together: both get a sub-panel.
    relay = false;
    fake.add({b.root, "CARD2", false, true});
    fake.add({c.root, "CARD3", false, true});
    // The notice names only the third card, yet the second must appear too: the panel has to
    // compare all current mounts with its roots, not just add the path it was told. That makes 2 +
    // 1 + 2 = 5 roots, while root_added goes from 1 to 2, once for the pair.
    kiv::on_media_notice(kiv::media_notice::media_inserted, c.root);
    EXPECT_TRUE(panel.find_root(b.root));
    EXPECT_TRUE(panel.find_root(c.root));
    EXPECT_EQ(panel.roots.size(), 5u);
    EXPECT_EQ(added, 2);
    kiv::on_media_notice(kiv::media_notice::media_inserted, c.root);
    EXPECT_EQ(panel.roots.size(), 5u) << "nothing new, nothing added";
    EXPECT_EQ(added, 2);

    relay = true;
    fake.remove(a.root);
    EXPECT_FALSE(panel.find_root(a.root));
    EXPECT_TRUE(panel.find_root(b.root));
    EXPECT_EQ(panel.roots.size(), 4u);
    EXPECT_EQ(removed, 1);
    relay = false;
    fake.remove(b.root);
    fake.remove(c.root);
    // One notice again covers two removals. Both roots go, and removed rises only from 1 to 2.
    kiv::on_media_notice(kiv::media_notice::media_removed, c.root);
    names.clear();
    for (auto& r : panel.roots) names.push_back(r->name.value);
    EXPECT_EQ(names, (std::vector<std::string>{"Places", "/"}));
    EXPECT_EQ(removed, 2);
    panel.teardown();
    fake.remove_listener(id);
    // The fake is local to this test, so the global pointer to it must be cleared before it goes
    // out of scope.
    kiv::set_mount_source(nullptr);
}

TEST_F(PlacesPanel, trees_hide_what_they_should_and_fill_lazily) {
    photo_folder top;
    // Names starting with a dot and the name Varnelcove appear both at the top and inside A, so
    // the hiding is checked at both levels. The source text "/B\\C" is a single folder with one
    // backslash in its name, not a B that contains a C.
    for (const char* f : {"/A", "/A/A1", "/A/A1/deep", "/A/A2", "/A/Varnelcove", "/A/.cache", "/B\\C", "/.hidden",
                          "/Varnelcove", "/B\\C/inner"})
        make_folder(top.root + f);
    scripted_browser browser;
    browser.roots = {top.root};
    kiv::volumes_view panel;
    panel.browser = &browser;
    panel.create(v.root_layer(), 0, 0, 300, 500, "Folders", false, "");
    kiv::volume_view* view = panel.find_root(top.root);
    ASSERT_TRUE(view);
    kiv::node& root = view->tree.root;
    EXPECT_EQ(labels(root), (std::vector<std::string>{"A", "B\\C"})) << "a backslash is part of a name";
    // A's children are there without any expansion: creating the panel fills the top folders and
    // the level below them, which leaves "deep" for later.
    kiv::node* a = view->find_folder(top.root + "/A");
    ASSERT_TRUE(a);
    EXPECT_EQ(labels(*a), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(a->children.front()->tag.value, int(kiv::volume_browser::file_system_kind));
    EXPECT_FALSE(view->find_folder(top.root + "/A/A1/deep")) << "grandchildren wait for the expansion";

    const struct {
        const char* what;
    } twice[] = {{"first"}, {"second"}};
    // Both passes expand A in the same way. The first gives A1 its child "deep"; the second must
    // find the level filled and not add "deep" again.
    for (const auto& t : twice) {
        a->collapsed.set(false);
        view->tree.node_expanded.fire();
        kiv::node* a1 = view->find_folder(top.root + "/A/A1");
        ASSERT_TRUE(a1) << t.what;
        EXPECT_EQ(labels(*a1), (std::vector<std::string>{"deep"})) << t.what << ": listed once";
    }
    // Read after the two expansions, so any listing made by the direct call below would raise the
    // count.
    const int listings = browser.listings;
    view->on_node_expanded(a);
    EXPECT_EQ(browser.listings, listings) << "a filled node is not listed again";
    panel.teardown();
}

// An FTP browser on a server of the test's own, counting the listings it is asked for.
struct counting_ftp_browser : kiv::ftp_volume_browser {
    bool list_folders(const std::string& folder, bool recursive, kiv::string_list& out) override {
        ++listings;
        return ftp_volume_browser::list_folders(folder, recursive, out);
    }
    int listings = 0;
};

TEST_F(PlacesPanel, ftp_tops_carry_a_placeholder_until_expanded) {
    tamor_test::ftp_peer server;
    std::filesystem::create_directories(server.local("DCIM/100CANON"));
    std::filesystem::create_directories(server.local("Ferie"));
    counting_ftp_browser browser;
    browser.set_server(server.url(), tamor_test::ftp_peer::user, tamor_test::ftp_peer::password);
    kiv::volumes_view panel;
    panel.browser = &browser;
    panel.create(v.root_layer(), 0, 0, 300, 500, "FTP", false, "");
    ASSERT_EQ(panel.roots.size(), 1u);
    kiv::volume_view* view = panel.roots.front().get();
    EXPECT_EQ(view->name.value, server.url());
    EXPECT_EQ(labels(view->tree.root), (std::vector<std::string>{"DCIM", "Ferie"}));
    EXPECT_EQ(browser.listings, 1) << "only the server's top is listed before an expansion";
    kiv::node* dcim = view->tree.root.children.front();
    // The single child labelled with a space is the placeholder, which gives the node something to
    // expand before its real content is known.
    EXPECT_EQ(labels(*dcim), (std::vector<std::string>{" "}));
    EXPECT_EQ(dcim->tag.value, int(kiv::volume_browser::ftp_kind));
    // The expansion swaps the placeholder for the real listing; repeating it below must neither
    // bring the placeholder back nor double 100CANON.
    view->on_node_expanded(dcim);
    EXPECT_EQ(labels(*dcim), (std::vector<std::string>{"100CANON"}));
    EXPECT_EQ(dcim->children.front()->tag.value, int(kiv::volume_browser::ftp_kind));
    view->on_node_expanded(dcim);
    EXPECT_EQ(labels(*dcim), (std::vector<std::string>{"100CANON"}));
    panel.teardown();
}

TEST_F(PlacesPanel, the_catalog_shows_its_albums_under_collections) {
    photo_folder dir;
    kiv::bd_volume_browser catalog;
    ASSERT_TRUE(catalog.open(dir.root + "/albums.cat"));
    // Parents are created before their children. Trip comes before Family, and the tree is
    // expected to keep that order rather than sort by name.
    for (const char* album : {"Trip", "Trip/Day1", "Family", "Trip/Day1/Morning"}) ASSERT_TRUE(catalog.create_folder(album));
    kiv::volumes_view panel;
    panel.browser = &catalog;
    panel.create(v.root_layer(), 0, 0, 300, 500, "Albums", false, "");
    ASSERT_EQ(panel.roots.size(), 1u);
    kiv::volume_view* view = panel.find_root("Collections");
    ASSERT_TRUE(view);
    EXPECT_EQ(labels(view->tree.root), (std::vector<std::string>{"Trip", "Family"}));
    kiv::node* trip = view->find_folder("Trip");
    ASSERT_TRUE(trip);
    EXPECT_EQ(labels(*trip), (std::vector<std::string>{"Day1"}));
    EXPECT_EQ(trip->tag.value, int(kiv::volume_browser::catalog_kind));
    // Day1 was already there under Trip; expanding Trip fills the level below it, so Morning
    // appears under Trip/Day1.
    view->on_node_expanded(trip);
    EXPECT_EQ(labels(*view->find_folder("Trip/Day1")), (std::vector<std::string>{"Morning"}));
    panel.teardown();
}

// Run by the next test in a child whose HOME is a temporary folder with its own user-dirs.dirs
// (GLib reads the home and the user folders once per process).
TEST_F(PlacesPanel, DISABLED_places_of_a_home) {
    const std::string home = g_getenv("HOME");
    scripted_browser browser;
    // With "Places" as the only root, "/" and the machine's mounts stay out of the test.
    browser.roots = {"Places"};
    kiv::volumes_view panel;
    panel.browser = &browser;
    panel.create(v.root_layer(), 0, 0, 300, 500, "Folders", false, "");
    kiv::volume_view* places = panel.find_root("Places");
    ASSERT_TRUE(places);
    std::vector<std::string> tops;
    for (const kiv::node* n : places->tree.root.children) tops.push_back(n->name.value);
    // The home folder itself comes last, after the three folders named in user-dirs.dirs.
    EXPECT_EQ(tops, (std::vector<std::string>{home + "/Bilder", home + "/Dokumenter", home + "/Skrivebord", home}));
    // The parent test also put .thumbnails and Varnelcove into Bilder; neither may show.
    EXPECT_EQ(labels(*places->find_folder(home + "/Bilder")), (std::vector<std::string>{"2026"}));
    panel.teardown();
}

// Needs no viewport of its own: it prepares a home folder, runs this same program again for the
// disabled test above, and judges the child by its exit status and printed result.
TEST(PlacesPanelHome, places_lists_the_users_folders_in_order) {
    photo_folder home;
    for (const char* f : {"/.config", "/Bilder", "/Bilder/2026", "/Bilder/.thumbnails", "/Bilder/Varnelcove",
                          "/Dokumenter", "/Skrivebord"})
        make_folder(home.root + f);
    photo_folder::write_text(home.root + "/.config/user-dirs.dirs",
                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\n");
    // Works on a copy, so this process keeps its own environment. g_environ_setenv may move the
    // array, so its return value has to replace env each time.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home.root.c_str(), TRUE);
    // Set as well because a value inherited from the real session would take precedence over
    // .config under the new HOME.
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home.root + "/.config").c_str(), TRUE);
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_TRUE(self);
    const std::string program = self;
    g_free(self);
    // The filter alone would not run a test whose name starts with DISABLED_, so the flag is
    // needed too. The list must end with a null pointer.
    const char* argv[] = {program.c_str(), "--gtest_also_run_disabled_tests",
                          "--gtest_filter=PlacesPanel.DISABLED_places_of_a_home", nullptr};
    gchar* out = nullptr;
    gint status = -1;
    // Waits for the child to end and captures its standard output, which the checks below print on
    // failure.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    g_strfreev(env);
    const std::string output = out ? out : "";
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
    // The exit status is not enough: googletest also succeeds when the filter matches nothing, for
    // example after the disabled test is renamed. The summary line proves that one test ran and
    // passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
