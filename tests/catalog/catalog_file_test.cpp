// Catalog files on real SQLite files: what a save writes and an open reads back, the exact
// matching of album texts, and saves that fail (a failing file layer, a file locked by another
// connection, a read-only file, a process killed half way) leaving the previous catalog whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "catalog/bd_volume_browser.h"
#include "catalog/catalog.h"
#include "catalog/catalog_lock.h"
#include "catalog/db_search.h"
#include "catalog/dropbox.h"
#include "fault_vfs.h"
#include "framework/text.h"
#include "framework/file_system.h"
#include "stack_fixture.h"
#include "tests/framework/child_process.h"
#include "tests/framework/file_contents.h"

namespace {

using stack_test::file_option;
using stack_test::photo_folder;

// The four CREATE texts as the catalog file format has them.
const char* const part_schema[] = {
    "create table stack_tbl (stack_key INTEGER PRIMARY KEY, name TEXT, kind INTEGER, path TEXT, recursive INTEGER, image_on_the_top_url TEXT, reserved TEXT);",
    "create table metadata_image_tbl (image_key INTEGER PRIMARY KEY, filename TEXT, width INTEGER, height INTEGER, file_size INTEGER, rating INTEGER, color_label INTEGER, flagging INTEGER, shot_date DATE, camera_make TEXT, camera_model TEXT, aperture INTEGER, shutter_speed INTEGER, focal_length INTEGER, iso_sensibility INTEGER);",
    "create table virtual_image_tbl (virtual_image_key INTEGER PRIMARY KEY, filename TEXT, album_folder TEXT);",
    "create table album_tbl (album_key INTEGER PRIMARY KEY, folder TEXT, smart_query TEXT);",
};

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The sqlite3 command-line tool's output for the statements.
std::string sqlite3_tool(const std::string& file, const std::string& sql) {
    std::string out;
    const std::string command = "sqlite3 -batch " + shell_quoted(file) + " " + shell_quoted(sql) + " 2>&1";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Whether sqlite_master holds the statement. SQLite keeps it without its ';' and with its first
// two words as "CREATE TABLE"; the rest stands as written.
std::string master_text(const std::string& file, std::string statement) {
    statement.pop_back();
    statement.replace(0, 12, "CREATE TABLE");
    sqlite3* db = nullptr;
    std::string answer = "missing";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND sql = ?;", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, statement.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 1) answer = "found";
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return answer;
}

// Everything a save keeps of a catalog, stack by stack.
std::string saved_state(const kiv::catalog& c) {
    std::string text;
    for (const kiv::stack_desc* s : c.stacks) {
        text += s->name + "|" + std::to_string(s->kind) + "|" + s->path + "|" + s->query + "|" +
                (s->recursive ? "r" : "-") + "|" + s->cover.url + "|";
        if (s->kind == kiv::kind_album || s->kind == kiv::kind_reject)
            for (const kiv::stack_item_desc* e : s->photos) text += e->file.url + ",";
        text += "\n";
    }
    return text;
}

std::string state_of_file(const std::string& file) {
    kiv::catalog c;
    c.busy_timeout_ms = 100;
    if (c.open(file) != kiv::catalog_open_result::opened) return "(not opened: " + c.last_error + ")";
    return saved_state(c);
}

// An album of `count` photos named after `tag`, added to the catalog.
kiv::stack_desc* add_album(kiv::catalog& c, const std::string& name, const std::string& folder,
                           const std::vector<std::string>& urls) {
    kiv::stack_desc* s = c.new_stack(name);
    s->kind = kiv::kind_album;
    s->path = folder;
    kiv::open_option_list files;
    for (const std::string& u : urls) files.push_back(kiv::open_option(u, "", ""));
    s->add_photos(files, true);
    c.add_stack(s);
    return s;
}

// A catalog of one album saved by the program, then one of its pages filled with bytes of no
// meaning: the root of `table`, or with "freelist" the first page of the list of free pages (a
// catalog saved again with fewer photos leaves one).
std::string damaged_catalog(const std::string& file, const std::string& table) {
    kiv::catalog c;
    std::vector<std::string> urls;
    for (int i = 0; i < 3000; ++i) urls.push_back("file:///p/" + std::to_string(i) + ".jpg");
    kiv::stack_desc* album = add_album(c, "album", "album", urls);
    if (!c.save(file)) return "not saved: " + c.last_error;
    std::uint32_t page = 0;
    if (table == "freelist") {
        kiv::open_option_list few;
        for (int i = 0; i < 10; ++i) few.push_back(file_option("/p/" + std::to_string(i) + ".jpg"));
        album->clear_photos(true);
        album->add_photos(few, true);
        if (!c.save(file)) return "not saved: " + c.last_error;
        const std::string header = tamor_test::read_file(file).substr(32, 4);
        for (unsigned char b : header) page = page << 8 | b;
    } else {
        page = static_cast<std::uint32_t>(
            std::stoul("0" + sqlite3_tool(file, "select rootpage from sqlite_master where name = '" + table + "';")));
    }
    if (page < 2) return "no page to damage";
    tamor_test::scramble_sqlite_page(file, page);
    return file;
}

// Points HOME at an empty folder, so no cloud client of the machine joins the catalogs.
class quiet_home {
public:
    quiet_home() : saved_(std::getenv("HOME") ? std::getenv("HOME") : "") {
        ::setenv("HOME", folder_.root.c_str(), 1);
        kiv::forget_dropbox_lookup();
    }
    ~quiet_home() {
        ::setenv("HOME", saved_.c_str(), 1);
        kiv::forget_dropbox_lookup();
    }

private:
    photo_folder folder_;
    std::string saved_;
};

// Folder stacks listed through the framework's own listing (the file-system browser is a layer
// above this one).
struct folder_lister : kiv::volume_browser {
    kiv::open_option make_open_option(const std::string& path) override {
        return kiv::open_option(kiv::path_to_url(path), "", "");
    }
    bool list_files(const std::string& folder, bool recursive, const kiv::string_list& extensions,
                    kiv::string_list& out) override {
        kiv::list_files(folder, recursive, extensions, out);
        return true;
    }
};

class catalog_file : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::set_folder_browser(&browser_);
        kiv::current_catalog_path.clear();
    }
    void TearDown() override { kiv::set_folder_browser(nullptr); }

    quiet_home home_;
    folder_lister browser_;
    photo_folder dir_;
};

TEST_F(catalog_file, every_kind_round_trips) {
    const std::string shots = dir_.folder("shots");
    dir_.jpeg("shots/a.jpg");
    dir_.jpeg("shots/b.jpg");
    dir_.jpeg("shots/deeper/c.jpg");
    const std::string index = dir_.path("search.idx");
    const std::string smart_photo = dir_.jpeg("smart/unusualword.jpg");
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index));
        db.index(smart_photo, false);
    }
    stack_test::index_at with_index(index);

    kiv::catalog c;
    kiv::stack_desc* flat = c.create_stack(kiv::kind_folder, "flat", shots, false, dir_.path("shots/b.jpg"));
    kiv::stack_desc* deep = c.create_stack(kiv::kind_folder, "deep", shots, true, "");
    ASSERT_EQ(flat->photos.size(), 2u);
    ASSERT_EQ(deep->photos.size(), 3u);
    kiv::stack_desc* smart = c.create_stack(kiv::kind_smart, "smart", "unusualword", false, "");
    ASSERT_EQ(smart->photos.size(), 1u);
    smart->add_photos({file_option("/by/hand.jpg")}, true);
    add_album(c, "O'Album \"100%\"", "albums/Été_1", {"file:///p/O'Brien 100%.jpg", "file:///p/été_ü.jpg", "file:///p/z.jpg"});
    kiv::stack_desc* card = c.new_stack("card");
    card->kind = 2;
    card->path = "/media/card";
    c.add_stack(card);
    kiv::stack_desc* found = c.new_stack("found");
    found->kind = kiv::kind_search_results;
    found->query = "anything";
    c.add_stack(found);
    c.reject_stack.add_photos({file_option("/p/bad 1.jpg"), file_option("/p/bad_2.jpg")}, true);

    const std::string file = dir_.path("trip.cat");
    ASSERT_TRUE(c.save(file)) << c.last_error;
    EXPECT_FALSE(c.modified);
    EXPECT_EQ(kiv::current_catalog_path, file);

    // As any SQLite tool reads it: search results are never written, a card keeps no path.
    EXPECT_EQ(sqlite3_tool(file, "select name, kind, path, recursive, image_on_the_top_url, "
                                 "quote(reserved) from stack_tbl order by stack_key;"),
              "card|2||0||' '\n"
              "O'Album \"100%\"|5|albums/Été_1|0||' '\n"
              "smart|3|unusualword|0||' '\n"
              "deep|1|" + shots + "|1||' '\n"
              "flat|1|" + shots + "|0|" + dir_.path("shots/b.jpg") + "|' '\n"
              "str_reject|255|reject|0||' '\n");
    EXPECT_EQ(sqlite3_tool(file, "select filename, album_folder from virtual_image_tbl order by 1;"),
              "file:///p/O'Brien 100%.jpg|albums/Été_1\n"
              "file:///p/bad 1.jpg|reject\nfile:///p/bad_2.jpg|reject\n"
              "file:///p/z.jpg|albums/Été_1\nfile:///p/été_ü.jpg|albums/Été_1\n");
    for (const char* text : part_schema) EXPECT_EQ(master_text(file, text), "found") << text;

    kiv::catalog back;
    ASSERT_EQ(back.open(file), kiv::catalog_open_result::opened) << back.last_error;
    EXPECT_FALSE(back.modified);
    std::string expected = saved_state(c);
    // What is not kept: the search results, and photos added to a smart stack by hand (it is
    // filled from its query again).
    expected.erase(expected.find("found|"), expected.find('\n', expected.find("found|")) + 1 - expected.find("found|"));
    // A stack of a kind the file format does not know is written without its path, and read
    // back as a row kept aside, not as a stack.
    expected.erase(expected.find("card|"), expected.find('\n', expected.find("card|")) + 1 - expected.find("card|"));
    EXPECT_EQ(saved_state(back), expected);
    EXPECT_EQ(back.kept_rows(), 1u);
    EXPECT_NE(back.open_warning.find("1 stack of a kind"), std::string::npos) << back.open_warning;
    EXPECT_EQ(stack_test::describe(*back.stacks[1]), "unusualword.jpg");
    EXPECT_EQ(back.stacks[2]->photos.size(), 3u) << "a recursive folder stack is listed again";
    EXPECT_EQ(stack_test::describe(back.reject_stack), "bad 1.jpg bad_2.jpg");

    // Saving what was read writes the same rows.
    const std::string first = sqlite3_tool(file, "select * from stack_tbl; select * from virtual_image_tbl order by 2;");
    back.modified = true;
    ASSERT_TRUE(back.save(file));
    const std::string second = sqlite3_tool(file, "select * from stack_tbl; select * from virtual_image_tbl order by 2;");
    EXPECT_NE(first.find("card|2"), std::string::npos);
    // Keys are given afresh; the values stay.
    auto values = [](std::string t) {
        std::string out;
        std::stringstream in(t);
        for (std::string line; std::getline(in, line);) out += line.substr(line.find('|')) + "\n";
        return out;
    };
    EXPECT_EQ(values(second), values(first));
}

TEST_F(catalog_file, a_catalog_made_with_the_sqlite3_tool_opens) {
    const std::string file = dir_.path("made by hand.cat");
    std::string script;
    for (const char* text : part_schema) script += text;
    script +=
        "insert into stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) values "
        "('Holiday', 5, 'Holiday', 0, '/p/cover.jpg', ' '), ('Nope', 1, '/no/such/folder', 1, '', ' '), "
        "('str_reject', 255, 'reject', 0, '', ' ');"
        "insert into album_tbl (folder, smart_query) values ('Holiday', ' '), ('Holiday 2', ' ');"
        "insert into virtual_image_tbl (filename, album_folder) values ('file:///p/1.jpg', 'Holiday'),"
        "('file:///p/other.jpg', 'Holiday 2'), ('file:///p/0.jpg', 'Holiday'), ('file:///p/r.jpg', 'reject'),"
        "('file:///p/case.jpg', 'holiday');";
    ASSERT_EQ(sqlite3_tool(file, script), "");
    kiv::catalog c;
    ASSERT_EQ(c.open(file), kiv::catalog_open_result::opened) << c.last_error;
    EXPECT_EQ(stack_test::describe(c), "Holiday Nope str_reject");
    EXPECT_EQ(stack_test::describe(*c.stacks[0]), "1.jpg 0.jpg") << "only its own rows, as written";
    EXPECT_EQ(c.stacks[0]->cover.url, "file:///p/cover.jpg");
    EXPECT_TRUE(c.stacks[1]->photos.empty());
    EXPECT_TRUE(c.stacks[1]->recursive);
    EXPECT_EQ(stack_test::describe(c.reject_stack), "r.jpg");
    EXPECT_EQ(c.file_path, file);
    // An album added later is read from the same file, row by row.
    kiv::stack_desc* again = c.create_stack(kiv::kind_album, "again", "Holiday", false, "");
    EXPECT_EQ(stack_test::describe(*again), "1.jpg 0.jpg");
    kiv::stack_desc* loaded = c.new_stack("loaded");
    loaded->kind = kiv::kind_album;
    loaded->path = "Holiday 2";
    loaded->load();
    EXPECT_EQ(stack_test::describe(*loaded), "other.jpg");
    delete loaded;
}

TEST_F(catalog_file, a_large_catalog_opens_each_entry_as_its_row_makes_it) {
    // Thousands of rows in albums of every shape: urls and bare paths, texts too long to sit
    // inside a string, other schemes, a folder two stacks share, the reject stack, a folder with
    // no stack, and rows the file holds for no stack at all.
    const std::string file = dir_.path("large.cat");
    const int albums = 7, per_album = 600;
    std::string script;
    for (const char* text : part_schema) script += text;
    script += "insert into stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) values ";
    for (int a = 0; a < albums; ++a) script += "('album " + std::to_string(a) + "', 5, 'f" + std::to_string(a) + "', 0, '', ' '),";
    script += "('twin', 5, 'f3', 0, '', ' '), ('str_reject', 255, 'reject', 0, '', ' ');";
    script += "insert into virtual_image_tbl (filename, album_folder) values ";
    const char* const shapes[] = {"file:///photos/2026/%d/IMG_%d.JPG", "/bare/path/%d/été %d.jpg",
                                  "file:///short/%d_%d", "https://host/web/%d/%d.jpg", "smb://server/share/%d/%d.nef",
                                  "odd:%d/%d", "file:///trailing/%d/%d/", "noslash%d_%d"};
    int row = 0;
    for (int a = 0; a <= albums; ++a)
        for (int i = 0; i < per_album; ++i, ++row) {
            char name[128];
            std::snprintf(name, sizeof name, shapes[row % 8], a, i);
            // The last folder has no stack; the reject stack takes a few rows of its own.
            const std::string folder = a == albums ? (i < 40 ? "reject" : "no stack") : "f" + std::to_string(a);
            script += std::string(row ? "," : "") + "('" + name + "', '" + folder + "')";
        }
    script += ";";
    // Too long for a command line: written through the library.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const int written = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(written, SQLITE_OK);

    // What each stack must hold: the rows of its folder in file order, each made into an entry
    // the way any browser's descriptor makes one.
    kiv::bd_volume_browser rows;
    ASSERT_TRUE(rows.open(file));
    auto expected = [&](const std::string& folder) {
        kiv::string_list names;
        EXPECT_TRUE(rows.list_files(folder, false, {}, names));
        std::string text;
        for (const std::string& n : names) {
            const auto e = kiv::make_stack_item(rows.make_open_option(n));
            text += e->name + "|" + e->file.url + "|" + e->file.user + "|" + e->file.password + "|" +
                    std::to_string(e->rating) + std::to_string(e->label) + std::to_string(e->flag) +
                    std::to_string(e->read_only) + (e->selected ? "s" : "-") + "\n";
        }
        return text;
    };
    auto held = [](const kiv::stack_desc& s) {
        std::string text;
        for (const kiv::stack_item_desc* e : s.photos)
            text += e->name + "|" + e->file.url + "|" + e->file.user + "|" + e->file.password + "|" +
                    std::to_string(e->rating) + std::to_string(e->label) + std::to_string(e->flag) +
                    std::to_string(e->read_only) + (e->selected ? "s" : "-") + "\n";
        return text;
    };

    kiv::catalog c;
    ASSERT_EQ(c.open(file), kiv::catalog_open_result::opened) << c.last_error;
    ASSERT_EQ(c.stacks.size(), std::size_t(albums + 2));
    for (const kiv::stack_desc* s : c.stacks) {
        ASSERT_EQ(s->photos.size(), s == &c.reject_stack ? 40u : std::size_t(per_album)) << s->name;
        EXPECT_EQ(held(*s), expected(s->path)) << s->name;
    }
    EXPECT_EQ(c.find_stack(c.stacks[3]->id), c.stacks[3]);
    EXPECT_NE(c.stacks[3]->photos.front(), c.stacks[albums]->photos.front()) << "twins share no entry";

    // Saved and opened again, the same catalog.
    c.modified = true;
    ASSERT_TRUE(c.save(file)) << c.last_error;
    EXPECT_EQ(state_of_file(file), saved_state(c));
    rows.close();
}

TEST_F(catalog_file, an_albums_rows_are_handed_to_its_last_taker_and_read_again_after) {
    const std::string file = dir_.path("takers.cat");
    std::string script;
    for (const char* text : part_schema) script += text;
    // An album's rows need not follow each other; one album's folder begins another's.
    // Rows without a folder or a file belong to no album; a text holding a scheme anywhere is
    // taken as a url already.
    script += "insert into virtual_image_tbl (filename, album_folder) values ('file:///p/1.jpg', 'a'),"
              "('/p/2.jpg', 'a'), (NULL, 'a'), ('file:///p/3.jpg', 'b'), ('/p/4.jpg', 'ab'), ('/p/x.jpg', NULL),"
              "('/p/5.jpg', 'a'), ('/p/6://x.jpg', 'a'), ('', 'b');";
    ASSERT_EQ(sqlite3_tool(file, script), "");
    kiv::bd_volume_browser b;
    ASSERT_TRUE(b.open(file));
    ASSERT_TRUE(b.read_all_links());
    b.expect_taker("a");
    b.expect_taker("a");
    // Each take gives entries of its own, named after the file, codes unread; the url and
    // name of each, after what was there before.
    auto take = [&](const std::string& folder) {
        kiv::stack_photo_list entries = {kiv::make_stack_item(kiv::open_option("file:///before", "", "")).release()};
        EXPECT_TRUE(b.take_entries(folder, entries));
        std::vector<std::pair<std::string, std::string>> got;
        for (kiv::stack_item_desc* e : entries) {
            EXPECT_EQ(e->flag, kiv::flag_not_read);
            EXPECT_TRUE(e->file.user.empty() && e->file.password.empty());
            got.emplace_back(e->file.url, e->name);
            delete e;
        }
        return got;
    };
    using named = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> before{"file:///before", "before"};
    const kiv::string_list a = {"file:///p/1.jpg", "/p/2.jpg", "/p/5.jpg", "/p/6://x.jpg"};
    const named a_entries = {before, {"file:///p/1.jpg", "1.jpg"}, {"file:///p/2.jpg", "2.jpg"},
                             {"file:///p/5.jpg", "5.jpg"}, {"/p/6://x.jpg", ""}};
    for (int taker = 0; taker < 3; ++taker) {
        EXPECT_EQ(take("a"), a_entries) << taker;
        kiv::string_list names;
        ASSERT_TRUE(b.list_files("a", false, {}, names));
        EXPECT_EQ(names, a) << taker;
    }
    EXPECT_EQ(take("b"), (named{before, {"file:///p/3.jpg", "3.jpg"}, {"file://", ""}}));
    EXPECT_EQ(take("ab"), (named{before, {"file:///p/4.jpg", "4.jpg"}}));
    EXPECT_EQ(take("none"), named{before});
    // Rows read and never taken go with the browser.
    ASSERT_TRUE(b.read_all_links());
    b.close();
    ASSERT_TRUE(b.open(file));

    kiv::open_option d;
    d.user = "u";
    d.password = "p";
    for (const std::string& path : {std::string("/p/2.jpg"), std::string("file:///p/1.jpg"), std::string("odd:x")}) {
        b.make_open_option(std::string(path), d);
        EXPECT_EQ(d, b.make_open_option(path)) << path;
    }
}

TEST_F(catalog_file, album_texts_match_exactly) {
    const std::string file = dir_.path("albums.cat");
    kiv::bd_volume_browser b;
    ASSERT_TRUE(b.open(file));
    const std::vector<std::string> folders = {"Trip", "Trip 2", "trip", "T%p", "T_ip", "Tr_p",
                                              "100%_sure", "O'Brien", "Été/Nice", "Été/Nice/Port"};
    ASSERT_TRUE(b.begin_write());
    for (const std::string& f : folders) {
        ASSERT_TRUE(b.create_folder(f));
        ASSERT_TRUE(b.add_link(f + "/one.jpg", f));
        ASSERT_TRUE(b.add_link(f + "/two.jpg", f));
    }
    ASSERT_TRUE(b.commit());
    for (const std::string& f : folders) {
        kiv::string_list names;
        ASSERT_TRUE(b.list_files(f, true, {}, names));
        EXPECT_EQ(names, (kiv::string_list{f + "/one.jpg", f + "/two.jpg"})) << f;
        EXPECT_TRUE(b.file_exists(f + "/one.jpg")) << f;
    }
    EXPECT_FALSE(b.file_exists("TRIP/one.jpg"));
    EXPECT_FALSE(b.file_exists("T_ip/one.jp_"));

    struct {
        const char* folder;
        bool recursive;
        kiv::string_list albums;
    } listings[] = {
        {"", false, {"Trip", "Trip 2", "trip", "T%p", "T_ip", "Tr_p", "100%_sure", "O'Brien"}},
        {"", true, folders},
        {"Été", false, {"Été/Nice"}},
        {"Été/", true, {"Été/Nice", "Été/Nice/Port"}},
        {"T%", true, {}},
    };
    for (const auto& l : listings) {
        kiv::string_list albums;
        ASSERT_TRUE(b.list_folders(l.folder, l.recursive, albums));
        EXPECT_EQ(albums, l.albums) << l.folder << (l.recursive ? " recursive" : "");
    }

    // Deleting an album (or one photo) touches no other album.
    ASSERT_TRUE(b.delete_folder("T%p"));
    ASSERT_TRUE(b.delete_file("T_ip/one.jpg"));
    ASSERT_TRUE(b.delete_folder("Été/Nice"));
    b.close();
    EXPECT_EQ(sqlite3_tool(file, "select count(*) from album_tbl; select album_folder, count(*) "
                                 "from virtual_image_tbl group by 1 order by 1;"),
              "8\n100%_sure|2\nO'Brien|2\nT_ip|1\nTr_p|2\nTrip|2\nTrip 2|2\ntrip|2\nÉté/Nice/Port|2\n");
}

TEST_F(catalog_file, albums_sharing_a_folder_are_written_in_turn) {
    kiv::catalog c;
    add_album(c, "first", "same", {"file:///p/1.jpg"});
    add_album(c, "other", "other", {"file:///p/o.jpg"});
    add_album(c, "second", "same", {"file:///p/2.jpg", "file:///p/3.jpg"});
    const std::string file = dir_.path("shared.cat");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(c.save(file));
        // Written in list order (second, other, first): the last album written keeps the folder.
        EXPECT_EQ(sqlite3_tool(file, "select folder from album_tbl order by 1; select filename from "
                                     "virtual_image_tbl order by virtual_image_key;"),
                  "other\nreject\nsame\nfile:///p/o.jpg\nfile:///p/1.jpg\n")
            << round;
    }
}

TEST_F(catalog_file, opening_reads_files_and_refuses_others) {
    const std::string empty = dir_.file("empty.cat", "");
    const std::string text = dir_.file("text.cat", "not a database at all, but long enough to look at");
    const std::string other = dir_.path("other.db");
    ASSERT_EQ(sqlite3_tool(other, "create table t (x); insert into t values (1);"), "");
    const std::string folder = dir_.folder("a folder.cat");
    // Damage where an open reads no row: only a check finds it, and a save would go on over it.
    const std::string photo_details = damaged_catalog(dir_.path("details.cat"), "metadata_image_tbl");
    const std::string albums = damaged_catalog(dir_.path("albums.cat"), "album_tbl");
    const std::string free_pages = damaged_catalog(dir_.path("free.cat"), "freelist");
    ASSERT_EQ(photo_details + albums + free_pages, dir_.path("details.cat") + dir_.path("albums.cat") + dir_.path("free.cat"));

    struct {
        std::string path;
        kiv::catalog_open_result result;
    } cases[] = {
        {empty, kiv::catalog_open_result::opened},   // gets its tables
        {text, kiv::catalog_open_result::failed},
        {other, kiv::catalog_open_result::failed},   // a database, not a catalog
        {photo_details, kiv::catalog_open_result::failed},
        {albums, kiv::catalog_open_result::failed},
        {free_pages, kiv::catalog_open_result::failed},
        {folder, kiv::catalog_open_result::missing},
        {dir_.path("gone.cat"), kiv::catalog_open_result::missing},
    };
    for (const auto& k : cases) {
        const std::string before = photo_folder::read_text(k.path);
        kiv::catalog c;
        kiv::stack_desc* kept = c.new_stack("kept");
        c.add_stack(kept);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.open(k.path), k.result) << k.path;
        // A refusal is told through `last_error` alone: SQLite's words are not printed beside it.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << k.path;
        if (k.result == kiv::catalog_open_result::opened) {
            EXPECT_TRUE(c.last_error.empty());
            EXPECT_FALSE(c.needs_new_name());
            continue;
        }
        EXPECT_FALSE(c.last_error.empty()) << k.path;
        // SQLite's reason, with its first finding: where the damage is.
        if (k.path == text) {
            EXPECT_NE(c.last_error.find("file is not a database"), std::string::npos) << c.last_error;
        } else if (k.path == photo_details || k.path == albums) {
            EXPECT_NE(c.last_error.find("database disk image is malformed (Page "), std::string::npos) << c.last_error;
        } else if (k.path == free_pages) {
            EXPECT_NE(c.last_error.find("database disk image is malformed (Main freelist: "), std::string::npos)
                << c.last_error;
        }
        EXPECT_TRUE(c.needs_new_name()) << k.path;
        EXPECT_EQ(stack_test::describe(c), "kept str_reject") << "nothing read, nothing changed";
        // Never saved over: the save refuses the path and the file stays as it was.
        EXPECT_FALSE(c.save(k.path));
        EXPECT_TRUE(photo_folder::read_text(k.path) == before) << k.path << " was written";
        EXPECT_TRUE(c.modified);
        // Another name works and lifts the refusal.
        ASSERT_TRUE(c.save(dir_.path("elsewhere.cat")));
        EXPECT_FALSE(c.needs_new_name());
    }
    EXPECT_EQ(sqlite3_tool(empty, "select count(*) from sqlite_master where type='table';"), "4\n");
    EXPECT_EQ(sqlite3_tool(other, "select * from t;"), "1\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path("gone.cat")));
}

// A start reads its catalog on a thread of its own while it builds the window: the catalog made
// from that reading must be the one an open on the spot makes, for every kind of file, and the
// reading must not disturb an open going on meanwhile.
TEST_F(catalog_file, a_reading_on_a_thread_opens_as_an_open_on_the_spot_does) {
    const std::string shots = dir_.folder("shots");
    dir_.jpeg("shots/a.jpg");
    dir_.jpeg("shots/deeper/b.jpg");
    const std::string full = dir_.path("full.cat");
    {
        kiv::catalog c;
        c.create_stack(kiv::kind_folder, "deep", shots, true, "");
        add_album(c, "first", "same", {"file:///p/1.jpg", "file:///p/2.jpg"});
        add_album(c, "other", "other", {"file:///p/o.jpg", "/bare/é.jpg"});
        c.reject_stack.add_photos({file_option("/p/bad.jpg")}, true);
        ASSERT_TRUE(c.save(full)) << c.last_error;
    }
    // A second stack on the album "same" (it takes copies of the entries the first one keeps),
    // a row of a kind this program does not know, and rows of a folder no stack shows.
    ASSERT_EQ(sqlite3_tool(full, "insert into stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) "
                                 "values ('twin', 5, 'same', 0, '', ' '), ('odd', 77, 'odd', 0, '', ' ');"
                                 "insert into virtual_image_tbl (filename, album_folder) values ('/p/x.jpg', 'nowhere');"),
              "");
    const std::string text = dir_.file("text.cat", "not a database at all, but long enough to look at");
    const std::string other = dir_.path("other.db");
    ASSERT_EQ(sqlite3_tool(other, "create table t (x);"), "");
    std::filesystem::remove(kiv::default_catalog_path());

    struct {
        std::string path;
        kiv::catalog_open_result result;
    } cases[] = {
        {full, kiv::catalog_open_result::opened},
        {dir_.file("empty.cat", ""), kiv::catalog_open_result::opened},
        {text, kiv::catalog_open_result::failed},
        {other, kiv::catalog_open_result::failed},
        {damaged_catalog(dir_.path("details.cat"), "metadata_image_tbl"), kiv::catalog_open_result::failed},
        {dir_.folder("a folder.cat"), kiv::catalog_open_result::missing},
        {dir_.path("gone.cat"), kiv::catalog_open_result::missing},
        {"", kiv::catalog_open_result::fresh},
    };
    auto state = [](const kiv::catalog& c) {
        std::string s = saved_state(c) + "error: " + c.last_error + "\nwarning: " + c.open_warning +
                        "\nfile: " + c.file_path + "\nkept: " + std::to_string(c.kept_rows()) +
                        (c.needs_new_name() ? "\nneeds a new name" : "") + (c.modified ? "\nmodified" : "");
        for (const kiv::stack_desc* st : c.stacks)
            for (const kiv::stack_item_desc* e : st->photos) s += "\n" + e->name + " " + e->file.url;
        return s;
    };
    for (const auto& k : cases) {
        // Each catalog holds a stack of its own before, as a start's catalog may not.
        kiv::catalog on_thread;
        on_thread.add_stack(on_thread.new_stack("kept"));
        kiv::catalog_reading reading(k.path, 100, true);
        // An open on this thread meanwhile: both make entries at once.
        kiv::catalog meanwhile;
        ASSERT_EQ(meanwhile.open(full), kiv::catalog_open_result::opened) << meanwhile.last_error;
        EXPECT_EQ(reading.file(), kiv::resolve_catalog_path(k.path));
        EXPECT_EQ(on_thread.open(reading), k.result) << k.path << ": " << on_thread.last_error;

        kiv::catalog on_the_spot;
        on_the_spot.add_stack(on_the_spot.new_stack("kept"));
        EXPECT_EQ(on_the_spot.open(k.path), k.result) << k.path;
        EXPECT_EQ(state(on_thread), state(on_the_spot)) << k.path;
        EXPECT_FALSE(on_thread.changed_on_disk()) << k.path;
    }
    {
        kiv::catalog c;
        ASSERT_EQ(c.open(full), kiv::catalog_open_result::opened);
        EXPECT_EQ(stack_test::describe(c), "other first deep twin str_reject");
        EXPECT_EQ(stack_test::describe(*c.stacks[3]), "1.jpg 2.jpg");
        EXPECT_EQ(c.kept_rows(), 1u);
    }

    // A reading is taken once: its entries belong to the first catalog that took it.
    kiv::catalog_reading reading(full, 100, true);
    kiv::catalog first, second;
    ASSERT_EQ(first.open(reading), kiv::catalog_open_result::opened);
    EXPECT_EQ(second.open(reading), kiv::catalog_open_result::failed);
    EXPECT_FALSE(second.last_error.empty());
    EXPECT_EQ(stack_test::describe(second), "str_reject") << "nothing read, nothing changed";
    EXPECT_EQ(stack_test::describe(first), "other first deep twin str_reject");
    // One never taken gives back what it read (the sanitized build's leak check sees it).
    { kiv::catalog_reading unused(full, 100, true); }
}

TEST_F(catalog_file, the_default_name_lives_in_the_data_folder) {
    const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/TAMOR/TAMOR_default_catalog.cat";
    ASSERT_EQ(kiv::default_catalog_path(), expected);
    std::filesystem::remove(expected);
    for (const char* asked : {"", "TAMOR_default_catalog.cat"}) {
        kiv::catalog c;
        EXPECT_EQ(c.open(asked), kiv::catalog_open_result::fresh);
        EXPECT_EQ(c.file_path, expected);
        EXPECT_FALSE(c.needs_new_name());
    }
    kiv::catalog c;
    add_album(c, "a", "a", {"file:///p/a.jpg"});
    ASSERT_TRUE(c.save("TAMOR_default_catalog.cat")) << c.last_error;
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_FALSE(std::filesystem::exists("TAMOR_default_catalog.cat")) << "never the working folder";
    kiv::catalog back;
    EXPECT_EQ(back.open(""), kiv::catalog_open_result::opened);
    EXPECT_EQ(stack_test::describe(back), "a str_reject");
    std::filesystem::remove(expected);
}

TEST_F(catalog_file, saved_contents_mark_the_catalog_modified) {
    kiv::catalog c;
    kiv::stack_desc* album = add_album(c, "album", "album", {});
    kiv::stack_desc* folder = c.new_stack("folder");
    c.add_stack(folder);
    struct {
        const char* what;
        std::function<void()> change;
        bool marks;
    } cases[] = {
        {"photos into an album", [&] { album->add_photos({file_option("/p/a.jpg")}); }, true},
        {"photos out of an album", [&] { album->remove_photos({file_option("/p/a.jpg")}); }, true},
        {"photos into the reject stack", [&] { c.reject_stack.add_photos({file_option("/p/r.jpg")}); }, true},
        {"a photo renamed in an album", [&] { album->names_changed.fire(); }, true},
        {"a stack renamed", [&] { folder->name = "new"; folder->name_changed.fire(); }, true},
        {"photos into a folder stack", [&] { folder->add_photos({file_option("/p/f.jpg")}); }, false},
        {"a selection", [&] { album->select_all(); }, false},
    };
    const std::string file = dir_.path("marks.cat");
    for (const auto& k : cases) {
        c.modified = true;
        ASSERT_TRUE(c.save(file));
        ASSERT_FALSE(c.modified);
        k.change();
        EXPECT_EQ(c.modified, k.marks) << k.what;
    }
}

// A catalog in the file, then another one in memory whose save the test breaks.
struct two_catalogs {
    explicit two_catalogs(const std::string& f) : file(f) {
        add_album(old_one, "old", "old", {"file:///p/o1.jpg", "file:///p/o2.jpg"});
        old_one.modified = true;
        EXPECT_TRUE(old_one.save(file));
        before = state_of_file(file);
        for (int a = 0; a < 3; ++a) {
            std::vector<std::string> urls;
            for (int i = 0; i < 40; ++i)
                urls.push_back("file:///p/new_" + std::to_string(a) + "_" + std::to_string(i) + ".jpg");
            add_album(new_one, "new " + std::to_string(a), "new" + std::to_string(a), urls);
        }
        new_one.busy_timeout_ms = 50;
        after = saved_state(new_one);
    }
    std::string file;
    kiv::catalog old_one, new_one;
    std::string before, after;
};

TEST_F(catalog_file, a_failed_write_keeps_the_previous_catalog) {
    two_catalogs t(dir_.path("faults.cat"));
    long total = 0;
    {
        // How many writes a whole save makes, on a copy.
        std::filesystem::copy_file(t.file, dir_.path("count.cat"));
        catalog_test::fault_vfs vfs;
        ASSERT_TRUE(t.new_one.save(dir_.path("count.cat")));
        total = vfs.writes();
        t.new_one.modified = true;
    }
    ASSERT_GT(total, 3);
    for (long n = 1; n <= total; ++n) {
        {
            catalog_test::fault_vfs vfs;
            vfs.arm(catalog_test::fault_vfs::action::fail, n);
            ::testing::internal::CaptureStderr();
            const bool saved = t.new_one.save(t.file);
            const std::string printed = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(saved) << "write " << n;
            EXPECT_TRUE(t.new_one.modified) << "write " << n;
            EXPECT_NE(t.new_one.last_error.find("could not be saved"), std::string::npos);
            // Told through `last_error`, with SQLite's reason; not printed beside it.
            EXPECT_EQ(printed, "") << "write " << n;
        }
        ASSERT_EQ(state_of_file(t.file), t.before) << "write " << n;
    }
    ASSERT_TRUE(t.new_one.save(t.file));
    EXPECT_EQ(state_of_file(t.file), t.after);
}

TEST_F(catalog_file, a_locked_file_is_waited_for_then_reported) {
    two_catalogs t(dir_.path("locked.cat"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(t.file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(t.new_one.save(t.file));
    kiv::catalog reader;
    reader.busy_timeout_ms = 20;
    EXPECT_EQ(reader.open(t.file), kiv::catalog_open_result::failed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "told through last_error alone";
    EXPECT_TRUE(t.new_one.modified);
    EXPECT_NE(t.new_one.last_error.find("locked"), std::string::npos) << t.new_one.last_error;
    EXPECT_TRUE(reader.needs_new_name());
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(state_of_file(t.file), t.before);
    // Once the other program let go, the save goes through.
    ASSERT_TRUE(t.new_one.save(t.file));
    EXPECT_EQ(state_of_file(t.file), t.after);
}

TEST_F(catalog_file, a_read_only_file_is_reported) {
    two_catalogs t(dir_.path("read-only.cat"));
    ::chmod(t.file.c_str(), 0644);
    const std::string after = t.after;
    const bool as_expected = stack_test::as_unprivileged([&] {
        ::testing::internal::CaptureStderr();
        const bool saved = t.new_one.save(t.file);
        ::testing::internal::GetCapturedStderr();
        // It can still be read.
        return !saved && t.new_one.modified && !t.new_one.last_error.empty() &&
               state_of_file(t.file) == t.before && !t.new_one.needs_new_name();
    });
    EXPECT_TRUE(as_expected);
    EXPECT_EQ(state_of_file(t.file), t.before);
}

TEST_F(catalog_file, a_save_killed_half_way_leaves_one_whole_catalog) {
    two_catalogs t(dir_.path("killed.cat"));
    long total = 0;
    {
        std::filesystem::copy_file(t.file, dir_.path("count.cat"));
        catalog_test::fault_vfs vfs;
        ASSERT_TRUE(t.new_one.save(dir_.path("count.cat")));
        total = vfs.writes();
        t.new_one.modified = true;
    }
    int old_seen = 0, new_seen = 0;
    std::vector<long> kill_at;
    for (long n = 1; n <= total; n += std::max(1L, total / 5)) kill_at.push_back(n);
    kill_at.push_back(total);
    kill_at.push_back(1L << 30);  // never: the save completes
    for (long n : kill_at) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            catalog_test::fault_vfs vfs;
            vfs.arm(catalog_test::fault_vfs::action::kill, n);
            const bool saved = t.new_one.save(t.file);
            ::_exit(saved ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "write " << n;
        const std::string now = state_of_file(t.file);
        if (now == t.before)
            ++old_seen;
        else if (now == t.after)
            ++new_seen;
        else
            ADD_FAILURE() << "write " << n << ": a mixed catalog\n" << now;
        // Every round starts from the old catalog again.
        if (now != t.before) {
            t.old_one.modified = true;
            // The child's save is another program's change: written over on purpose.
            t.old_one.overlook_changes_on_disk();
            ASSERT_TRUE(t.old_one.save(t.file));
        }
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0) << "a kill after the commit keeps the new catalog";
}

TEST_F(catalog_file, album_streams_read_the_file_and_write_no_row) {
    const std::string file = dir_.path("streams.cat");
    const std::string photo = dir_.file("photo.bin", "0123456789");
    kiv::bd_volume_browser b;
    ASSERT_TRUE(b.open(file));
    EXPECT_EQ(b.kind.get(), 1);
    for (size_t i = 0; i < b.capabilities.size(); ++i) EXPECT_EQ(b.capabilities[i].get(), i != 11) << i;
    kiv::string_list roots;
    ASSERT_TRUE(b.list_roots(roots));
    EXPECT_EQ(roots, kiv::string_list{"Collections"});
    EXPECT_EQ(b.make_open_option("/p/a.jpg").url, "file:///p/a.jpg");
    EXPECT_EQ(b.make_open_option("ftp://h/a.jpg").url, "ftp://h/a.jpg");
    {
        std::unique_ptr<kiv::stream> s = b.open_read_stream(photo);
        ASSERT_TRUE(s);
        ASSERT_NE(dynamic_cast<kiv::bd_stream*>(s.get()), nullptr);
        EXPECT_TRUE(s->readable.get());
        EXPECT_FALSE(s->writable.get());
        char buffer[16] = {};
        EXPECT_EQ(s->read(buffer, 0, 16), 10);
        EXPECT_EQ(std::string(buffer), "0123456789");
    }
    {
        std::unique_ptr<kiv::stream> s = b.open_write_stream(dir_.path("written.bin"));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->write("abc", 0, 3), 3);
        s->close();
    }
    EXPECT_EQ(dir_.content("written.bin"), "abc");
    b.close();
    EXPECT_EQ(sqlite3_tool(file, "select count(*) from virtual_image_tbl;"), "0\n");
}

}  // namespace

// ---- Damaged and shared files --------------------------------------------------------------

namespace {

// Whether the file is absent or holds no table at all: what a first save cut short may leave.
bool absent_or_tableless(const std::string& file) {
    if (!std::filesystem::exists(file)) return true;
    return sqlite3_tool(file, "select count(*) from sqlite_master;") == "0\n";
}

}  // namespace

TEST_F(catalog_file, a_first_save_cut_short_leaves_no_empty_catalog) {
    kiv::catalog c;
    for (int a = 0; a < 3; ++a) {
        std::vector<std::string> urls;
        for (int i = 0; i < 60; ++i) urls.push_back("file:///p/" + std::to_string(a) + "_" + std::to_string(i) + ".jpg");
        add_album(c, "album " + std::to_string(a), "album" + std::to_string(a), urls);
    }
    const std::string whole = saved_state(c);
    long total = 0;
    {
        catalog_test::fault_vfs vfs;
        ASSERT_TRUE(c.save(dir_.path("count.cat")));
        total = vfs.writes();
        c.modified = true;
    }
    ASSERT_GT(total, 3);
    int nothing = 0, everything = 0;
    for (long n = 1; n <= total + 1; ++n) {
        const std::string file = dir_.path("first " + std::to_string(n) + ".cat");
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            catalog_test::fault_vfs vfs;
            vfs.arm(catalog_test::fault_vfs::action::kill, n);
            ::_exit(c.save(file) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The file holds the whole catalog, or nothing that opens as a catalog of its own.
        if (absent_or_tableless(file)) {
            ++nothing;
        } else {
            EXPECT_EQ(state_of_file(file), whole) << "killed at write " << n;
            ++everything;
        }
    }
    EXPECT_GT(nothing, 0);
    EXPECT_GT(everything, 0);
}

TEST_F(catalog_file, a_save_leaves_exactly_what_the_catalog_holds) {
    // A file as older saves left it: the rows of albums removed long ago are still there.
    const std::string file = dir_.path("leftovers.cat");
    std::string script;
    for (const char* text : part_schema) script += text;
    script +=
        "insert into stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) values "
        "('kept', 5, 'kept', 0, '', ' '), ('str_reject', 255, 'reject', 0, '', ' ');"
        "insert into album_tbl (folder, smart_query) values ('kept', ' '), ('gone 1', ' '), ('gone 2', ' '),"
        "('reject', ' ');"
        "insert into virtual_image_tbl (filename, album_folder) values ('file:///p/k.jpg', 'kept'),"
        "('file:///p/g1.jpg', 'gone 1'), ('file:///p/g2.jpg', 'gone 2'), ('file:///p/r.jpg', 'reject'),"
        "('file:///p/null.jpg', NULL);";
    ASSERT_EQ(sqlite3_tool(file, script), "");
    kiv::catalog c;
    ASSERT_EQ(c.open(file), kiv::catalog_open_result::opened) << c.last_error;
    c.modified = true;
    ASSERT_TRUE(c.save(file)) << c.last_error;
    EXPECT_EQ(sqlite3_tool(file, "select folder from album_tbl order by 1;"), "kept\nreject\n");
    EXPECT_EQ(sqlite3_tool(file, "select album_folder, filename from virtual_image_tbl order by 1;"),
              "kept|file:///p/k.jpg\nreject|file:///p/r.jpg\n");

    // Every album removed: nothing of them stays.
    for (int a = 0; a < 4; ++a) {
        std::vector<std::string> urls;
        for (int i = 0; i < 15; ++i) urls.push_back("file:///p/a" + std::to_string(a) + "_" + std::to_string(i) + ".jpg");
        add_album(c, "a" + std::to_string(a), "a" + std::to_string(a), urls);
    }
    ASSERT_TRUE(c.save(file));
    EXPECT_EQ(sqlite3_tool(file, "select count(*) from album_tbl; select count(*) from virtual_image_tbl;"), "6\n62\n");
    while (c.stacks.size() > 1) c.remove_stack(c.stacks.front());
    ASSERT_TRUE(c.save(file));
    EXPECT_EQ(sqlite3_tool(file, "select folder from album_tbl; select filename from virtual_image_tbl;"),
              "reject\nfile:///p/r.jpg\n");
    EXPECT_EQ(state_of_file(file), saved_state(c));
}

TEST_F(catalog_file, rows_of_unknown_kinds_are_kept_as_they_are) {
    const std::string file = dir_.path("odd rows.cat");
    std::string script;
    for (const char* text : part_schema) script += text;
    script +=
        "insert into stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) values "
        "('huge', '99999999999999999999', 'huge album', 0, '', ' '),"
        "('album', 5, 'album', 0, '', ' '),"
        "('card', 2, '/media/card', 1, '/media/card/c.jpg', 'x'),"
        "('word', 'abc', 'word path', NULL, NULL, NULL),"
        "('wraps to folder', 257, '/some/folder', 0, '', ' '),"
        "('below', -1, X'00ff', 0, '', ' '),"
        "('str_reject', 255, 'reject', 0, '', ' ');"
        "insert into album_tbl (folder, smart_query) values ('album', ' '), ('huge album', ' '), ('reject', ' ');"
        "insert into virtual_image_tbl (filename, album_folder) values ('file:///p/a.jpg', 'album'),"
        "('file:///p/h.jpg', 'huge album'), ('file:///p/r.jpg', 'reject');";
    ASSERT_EQ(sqlite3_tool(file, script), "");
    const std::string dump_sql =
        "select quote(name), quote(kind), quote(path), quote(recursive), quote(image_on_the_top_url), "
        "quote(reserved) from stack_tbl order by stack_key;";
    const std::string before = sqlite3_tool(file, dump_sql);

    kiv::catalog c;
    ASSERT_EQ(c.open(file), kiv::catalog_open_result::opened) << c.last_error;
    // Neither shown nor turned into the reject stack; said once, counted.
    EXPECT_EQ(stack_test::describe(c), "album str_reject");
    EXPECT_EQ(stack_test::describe(c.reject_stack), "r.jpg");
    EXPECT_EQ(c.kept_rows(), 5u);
    EXPECT_NE(c.open_warning.find("holds 5 stacks of a kind"), std::string::npos) << c.open_warning;
    EXPECT_NE(c.open_warning.find(file), std::string::npos);

    c.modified = true;
    ASSERT_TRUE(c.save(file)) << c.last_error;
    EXPECT_EQ(sqlite3_tool(file, dump_sql), before);
    // The rows of the album an unknown row names stay with it.
    EXPECT_EQ(sqlite3_tool(file, "select album_folder from virtual_image_tbl order by 1;"), "album\nhuge album\nreject\n");
    kiv::catalog again;
    ASSERT_EQ(again.open(file), kiv::catalog_open_result::opened);
    EXPECT_EQ(again.kept_rows(), 5u);
}

TEST_F(catalog_file, a_file_changed_by_another_program_is_noticed) {
    const std::string file = dir_.path("shared.cat");
    kiv::catalog mine;
    add_album(mine, "mine", "mine", {"file:///p/m.jpg"});
    ASSERT_TRUE(mine.save(file));
    EXPECT_FALSE(mine.changed_on_disk());
    kiv::catalog reread;
    ASSERT_EQ(reread.open(file), kiv::catalog_open_result::opened);
    EXPECT_FALSE(mine.changed_on_disk()) << "reading changes nothing";
    struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"rows written", [&] { ASSERT_EQ(sqlite3_tool(file, "insert into album_tbl (folder) values ('x');"), ""); }},
        {"replaced by another file",
         [&] {
             std::filesystem::copy_file(file, file + ".copy");
             std::filesystem::rename(file + ".copy", file);
         }},
        {"made where there was none", [&] {
             std::filesystem::remove(file);
             kiv::catalog other;
             add_album(other, "other", "other", {});
             ASSERT_TRUE(other.save(file));
         }},
    };
    // Gone: nothing of anyone's is lost by making it again.
    std::filesystem::remove(file);
    EXPECT_FALSE(mine.changed_on_disk());
    mine.modified = true;
    ASSERT_TRUE(mine.save(file));
    for (const auto& k : changes) {
        k.change();
        EXPECT_TRUE(mine.changed_on_disk()) << k.what;
        mine.modified = true;
        // Not written over unless the person says so.
        const std::string theirs = tamor_test::read_file(file);
        EXPECT_FALSE(mine.save(file)) << k.what;
        EXPECT_TRUE(mine.changed_elsewhere) << k.what;
        EXPECT_EQ(tamor_test::read_file(file), theirs) << k.what;
        mine.overlook_changes_on_disk();
        EXPECT_FALSE(mine.changed_on_disk()) << k.what;
        ASSERT_TRUE(mine.save(file)) << k.what << ": " << mine.last_error;
        EXPECT_FALSE(mine.changed_elsewhere);
        EXPECT_FALSE(mine.changed_on_disk()) << k.what;
    }
}

TEST_F(catalog_file, a_catalog_is_held_by_one_process_at_a_time) {
    const std::string file = dir_.path("held.cat");
    const std::string lock_file = kiv::catalog_lock_path(file);
    kiv::catalog_lock first;
    ASSERT_EQ(first.take(file), kiv::catalog_lock::outcome::taken) << first.error;
    EXPECT_TRUE(std::filesystem::exists(lock_file));
    kiv::catalog_lock second;
    EXPECT_EQ(second.take(file), kiv::catalog_lock::outcome::held_elsewhere);
    EXPECT_EQ(second.holder, long(::getpid()));
    kiv::catalog_lock other_catalog;
    EXPECT_EQ(other_catalog.take(dir_.path("other.cat")), kiv::catalog_lock::outcome::taken);

    // Another process is refused and told who holds it.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = tamor_test::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kiv::catalog_lock l;
        const long holder = l.take(file) == kiv::catalog_lock::outcome::held_elsewhere ? l.holder : -1;
        ::_exit(::write(answer[1], &holder, sizeof holder) == sizeof holder ? 0 : 1);
    }
    long seen = 0;
    ASSERT_EQ(::read(answer[0], &seen, sizeof seen), ssize_t(sizeof seen));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(seen, long(::getpid()));

    first.release();
    EXPECT_FALSE(std::filesystem::exists(lock_file));
    ASSERT_EQ(second.take(file), kiv::catalog_lock::outcome::taken);
    second.release();

    // A holder that is killed lets go with its end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child = tamor_test::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kiv::catalog_lock l;
        const char c = l.take(file) == kiv::catalog_lock::outcome::taken ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    kiv::catalog_lock third;
    EXPECT_EQ(third.take(file), kiv::catalog_lock::outcome::held_elsewhere);
    EXPECT_EQ(third.holder, long(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(third.take(file), kiv::catalog_lock::outcome::taken);
    for (int fd : {answer[0], answer[1], ready[0], ready[1]}) ::close(fd);
}

namespace {

// A byte over a pipe, waited for with a generous limit; false at its end or when none came.
bool receive(int fd, char& c) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 120000) == 1 && ::read(fd, &c, 1) == 1;
}

// The stack rows of the file whose name is one of `names`.
int rows_named(const std::string& file, const std::vector<std::string>& names) {
    sqlite3* db = nullptr;
    int found = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 60000);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM stack_tbl WHERE name = ?;", -1, &s, nullptr);
        for (const std::string& n : names) {
            sqlite3_bind_text(s, 1, n.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) > 0) ++found;
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return found;
}

// Sets the file's journal mode as another tool would ("wal" stays with the file; the others
// are each connection's own, so the committing program sets them again).
void set_journal_mode(const std::string& file, const std::string& mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA journal_mode=" + mode + ";").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The journal mode a new connection finds the file in.
std::string journal_mode_of(const std::string& file) {
    return sqlite3_tool(file, "PRAGMA journal_mode;");
}

}  // namespace

// Another program (an SQLite tool, a script) commits a row while this catalog opens, checks and
// saves, its connection open throughout: whatever the moment and whatever the file's journal
// mode, its row is in the file afterwards, or the save said it found the file changed and wrote
// nothing. The file keeps its journal mode, and no log file of TAMOR's stays behind it. A row of
// the table for each journal mode: each waits on the disk's flushes of some thousand commits,
// which on a busy disk take minutes, so each has the time limit of a test of its own.
class journal_modes : public catalog_file, public ::testing::WithParamInterface<const char*> {};

TEST_P(journal_modes, a_row_committed_while_a_catalog_is_read_or_saved_is_never_written_over) {
    const std::string mode = GetParam();
    const std::string file = dir_.path("raced " + mode + ".cat");
    {
        kiv::catalog first;
        add_album(first, "first", "first", {"file:///p/f.jpg"});
        ASSERT_TRUE(first.save(file));
    }
    set_journal_mode(file, mode == "wal" ? "wal" : "delete");
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = tamor_test::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One row committed for each round, as soon as the round begins.
        ::close(go[1]);
        ::close(done[0]);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(2);
        sqlite3_busy_timeout(db, 60000);
        if (sqlite3_exec(db, ("PRAGMA journal_mode=" + mode + ";").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(4);
        char c = 0;
        for (int i = 0; ::read(go[0], &c, 1) == 1; ++i) {
            const std::string sql = "BEGIN IMMEDIATE; INSERT INTO stack_tbl (name, kind, path, recursive, "
                                    "image_on_the_top_url, reserved) VALUES ('theirs " + std::to_string(i) +
                                    "', 99, '', 0, '', ''); COMMIT;";
            const char answer = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
            if (::write(done[1], &answer, 1) != 1) ::_exit(3);
        }
        sqlite3_close(db);
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    const int rounds = 200;
    int saved = 0, refused = 0;
    std::vector<std::string> theirs;
    for (int round = 0; round < rounds; ++round) {
        kiv::catalog mine;
        mine.busy_timeout_ms = 60000;
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ASSERT_EQ(mine.open(file), kiv::catalog_open_result::opened) << mine.last_error;
        add_album(mine, "mine " + std::to_string(round), "mine " + std::to_string(round), {});
        // As the program saves: a change seen before the save is asked about, here answered No.
        if (mine.changed_on_disk()) {
            ++refused;
        } else if (mine.save(file)) {
            ++saved;
        } else {
            EXPECT_TRUE(mine.changed_elsewhere) << mine.last_error;
            EXPECT_NE(mine.last_error.find("changed by another program"), std::string::npos) << mine.last_error;
            ++refused;
        }
        char answer = 0;
        ASSERT_TRUE(receive(done[0], answer));
        ASSERT_EQ(answer, 'y');
        theirs.push_back("theirs " + std::to_string(round));
    }
    ::close(go[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(done[0]);
    const int lost = rounds - rows_named(file, theirs);
    std::printf("%s: rows lost: %d of %d in %d rounds (%d saves, %d found the file changed)\n", mode.c_str(), lost,
                rounds, rounds, saved, refused);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(saved, 0);
    EXPECT_EQ(journal_mode_of(file), mode == "wal" ? "wal\n" : "delete\n");
    for (const char* log : {"-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(file + log)) << log;
}

INSTANTIATE_TEST_SUITE_P(catalog_file, journal_modes, ::testing::Values("delete", "truncate", "wal"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

namespace {

// What another process finds when it takes the lock through the name: the holder's process
// id, or -1 when it got the lock.
long holder_seen_from_another_process(const std::string& name) {
    int answer[2];
    if (::pipe(answer) != 0) return -2;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = tamor_test::fork_alone();
    if (child < 0) return -2;
    if (child == 0) {
        kiv::catalog_lock l;
        const long holder = l.take(name) == kiv::catalog_lock::outcome::held_elsewhere ? l.holder : -1;
        ::_exit(::write(answer[1], &holder, sizeof holder) == sizeof holder ? 0 : 1);
    }
    long seen = -2;
    if (::read(answer[0], &seen, sizeof seen) != ssize_t(sizeof seen)) seen = -2;
    ::waitpid(child, nullptr, 0);
    ::close(answer[0]);
    ::close(answer[1]);
    return seen;
}

}  // namespace

// Every name of one catalog file (a symbolic link to it, a hard link in another folder, a path
// through a linked folder, a path with "." and "..") leads to one lock, in this process and in
// another: two processes adding albums through two names, each holding the lock from its open
// to its save, lose none. A catalog not made yet has one lock by every name too, and once made,
// its hard links meet it. No lock file is left once every lock let go.
TEST_F(catalog_file, every_name_of_a_catalog_shares_its_lock) {
    const std::string folder = dir_.folder("catalogs");
    const std::string file = folder + "/real.cat";
    {
        kiv::catalog first;
        add_album(first, "first", "first", {});
        ASSERT_TRUE(first.save(file));
    }
    std::filesystem::create_symlink(file, dir_.path("link.cat"));
    std::filesystem::create_hard_link(file, dir_.path("hard.cat"));
    std::filesystem::create_directory_symlink(folder, dir_.path("linked folder"));
    const std::vector<std::string> names = {dir_.path("link.cat"), dir_.path("hard.cat"),
                                            dir_.path("linked folder") + "/real.cat",
                                            folder + "/../catalogs/./real.cat"};
    {
        kiv::catalog_lock held;
        ASSERT_EQ(held.take(file), kiv::catalog_lock::outcome::taken) << held.error;
        for (const std::string& name : names) {
            EXPECT_EQ(holder_seen_from_another_process(name), long(::getpid())) << name;
            kiv::catalog_lock other;
            EXPECT_EQ(other.take(name), kiv::catalog_lock::outcome::held_elsewhere) << name;
            EXPECT_TRUE(held.holds(name)) << name;
        }
    }
    for (const std::string& first_name : {names[0], names[1]}) {
        // Through a link first: the file's own name is refused as well.
        kiv::catalog_lock held;
        ASSERT_EQ(held.take(first_name), kiv::catalog_lock::outcome::taken) << held.error;
        EXPECT_EQ(holder_seen_from_another_process(file), long(::getpid())) << first_name;
        kiv::catalog_lock other;
        EXPECT_EQ(other.take(file), kiv::catalog_lock::outcome::held_elsewhere) << first_name;
    }
    {
        // Not made yet, reached through a symbolic link to it: its own name is refused, and once
        // its first save made it, a hard link to it is too.
        const std::string made_later = folder + "/later.cat";
        std::filesystem::create_symlink(made_later, dir_.path("later link.cat"));
        kiv::catalog_lock held;
        ASSERT_EQ(held.take(dir_.path("later link.cat")), kiv::catalog_lock::outcome::taken) << held.error;
        EXPECT_EQ(holder_seen_from_another_process(made_later), long(::getpid()));
        kiv::catalog c;
        add_album(c, "later", "later", {});
        ASSERT_TRUE(c.save(dir_.path("later link.cat"))) << c.last_error;
        EXPECT_TRUE(held.cover_file());
        std::filesystem::create_hard_link(made_later, dir_.path("later hard.cat"));
        EXPECT_EQ(holder_seen_from_another_process(dir_.path("later hard.cat")), long(::getpid()));
        EXPECT_EQ(holder_seen_from_another_process(made_later), long(::getpid()));
    }
    EXPECT_FALSE(std::filesystem::exists(kiv::catalog_lock_path(file))) << "let go and removed";
    std::string locks;
    ASSERT_TRUE(kiv::get_special_folder(locks, kiv::special_local_app_data));
    locks += "/locks";
    if (std::filesystem::exists(locks)) {
        EXPECT_TRUE(std::filesystem::is_empty(locks)) << locks;
    }
    for (const std::string& name : names)
        EXPECT_FALSE(std::filesystem::exists(name + ".lock")) << "no lock file beside another name: " << name;

    // One album at a time through each name, as a window's save of a catalog it holds does.
    auto add_albums = [](const std::string& name, const std::string& tag, int count) {
        int saved = 0;
        for (int i = 0; i < count; ++i) {
            kiv::catalog_lock lock;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (lock.take(name) == kiv::catalog_lock::outcome::held_elsewhere &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            if (!lock.held()) break;
            kiv::catalog c;
            c.busy_timeout_ms = 60000;
            if (c.open(name) != kiv::catalog_open_result::opened) break;
            add_album(c, tag + std::to_string(i), tag + std::to_string(i), {});
            if (!c.changed_on_disk() && c.save(name)) ++saved;
        }
        return saved;
    };
    const int rounds = int(names.size()) * 2, albums = 10;
    int lost = 0, total = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = "r" + std::to_string(round) + " ";
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int saved = add_albums(names[round % names.size()], tag + "link ", albums);
            ::_exit(::write(answer[1], &saved, sizeof saved) == sizeof saved ? 0 : 1);
        }
        const int saved_here = add_albums(file, tag + "file ", albums);
        int saved_there = -1;
        ASSERT_EQ(::read(answer[0], &saved_there, sizeof saved_there), ssize_t(sizeof saved_there));
        ::waitpid(child, nullptr, 0);
        ::close(answer[0]);
        ::close(answer[1]);
        EXPECT_EQ(saved_here, albums);
        EXPECT_EQ(saved_there, albums);
        std::vector<std::string> expected;
        for (int i = 0; i < saved_here; ++i) expected.push_back(tag + "file " + std::to_string(i));
        for (int i = 0; i < saved_there; ++i) expected.push_back(tag + "link " + std::to_string(i));
        total += int(expected.size());
        lost += int(expected.size()) - rows_named(file, expected);
    }
    std::printf("albums lost: %d of %d in %d rounds\n", lost, total, rounds);
    EXPECT_EQ(lost, 0);
}
