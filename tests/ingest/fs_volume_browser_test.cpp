/*
 * Drives a file-system browser over a temporary folder laid out like a camera card, and checks its
 * answers against the disk. The fixture builds the same small tree for each test: one photo with
 * two companion files, one photo without them, a text file and an empty folder that takes the
 * copies. Changes go through the browser, and the results are mostly read back through
 * std::filesystem or read_file, so a wrong answer cannot confirm itself. The last test leaves the
 * disk mostly aside: it fires the process-wide notices and records which of them the browser hands
 * to its own listeners, and in what order.
 */
#include "ingest/fs_volume_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

#include "framework/notices.h"
#include "tests/framework/test_peers.h"

namespace {

namespace fs = std::filesystem;
using tamor_test::read_file;
using tamor_test::write_file;

// gtest builds a new fixture for each test, so no test sees files or listeners left by another.
// The folder is declared before the browser and is therefore destroyed after it.
class FsVolumeBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("DCIM/100CANON"));
        fs::create_directories(dir.file("DCIM/101CANON"));
        fs::create_directories(dir.file("out"));
        photo("DCIM/100CANON/IMG_0001", "jpeg one");
        write_file(dir.file("DCIM/100CANON/notes.txt"), "notes");
        write_file(dir.file("DCIM/101CANON/IMG_0002.JPG"), "jpeg two");
    }
    // A photo with both companions.
    void photo(const std::string& stem, const std::string& bytes) {
        // The companions' text includes the photo's own bytes, so after a copy or an overwrite the
        // content tells which photo a companion came from.
        write_file(dir.file(stem + ".JPG"), bytes);
        write_file(dir.file(stem + ".xmp"), "xmp of " + bytes);
        write_file(dir.file(stem + ".THM"), "thm of " + bytes);
    }

    tamor_test::temp_dir dir;
    kiv::fs_volume_browser browser;
};

TEST_F(FsVolumeBrowser, IsTheFileSystemBrowser) {
    EXPECT_EQ(browser.kind.get(), kiv::volume_browser::file_system_kind);
    // Nothing in SetUp registers the browser, so constructing it must be enough for the global
    // accessor to return it.
    EXPECT_EQ(kiv::file_system_browser(), &browser);
    // Each flag is compared with i != 10, so the flag at index 10 must be off and the others on;
    // the index is printed when one differs.
    for (size_t i = 0; i < browser.capabilities.size(); ++i)
        EXPECT_EQ(browser.capabilities[i].get(), i != 10) << i;
    EXPECT_EQ(browser.make_open_option("/p/a.jpg"), kiv::open_option("file:///p/a.jpg", "", ""));
    EXPECT_EQ(browser.make_open_option("file:///p/a.jpg").url, "file:///p/a.jpg");

    kiv::string_list roots;
    EXPECT_TRUE(browser.list_roots(roots));
    // An ASSERT, since the next lines index the first two entries. Further roots depend on the
    // machine and are not compared.
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(roots[0], "Places");
    EXPECT_EQ(roots[1], "/");
}

TEST_F(FsVolumeBrowser, ListsFoldersAndFiles) {
    kiv::string_list folders;
    EXPECT_TRUE(browser.list_folders(dir.path, true, folders));
    // Compared without sorting, so the order counts too: a parent comes before its children and
    // siblings come by name. The starting folder itself is not in the list.
    EXPECT_EQ(folders, (kiv::string_list{dir.file("DCIM"), dir.file("DCIM/100CANON"),
                                         dir.file("DCIM/101CANON"), dir.file("out")}));

    kiv::string_list files;
    EXPECT_TRUE(browser.list_files(dir.file("DCIM"), true, {".JPG"}, files));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (kiv::string_list{dir.file("DCIM/100CANON/IMG_0001.JPG"),
                                       dir.file("DCIM/101CANON/IMG_0002.JPG")}));
    // DCIM directly holds only folders, so without recursion the call succeeds with an empty list.
    // The missing folder below returns false instead, which keeps "nothing found" apart from
    // "could not look".
    files.clear();
    EXPECT_TRUE(browser.list_files(dir.file("DCIM"), false, {".JPG"}, files));
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(browser.list_files(dir.file("none"), true, {".JPG"}, files));
}

TEST_F(FsVolumeBrowser, CreatesRenamesAndDeletesFolders) {
    std::string folder = dir.file("out/2026-12-14");
    EXPECT_TRUE(browser.create_folder(folder));
    EXPECT_FALSE(browser.create_folder(folder));  // there already
    EXPECT_TRUE(browser.folder_exists(folder));
    EXPECT_TRUE(browser.folder_exists(folder + "/"));
    EXPECT_FALSE(browser.file_exists(folder));
    EXPECT_FALSE(browser.folder_exists(dir.file("DCIM/102CANON")));

    EXPECT_TRUE(browser.rename_folder(folder, dir.file("out/Oslo")));
    EXPECT_TRUE(fs::is_directory(dir.file("out/Oslo")));
    EXPECT_FALSE(browser.rename_folder(dir.file("out/Oslo"), dir.file("DCIM")));  // never replaces

    EXPECT_FALSE(browser.delete_folder(dir.file("DCIM/101CANON")));  // holds a photo
    EXPECT_TRUE(fs::exists(dir.file("DCIM/101CANON/IMG_0002.JPG")));
    EXPECT_TRUE(browser.delete_folder(dir.file("out/Oslo")));
    EXPECT_FALSE(fs::exists(dir.file("out/Oslo")));
}

TEST_F(FsVolumeBrowser, CopiesRenamesAndDeletesPhotosWithTheirCompanions) {
    std::string source = dir.file("DCIM/100CANON/IMG_0001.JPG");
    std::string target = dir.file("out/Trip_0001.JPG");
    EXPECT_TRUE(browser.copy_file(source, target, false));
    for (const char* ext : {".JPG", ".xmp", ".THM"})
        EXPECT_TRUE(fs::exists(dir.file(std::string("out/Trip_0001") + ext))) << ext;
    EXPECT_EQ(read_file(dir.file("out/Trip_0001.xmp")), "xmp of jpeg one");

    photo("DCIM/101CANON/IMG_0003", "jpeg three");
    // The target exists and overwriting is off, so the copy must fail as a whole. The .xmp is
    // checked as well as the photo, because a copy that refused only the photo could still have
    // replaced its companions.
    EXPECT_FALSE(browser.copy_file(dir.file("DCIM/101CANON/IMG_0003.JPG"), target, false));
    EXPECT_EQ(read_file(target), "jpeg one");
    EXPECT_EQ(read_file(dir.file("out/Trip_0001.xmp")), "xmp of jpeg one");
    EXPECT_TRUE(browser.copy_file(dir.file("DCIM/101CANON/IMG_0003.JPG"), target, true));
    EXPECT_EQ(read_file(target), "jpeg three");
    EXPECT_EQ(read_file(dir.file("out/Trip_0001.xmp")), "xmp of jpeg three");

    EXPECT_TRUE(browser.rename_file(target, dir.file("out/Oslo_0001.JPG")));
    for (const char* ext : {".JPG", ".xmp", ".THM"}) {
        EXPECT_TRUE(fs::exists(dir.file(std::string("out/Oslo_0001") + ext))) << ext;
        EXPECT_FALSE(fs::exists(dir.file(std::string("out/Trip_0001") + ext))) << ext;
    }
    EXPECT_FALSE(browser.rename_file(dir.file("out/none.JPG"), dir.file("out/x.JPG")));

    EXPECT_TRUE(browser.delete_file(dir.file("out/Oslo_0001.JPG")));
    // An empty folder shows that deleting the photo took its .xmp and .THM along; either one left
    // behind would fail here.
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
    EXPECT_TRUE(fs::exists(source));  // the copy's source is untouched
}

TEST_F(FsVolumeBrowser, StreamsSizesAndTimes) {
    std::string path = dir.file("out/new.JPG");
    {
        // The inner scope releases the write stream before the same file is opened for reading.
        auto w = browser.open_write_stream(path);
        ASSERT_TRUE(w && w->writable.get());
        EXPECT_EQ(w->write("pixels", 0, 6), 6);
        EXPECT_TRUE(w->close());
    }
    auto r = browser.open_read_stream(path);
    ASSERT_TRUE(r && r->readable.get());
    EXPECT_FALSE(r->writable.get());
    EXPECT_EQ(r->read_all(), "pixels");
    // Opening a missing file still yields a stream object, so callers must test its opened flag
    // and not just the pointer.
    auto missing = browser.open_read_stream(dir.file("out/none.JPG"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->opened.get());

    // A movie past 2 GiB, sparse so the disk holds nothing of it.
    std::string movie = dir.file("out/MVI_0001.MOV");
    write_file(movie, "");
    // 3 << 30 is 3221225472 bytes, above the signed 32-bit limit of 2147483647. A size squeezed
    // through such an integer would come back as -1073741824.
    ASSERT_EQ(truncate(movie.c_str(), 3LL << 30), 0);
    EXPECT_EQ(browser.file_size(movie), 3LL << 30);
    EXPECT_EQ(browser.file_info(movie).size, 3LL << 30);
    EXPECT_EQ(browser.file_info(movie).name, "MVI_0001.MOV");
    // A missing file reports -1, which leaves 0 free to mean an empty file.
    EXPECT_EQ(browser.file_size(dir.file("out/none")), -1);

    const kiv::time_value when = 1577934245;
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_EQ(browser.file_time(path), when);
    EXPECT_EQ(browser.file_info(path).modified, when);
}

TEST_F(FsVolumeBrowser, PassesTheShellNoticesOn) {
    // One shared list takes the entries of the different handlers, so the test checks the order
    // between kinds of notice and not just that each one came.
    struct listener {
        std::vector<std::string> seen;
        void arrived_event() { seen.push_back("arrived event"); }
        void removed_event() { seen.push_back("removed event"); }
        void arrived(std::string& p) { seen.push_back("arrived " + p); }
        void removed(std::string& p) { seen.push_back("removed " + p); }
        void created(std::string& p) { seen.push_back("created " + p); }
        void deleted(std::string& p) { seen.push_back("deleted " + p); }
        void changed(std::string& p) { seen.push_back("changed " + p); }
        void folder(std::string& p) { seen.push_back("folder " + p); }
    } l;
    using node = kiv::delegate_funct_p1<listener, std::string>;
    browser.volume_arrived_event.add(kiv::funct<listener>(&l, &listener::arrived_event));
    browser.volume_removed_event.add(kiv::funct<listener>(&l, &listener::removed_event));
    browser.volume_arrived.connect(node(&l, &listener::arrived));
    browser.volume_removed.connect(node(&l, &listener::removed));
    browser.item_created.connect(node(&l, &listener::created));
    browser.item_deleted.connect(node(&l, &listener::deleted));
    browser.item_changed.connect(node(&l, &listener::changed));
    browser.folder_changed.connect(node(&l, &listener::folder));

    kiv::volume_arrived.fire("/media/card");  // not watched yet
    EXPECT_TRUE(l.seen.empty());

    browser.watch_shell_events();
    browser.watch_shell_events();  // a second call connects nothing twice
    kiv::volume_arrived.fire("/media/card");
    kiv::volume_removed.fire("/media/card");
    kiv::item_created.fire("/p/a.jpg");
    kiv::item_deleted.fire("/p/b.jpg");
    kiv::item_changed.fire("/p/c.jpg");
    // No folder notice is fired by hand here: the copy itself must cause the last entry, naming
    // the target's folder. Five fired notices and this copy give eight entries, since each volume
    // notice yields a plain event first and then one with the path.
    browser.copy_file(dir.file("DCIM/101CANON/IMG_0002.JPG"), dir.file("out/IMG_0002.JPG"), false);
    EXPECT_EQ(l.seen, (std::vector<std::string>{
                          "arrived event", "arrived /media/card", "removed event",
                          "removed /media/card", "created /p/a.jpg", "deleted /p/b.jpg",
                          "changed /p/c.jpg", "folder " + dir.file("out")}));

    {
        // Destroyed while still watching, so its destructor has to disconnect it; otherwise the
        // next notice would call into a dead object. The fixture's browser is still connected and
        // must go on receiving.
        kiv::fs_volume_browser short_lived;
        short_lived.watch_shell_events();
    }
    kiv::folder_changed.fire("/p");  // reaches no destroyed browser
    EXPECT_EQ(l.seen.back(), "folder /p");
}

}  // namespace
