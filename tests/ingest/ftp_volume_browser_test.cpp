/*
 * Runs an FTP browser against a test server whose files can also be reached on the local disk.
 * Tests act through the browser and then look at the server's disk, or at its log of received
 * commands where the number of requests, or their absence, is the point. Names go in as plain
 * paths relative to the server or as percent-escaped URLs, and listings come back as URLs. The
 * server address and account must be set before the browser is used. Two tests feed listing text
 * straight to the parsers or use a second server without MLSD, so both listing formats are
 * covered.
 */
#include "ingest/ftp_volume_browser.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/framework/test_peers.h"

namespace {

namespace fs = std::filesystem;
using tamor_test::read_file;
using tamor_test::write_file;

// Counts the places where the text occurs, moving on one character after each hit, so overlapping
// hits count too: "aa" occurs twice in "aaa". Callers search the log for a command with its
// trailing space, as in "STOR ".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The server is declared before the browser, so the browser is destroyed first, while the server
// it may still be connected to exists.
class FtpVolumeBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(server.local("DCIM/100CANON"));
        // The names are chosen to defeat guessing by the dot: v1.0 is a folder with one and NODOT
        // is a file without one. Only the type the server reports can tell them apart.
        fs::create_directories(server.local("Ferie 2026/v1.0"));
        write_file(server.local("IMG_0001.JPG"), std::string(1234, 'j'));
        write_file(server.local("a.jpg.JPG"), "two extensions");
        write_file(server.local("NODOT"), "a file without a dot");
        write_file(server.local("notes.txt"), "notes");
        write_file(server.local("Ferie 2026/Ærø 1.JPG"), "viking");
        utimbuf times{when, when};
        // Sets a known modification time, so the times that come back over FTP can be compared to
        // the second.
        utime(server.local("IMG_0001.JPG").c_str(), &times);
        browser.set_server(server.url(), tamor_test::ftp_peer::user,
                           tamor_test::ftp_peer::password);
    }
    std::string url(const std::string& path) { return server.url(path); }

    const kiv::time_value when = 1577934245;  // 2020-01-02 03:04:05 UTC
    tamor_test::ftp_peer server;
    kiv::ftp_volume_browser browser;
};

TEST_F(FtpVolumeBrowser, IsTheFtpBrowser) {
    EXPECT_EQ(browser.kind.get(), kiv::volume_browser::ftp_kind);
    EXPECT_EQ(kiv::ftp_browser(), &browser);
    for (size_t i = 0; i < browser.capabilities.size(); ++i)
        EXPECT_EQ(browser.capabilities[i].get(), i != 10) << i;
    kiv::string_list roots;
    EXPECT_TRUE(browser.list_roots(roots));
    EXPECT_EQ(roots, kiv::string_list{server.url()});
    const kiv::open_option expected(url("IMG_0001.JPG"), tamor_test::ftp_peer::user,
                                    tamor_test::ftp_peer::password);
    EXPECT_EQ(browser.make_open_option(url("IMG_0001.JPG")), expected);
    EXPECT_EQ(browser.make_open_option("IMG_0001.JPG"), expected);
    // A URL on another host gets an empty user and password: the account belongs to the configured
    // server and must not travel to a different one.
    EXPECT_EQ(browser.make_open_option("ftp://elsewhere.example/a.jpg"),
              kiv::open_option("ftp://elsewhere.example/a.jpg", "", ""));

    // Without a server address the calls must return false and add nothing to the list.
    kiv::ftp_volume_browser unset;
    kiv::string_list none;
    EXPECT_FALSE(unset.list_roots(none));
    EXPECT_FALSE(unset.list_folders("", false, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(FtpVolumeBrowser, ListsWhatTheServerSaysIsAFolderOrAFile) {
    kiv::string_list folders;
    EXPECT_TRUE(browser.list_folders(server.url(), false, folders));
    // Sorted before comparing, because the order in which a server lists its entries is not fixed.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (kiv::string_list{url("DCIM"), url("Ferie%202026")}));

    folders.clear();
    // An empty path stands for the server's root folder.
    EXPECT_TRUE(browser.list_folders("", true, folders));
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (kiv::string_list{url("DCIM"), url("DCIM/100CANON"), url("Ferie%202026"),
                                         url("Ferie%202026/v1.0")}));

    kiv::string_list files;
    // a.jpg.JPG contains both extensions asked for, and must still be listed just once and under
    // its full name.
    EXPECT_TRUE(browser.list_files(server.url(), false, {".JPG", ".jpg"}, files));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (kiv::string_list{url("IMG_0001.JPG"), url("a.jpg.JPG")}));

    files.clear();
    EXPECT_TRUE(browser.list_files(server.url(), true, {".JPG"}, files));
    // URLs carry the UTF-8 bytes one by one: Æ is the bytes C3 86, ø is C3 B8, and the space
    // becomes %20.
    EXPECT_NE(std::find(files.begin(), files.end(), url("Ferie%202026/%C3%86r%C3%B8%201.JPG")),
              files.end());

    kiv::file_info_list infos;
    EXPECT_TRUE(browser.list_file_infos("", false, {".JPG"}, infos));
    auto img = std::find_if(infos.begin(), infos.end(),
                            [](const kiv::file_info& i) { return i.name == "IMG_0001.JPG"; });
    ASSERT_NE(img, infos.end());
    EXPECT_EQ(img->size, 1234);
    EXPECT_EQ(img->modified, when);

    // Every listed URL reads back.
    auto s = browser.open_read_stream(url("Ferie%202026/%C3%86r%C3%B8%201.JPG"));
    EXPECT_EQ(s->read_all(), "viking");

    kiv::string_list none;
    // This folder exists but is empty, and false is expected all the same, so here false does not
    // by itself mean that the request failed.
    EXPECT_FALSE(browser.list_files("DCIM/100CANON", false, {".JPG"}, none));
    EXPECT_FALSE(browser.list_folders("no such folder", false, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(FtpVolumeBrowser, ParsesServerListings) {
    // Of these eight lines three become entries. The cdir and pdir lines, the name "..", the name
    // with a slash and the symlink are dropped; a name with a slash or ".." would point outside
    // the listed folder. The name is what follows the first space after the facts, so it may hold
    // spaces itself.
    const std::string mlsd =
        "type=cdir;modify=20200102030405; .\r\n"
        "type=pdir;modify=20200102030405; ..\r\n"
        "type=dir;modify=20200102030405; v1.0\r\n"
        "type=file;size=1234;modify=20200102030405.123; IMG 0001.JPG\r\n"
        "type=file;size=99999999999999999999999; huge.MOV\r\n"
        "type=file;size=3; ..\r\n"
        "type=file;size=3; a/b.jpg\r\n"
        "type=OS.unix=symlink;size=3; link\r\n";
    auto m = kiv::parse_mlsd_listing(mlsd);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(m[0].folder);
    EXPECT_EQ(m[0].name, "v1.0");
    EXPECT_FALSE(m[1].folder);
    EXPECT_EQ(m[1].name, "IMG 0001.JPG");
    EXPECT_EQ(m[1].size, 1234);
    // The listing gives 20200102030405.123; the fraction is dropped and the rest is read as UTC.
    EXPECT_EQ(m[1].modified, when);
    // The size has more digits than a 64-bit integer can hold. The file stays in the list with the
    // unknown size -1 and is neither lost nor given a wrapped number.
    EXPECT_EQ(m[2].size, -1);

    // LIST has no fixed format, so this mixes Unix-style and DOS-style lines. Four of the eight
    // become entries; the total, the link, the ".." folder and the unreadable line are skipped.
    const std::string list =
        "total 3\r\n"
        "drwxr-xr-x   2 owner    group        4096 Jan 02 03:04 DCIM.old\r\n"
        "-rw-r--r--   1 owner    group  3221225472 Jan 02  2020 MVI  0001.MOV\r\n"
        "lrwxrwxrwx   1 owner    group           4 Jan 02 03:04 up -> ..\r\n"
        "drwxr-xr-x   2 owner    group        4096 Jan 02 03:04 ..\r\n"
        "01-02-20  03:04AM       <DIR>          Card Folder\r\n"
        "01-02-20  03:04AM                 1234 IMG_0002.JPG\r\n"
        "garbage line\r\n";
    auto l = kiv::parse_list_listing(list);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(l[0].folder);
    EXPECT_EQ(l[0].name, "DCIM.old");
    EXPECT_FALSE(l[1].folder);
    // The two spaces inside the name must survive, so the name has to be cut from the line as it
    // stands and not joined again from split words.
    EXPECT_EQ(l[1].name, "MVI  0001.MOV");
    EXPECT_EQ(l[1].size, 3LL << 30);
    EXPECT_TRUE(l[2].folder);
    EXPECT_EQ(l[2].name, "Card Folder");
    EXPECT_EQ(l[3].name, "IMG_0002.JPG");
    EXPECT_EQ(l[3].size, 1234);
}

TEST_F(FtpVolumeBrowser, FoldersAndFilesChangeOnTheServer) {
    EXPECT_TRUE(browser.create_folder("Ferie 2026/Dag 1"));
    EXPECT_TRUE(fs::is_directory(server.local("Ferie 2026/Dag 1")));
    EXPECT_TRUE(browser.folder_exists(url("Ferie%202026/Dag%201")));
    EXPECT_TRUE(browser.folder_exists("Ferie 2026/Dag 1/"));
    EXPECT_FALSE(browser.file_exists("Ferie 2026/Dag 1"));
    EXPECT_FALSE(browser.folder_exists("Ferie 2026/Dag 2"));
    EXPECT_FALSE(browser.create_folder("Ferie 2026/Dag 1"));
    // Plain paths are names: '#' and '%' are no URL syntax there.
    EXPECT_TRUE(browser.create_folder("Tur #1 100%"));
    EXPECT_TRUE(fs::is_directory(server.local("Tur #1 100%")));
    // The same folder as a URL: the spaces become %20, '#' becomes %23 and '%' becomes %25.
    EXPECT_TRUE(browser.folder_exists(url("Tur%20%231%20100%25")));

    // One name is a plain path and the other a URL; each argument is resolved by itself, so the
    // two forms can be mixed in one call.
    EXPECT_TRUE(browser.rename_folder("Ferie 2026/Dag 1", url("Ferie%202026/Dag%202")));
    EXPECT_TRUE(fs::is_directory(server.local("Ferie 2026/Dag 2")));
    EXPECT_TRUE(browser.delete_folder("Ferie 2026/Dag 2"));
    EXPECT_FALSE(fs::exists(server.local("Ferie 2026/Dag 2")));

    EXPECT_TRUE(browser.file_exists(url("IMG_0001.JPG")));
    EXPECT_FALSE(browser.file_exists("IMG_9999.JPG"));
    EXPECT_EQ(browser.file_size("IMG_0001.JPG"), 1234);
    EXPECT_EQ(browser.file_size("IMG_9999.JPG"), -1);
    EXPECT_EQ(browser.file_time("IMG_0001.JPG"), when);

    EXPECT_TRUE(browser.rename_file("IMG_0001.JPG", "DCIM/IMG_0001.JPG"));
    EXPECT_TRUE(fs::exists(server.local("DCIM/IMG_0001.JPG")));
    EXPECT_TRUE(browser.delete_file(url("DCIM/IMG_0001.JPG")));
    EXPECT_FALSE(fs::exists(server.local("DCIM/IMG_0001.JPG")));
    // The file is already gone, so a second delete reports failure and does not pass for success.
    EXPECT_FALSE(browser.delete_file("DCIM/IMG_0001.JPG"));
}

TEST_F(FtpVolumeBrowser, StreamsDownloadAndUploadOnce) {
    auto r = browser.open_read_stream("IMG_0001.JPG");
    ASSERT_TRUE(r->opened.get());
    EXPECT_FALSE(r->writable.get());
    EXPECT_EQ(r->size.get(), 1234);
    EXPECT_EQ(r->read_all(), std::string(1234, 'j'));
    EXPECT_TRUE(r->close());

    auto missing = browser.open_read_stream("IMG_9999.JPG");
    EXPECT_FALSE(missing->opened.get() || missing->readable.get());

    auto w = browser.open_write_stream(url("DCIM/new%20one.JPG"));
    ASSERT_TRUE(w->writable.get());
    EXPECT_FALSE(fs::exists(server.local("DCIM/new one.JPG")));  // nothing sent before close
    EXPECT_EQ(w->write("abc", 0, 3), 3);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(read_file(server.local("DCIM/new one.JPG")), "abc");
    // Closing again still returns true but must not upload again, which the STOR count on the next
    // line shows.
    EXPECT_TRUE(w->close());
    // The log keeps growing, so this is counted before the append and update streams below send
    // their own data.
    EXPECT_EQ(count_of(server.commands(), "STOR "), 1u);
    EXPECT_EQ(count_of(server.commands(), "APPE "), 0u);  // the read stream sent nothing back

    kiv::ftp_stream appending;
    // Opened directly, the stream needs the account passed in; the browser's open methods supply
    // it for their callers.
    ASSERT_TRUE(appending.open(url("DCIM/new%20one.JPG"), tamor_test::ftp_peer::user,
                               tamor_test::ftp_peer::password, kiv::fs_stream::append_mode));
    appending.write("def", 0, 3);
    EXPECT_TRUE(appending.close());
    EXPECT_EQ(read_file(server.local("DCIM/new one.JPG")), "abcdef");

    kiv::ftp_stream update;
    ASSERT_TRUE(update.open(url("DCIM/new%20one.JPG"), tamor_test::ftp_peer::user,
                            tamor_test::ftp_peer::password, kiv::fs_stream::update_mode));
    EXPECT_TRUE(update.writable.get());
    // Update mode keeps what the file holds. Seeking to the end puts the "!" after the six
    // characters already there, giving "abcdef!".
    update.seek(0, kiv::seek_end);
    update.write("!", 0, 1);
    EXPECT_TRUE(update.close());
    EXPECT_EQ(read_file(server.local("DCIM/new one.JPG")), "abcdef!");

    // An upload the server refuses is a failed close.
    fs::create_directories(server.local("taken"));
    kiv::ftp_stream refused;
    // The name belongs to a folder, so the server cannot store a file there. Opening and writing
    // still go through, because the data is sent at close; a caller that ignores the result of
    // close would miss the lost upload.
    ASSERT_TRUE(refused.open(url("taken"), tamor_test::ftp_peer::user,
                             tamor_test::ftp_peer::password, kiv::fs_stream::write_mode));
    refused.write("x", 0, 1);
    EXPECT_FALSE(refused.close());
    EXPECT_NE(refused.last_result, 0);

    kiv::ftp_stream odd;
    EXPECT_FALSE(odd.open(url("IMG_0001.JPG"), "", "", 7));
}

TEST_F(FtpVolumeBrowser, RefusesOtherServersAndLineBreaksWithNothingSent) {
    kiv::string_list out;
    browser.list_folders("", false, out);  // logged in: any later command would show
    // The log is compared as a whole afterwards, so a single extra command of whatever kind would
    // show.
    const std::string before = server.commands();

    EXPECT_FALSE(browser.delete_file("ftp://elsewhere.example/IMG_0001.JPG"));
    EXPECT_FALSE(browser.create_folder("ftp://127.0.0.2:" + std::to_string(server.port) + "/x"));
    // The source is valid and only the target is foreign, so both names must be checked before the
    // first command of the rename goes out.
    EXPECT_FALSE(browser.rename_file("IMG_0001.JPG", "ftp://elsewhere.example/IMG_0001.JPG"));
    EXPECT_FALSE(browser.open_read_stream("ftp://elsewhere.example/a.jpg")->opened.get());
    // An FTP command ends at the line break, so this name would otherwise reach the server as two
    // commands, the second one deleting a photo.
    EXPECT_FALSE(browser.create_folder("evil\r\nDELE IMG_0001.JPG"));
    // %0D%0A turns into a line break only when the URL is decoded, so the check has to look at the
    // decoded name. The next call tries a lone \n, in the second argument.
    EXPECT_FALSE(browser.delete_file(url("IMG_0001.JPG%0D%0ARMD%20DCIM")));
    EXPECT_FALSE(browser.rename_file("IMG_0001.JPG", "x.JPG\nDELE notes.txt"));
    EXPECT_EQ(server.commands(), before);
    EXPECT_TRUE(fs::exists(server.local("IMG_0001.JPG")));
    EXPECT_TRUE(fs::exists(server.local("notes.txt")));
}

TEST_F(FtpVolumeBrowser, WrongPasswordFailsCleanly) {
    browser.set_server(server.url(), tamor_test::ftp_peer::user, "wrong");
    // The list starts with an entry so that a failed listing can be seen to leave the caller's
    // list as it was.
    kiv::string_list out{"kept"};
    EXPECT_FALSE(browser.list_folders("", false, out));
    EXPECT_EQ(out, kiv::string_list{"kept"});
    EXPECT_EQ(count_of(server.commands(), "USER "), 1u);  // no second try: servers count them
    EXPECT_FALSE(browser.file_exists("IMG_0001.JPG"));
    EXPECT_FALSE(browser.open_read_stream("IMG_0001.JPG")->opened.get());
    EXPECT_EQ(server.commands().find(tamor_test::ftp_peer::password), std::string::npos);
}

TEST_F(FtpVolumeBrowser, TwoThreadsShareTheBrowser) {
    // Without the browser's lock both threads would drive the one libcurl handle at once.
    auto work = [this](bool* ok) {
        // The old value of *ok is part of the condition, so one failed round keeps the flag false
        // whatever later rounds return. Two files are expected: IMG_0001.JPG and a.jpg.JPG.
        for (int i = 0; i < 8; ++i) {
            kiv::string_list files;
            *ok = browser.list_files("", false, {".JPG"}, files) && files.size() == 2 &&
                  browser.file_size("IMG_0001.JPG") == 1234 && *ok;
        }
    };
    bool first = true, second = true;
    std::thread a(work, &first), b(work, &second);
    // Each thread writes only its own flag, and the flags are read after both joins, so they need
    // no lock.
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

}  // namespace

namespace {

// Here v1.0 is a file, while the other tests have a folder of that name: with LIST too, the type
// must come from the listing. The extension ".0" is asked for so that it shows up.
TEST(FtpVolumeBrowserListOnly, ListsThroughListWhereTheServerHasNoMlsd) {
    tamor_test::ftp_peer server(true);
    fs::create_directories(server.local("DCIM/100 CANON"));
    write_file(server.local("DCIM/IMG_0001.JPG"), std::string(1234, 'j'));
    write_file(server.local("DCIM/v1.0"), "a file with a dot");
    kiv::ftp_volume_browser browser;
    browser.set_server(server.url(), tamor_test::ftp_peer::user, tamor_test::ftp_peer::password);

    kiv::string_list folders, files;
    EXPECT_TRUE(browser.list_folders("DCIM", false, folders));
    EXPECT_EQ(folders, kiv::string_list{server.url("DCIM/100%20CANON")});
    EXPECT_TRUE(browser.list_files("DCIM", false, {".JPG", ".0"}, files));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (kiv::string_list{server.url("DCIM/IMG_0001.JPG"), server.url("DCIM/v1.0")}));
    kiv::file_info_list infos;
    EXPECT_TRUE(browser.list_file_infos("DCIM", false, {".JPG"}, infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].size, 1234);
    // Asked once, MLSD is not asked again.
    EXPECT_EQ(count_of(server.commands(), "MLSD"), 1u);
}

}  // namespace
