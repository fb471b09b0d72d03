#include "platform/shell_notices.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/replace_file.h"

namespace {

struct recorder {
    std::vector<std::string> arrived, removed, created, deleted, folders;
    void on_arrived(std::string& p) { arrived.push_back(p); }
    void on_removed(std::string& p) { removed.push_back(p); }
    void on_created(std::string& p) { created.push_back(p); }
    void on_deleted(std::string& p) { deleted.push_back(p); }
    void on_folder(std::string& p) { folders.push_back(p); }

    void connect(bool on) {
        using f = kiv::delegate_funct_p1<recorder, std::string>;
        std::pair<kiv::delegate_p1<std::string>*, f> links[] = {
            {&kiv::volume_arrived, f(this, &recorder::on_arrived)},
            {&kiv::volume_removed, f(this, &recorder::on_removed)},
            {&kiv::item_created, f(this, &recorder::on_created)},
            {&kiv::item_deleted, f(this, &recorder::on_deleted)},
            {&kiv::folder_changed, f(this, &recorder::on_folder)},
        };
        for (auto& [d, node] : links) on ? d->connect(node) : d->disconnect(node);
    }
};

class ShellNotices : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tamor_notices_XXXXXX";
        folder = ::mkdtemp(pattern.data());
        std::filesystem::create_directory(folder + "/in");
        std::filesystem::create_directory(folder + "/out");
        std::filesystem::create_directory(folder + "/side");
        r.connect(true);
    }
    void TearDown() override {
        r.connect(false);
        std::filesystem::remove_all(folder);
    }
    // Runs the main context until `done` holds; false when a generous limit passes first (the
    // limit only keeps a broken build from hanging, it is not what the test measures). An idle
    // context is polled every millisecond rather than spun on.
    template <typename F>
    bool pump_until(F done) {
        gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < limit)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        return done();
    }
    std::string folder;
    recorder r;
    double now = 100;
};

TEST_F(ShellNotices, MediaNoticesFireTheVolumeDelegates) {
    using kiv::media_notice;
    kiv::on_media_notice(media_notice::media_inserted, "/media/ann/CARD");
    kiv::on_media_notice(media_notice::drive_added, "/media/ann/USB");
    kiv::on_media_notice(media_notice::media_removed, "/media/ann/CARD");
    kiv::on_media_notice(media_notice::drive_removed, "/media/ann/USB");
    EXPECT_EQ(r.arrived, (std::vector<std::string>{"/media/ann/CARD", "/media/ann/USB"}));
    EXPECT_EQ(r.removed, (std::vector<std::string>{"/media/ann/CARD", "/media/ann/USB"}));
    kiv::volume_arrived.blocked = true;
    kiv::on_media_notice(media_notice::media_inserted, "/media/x");
    kiv::volume_arrived.blocked = false;
    EXPECT_EQ(r.arrived.size(), 2u);

    kiv::shell_notices notices;
    notices.register_media();
    EXPECT_TRUE(notices.media_registered());
    notices.unregister();
    EXPECT_FALSE(notices.media_registered());
}

TEST_F(ShellNotices, FolderMonitorReportsOutsideChangesAndDropsOwnMoves) {
    kiv::shell_notices notices([this] { return now; });
    notices.register_items({folder + "/in", folder + "/out/", folder + "/side"});
    ASSERT_EQ(notices.watched_count(), 3);

    // Another program writes a file.
    std::ofstream(folder + "/in/outside.jpg") << "x";
    ASSERT_TRUE(pump_until([&] { return !r.created.empty(); }));
    EXPECT_EQ(r.created[0], folder + "/in/outside.jpg");

    // The program moves it itself: the move announces both folders, and the monitor's own
    // reports of that move are dropped.
    r.created.clear();
    r.folders.clear();
    ASSERT_TRUE(kiv::move_file_to_folder(folder + "/in/outside.jpg", folder + "/out"));
    EXPECT_FALSE(r.folders.empty());
    // A later outside change elsewhere: once it is reported, the move's reports have been too.
    std::ofstream(folder + "/side/marker") << "x";
    ASSERT_TRUE(pump_until([&] { return !r.created.empty(); }));
    EXPECT_EQ(r.created, std::vector<std::string>{folder + "/side/marker"});
    EXPECT_TRUE(r.deleted.empty());

    // Once the window has passed, outside changes in those folders are reported again.
    now += notices.own_window + 0.5;
    std::filesystem::remove(folder + "/out/outside.jpg");
    ASSERT_TRUE(pump_until([&] { return !r.deleted.empty(); }));
    EXPECT_EQ(r.deleted[0], folder + "/out/outside.jpg");

    // Unregistered: nothing arrives any more.
    notices.unregister();
    EXPECT_EQ(notices.watched_count(), 0);
    r.created.clear();
    std::ofstream(folder + "/in/late.jpg") << "x";
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(r.created.empty());
    EXPECT_EQ(r.deleted.size(), 1u);
}

TEST_F(ShellNotices, ItemNoticeKinds) {
    using kiv::item_notice;
    kiv::on_item_notice(item_notice::created, "/a/1.jpg");
    kiv::on_item_notice(item_notice::deleted, "/a/2.jpg");
    kiv::on_item_notice(item_notice::renamed, "/a/3.jpg");
    kiv::on_item_notice(item_notice::folder_updated, "/a");
    kiv::on_item_notice(item_notice::updated, "/a/4.jpg");
    EXPECT_EQ(r.created, std::vector<std::string>{"/a/1.jpg"});
    EXPECT_EQ(r.deleted, std::vector<std::string>{"/a/2.jpg"});
    // A file written anew in place is reported with its own path, as a rename with its new one.
    EXPECT_EQ(r.folders, (std::vector<std::string>{"/a/3.jpg", "/a", "/a/4.jpg"}));
    // A relayed folder notice is not mistaken for an own operation.
    kiv::shell_notices notices([this] { return now; });
    kiv::on_item_notice(item_notice::folder_updated, "/b");
    EXPECT_FALSE(notices.own_operation("/b/x.jpg"));
    kiv::folder_changed.fire("/b");
    EXPECT_TRUE(notices.own_operation("/b/x.jpg"));
    EXPECT_FALSE(notices.own_operation("/c/x.jpg"));
}

// A photo written anew under its own name by another program, renamed over from a hidden
// temporary or copied over in place, is reported with the photo's path; the program's own safe
// swap of the same file is not reported back.
TEST_F(ShellNotices, FilesReplacedUnderTheirNamesAreReportedUnlessTheProgramDidIt) {
    kiv::shell_notices notices;
    notices.register_items({folder + "/in"});
    const std::string photo = folder + "/in/p.jpg";
    std::ofstream(photo) << "old";
    std::ofstream(folder + "/side/marker") << "x";
    auto reported = [&](const std::string& p) {
        return std::find(r.folders.begin(), r.folders.end(), p) != r.folders.end();
    };
    ASSERT_TRUE(pump_until([&] { return reported(photo); }));

    struct row {
        const char* name;
        std::function<void()> write;
        bool reported;
    };
    const row rows[] = {
        {"renamed over",
         [&] {
             std::ofstream(folder + "/in/.tmp_new.jpg") << "renamed";
             std::filesystem::rename(folder + "/in/.tmp_new.jpg", photo);
         },
         true},
        {"copied over", [&] { std::ofstream(photo, std::ios::trunc) << "copied"; }, true},
        {"the program's own swap",
         [&] {
             std::string note;
             ASSERT_TRUE(kiv::replace_file_atomically(photo, "own", 3, note)) << note;
         },
         false},
        // Another program's save straight after the program's own is its own change.
        {"copied over straight after the program's own swap",
         [&] {
             std::string note;
             ASSERT_TRUE(kiv::replace_file_atomically(photo, "own", 3, note)) << note;
             std::ofstream(photo, std::ios::trunc) << "copied again";
         },
         true},
        {"renamed over straight after the program's own swap",
         [&] {
             std::string note;
             ASSERT_TRUE(kiv::replace_file_atomically(photo, "own", 3, note)) << note;
             std::ofstream(folder + "/in/.tmp_again.jpg") << "renamed again";
             std::filesystem::rename(folder + "/in/.tmp_again.jpg", photo);
         },
         true},
        // Written in place by another program after the swap's rename, while the swap still
        // flushes the folder (a slow disk): the same inode, another file.
        {"copied over while the program's own swap flushes its folder",
         [&] {
             struct copied_meanwhile : kiv::file_steps {
                 std::string photo;
                 int flush_folder(const std::string& f) override {
                     std::ofstream(photo, std::ios::trunc) << "copied while flushed";
                     return kiv::file_steps::flush_folder(f);
                 }
             } steps;
             steps.photo = photo;
             kiv::set_file_steps(&steps);
             std::string note;
             const bool replaced = kiv::replace_file_atomically(photo, "own", 3, note);
             kiv::set_file_steps(nullptr);
             ASSERT_TRUE(replaced) << note;
         },
         true},
        {"the program's own swap again",
         [&] {
             std::string note;
             ASSERT_TRUE(kiv::replace_file_atomically(photo, "own", 3, note)) << note;
         },
         false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        r.folders.clear();
        r.created.clear();
        w.write();
        // A later outside change in the folder: once it is reported, the write's reports have been.
        const std::string marker = folder + "/in/marker_" + std::to_string(&w - rows) + ".txt";
        std::ofstream(marker) << "x";
        ASSERT_TRUE(pump_until([&] { return reported(marker); }));
        EXPECT_EQ(reported(photo), w.reported);
    }
    notices.unregister();
}

}  // namespace
