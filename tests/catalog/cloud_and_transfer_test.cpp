// The cloud-storage folder lookup (Base64 and info.json settings, the stack a catalog gains once)
// and the transferred-files record (paths with their creation times, the untransferred filter).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "catalog/catalog.h"
#include "catalog/dropbox.h"
#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "stack_fixture.h"

namespace {

using stack_test::photo_folder;

// HOME at a folder of the test, and the lookup forgotten, for the object's life.
class home_at {
public:
    // A null getenv result may not go into a std::string, so an unset HOME is kept as an empty
    // string. The body runs after both members are built, so home.root already names a folder when
    // HOME is pointed at it.
    home_at() : saved_(std::getenv("HOME") ? std::getenv("HOME") : "") {
        ::setenv("HOME", home.root.c_str(), 1);
        // The lookup keeps its first non-empty answer for the whole run, so without this a folder
        // found by an earlier test would be returned here.
        kiv::forget_dropbox_lookup();
    }
    // Runs before the member home is destroyed, so HOME no longer names the test's folder when
    // that goes. Forgetting the lookup again keeps this test's answer from reaching the next one.
    ~home_at() {
        ::setenv("HOME", saved_.c_str(), 1);
        kiv::forget_dropbox_lookup();
    }
    photo_folder home;

private:
    std::string saved_;
};

// Decoding works on whole groups of four characters: the 23 characters of the second row hold five
// groups, giving 15 bytes, and the three left over are dropped without an error. "L2" has no whole
// group, so it succeeds with nothing. Padding is accepted only at the end and at most two long,
// and a character outside the alphabet, a carriage return included, fails the text.
TEST(cloud_folder, base64_texts) {
    struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"L2hvbWUvYW5uL0Ryb3Bib3g=", true, "/home/ann/Dropbox"},
        {"L2hvbWUvYW5uL0Ryb3Bib3g", true, "/home/ann/Dropb"},  // the last, short group ignored
        {"L2E=", true, "/a"},
        {"L2Fi", true, "/ab"},
        {"Lw==", true, "/"},
        {"L2", true, ""},
        {"", true, ""},
        {"w4l0w6k=", true, "\xC3\x89t\xC3\xA9"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"L2E*", false, ""},
        {"L===", false, ""},
        {"Lw==L2Fi", false, ""},
        {"L2Fi\r", false, ""},
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(kiv::decode_base64(c.text, bytes), c.ok) << c.text;
        // After a failure only the return value counts; what is left in bytes is not checked.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(cloud_folder, info_json_texts) {
    struct {
        // Rows with a folder ending in (Acme) use the delimiter j, because the )" inside them
        // would end a plain raw string.
        const char* json;
        const char* folder;
    } cases[] = {
        {R"({"personal": {"path": "/home/ann/Dropbox", "host": 123, "is_team": false}})", "/home/ann/Dropbox"},
        {R"j({"business": {"path": "/srv/Dropbox (Acme)"}, "personal": {"path": "/home/ann/Dropbox"}})j", "/home/ann/Dropbox"},
        {R"j({"business": {"subscription_type": "Business", "path": "/srv/Dropbox (Acme)", "x": [1, {"a": null}]}})j", "/srv/Dropbox (Acme)"},
        {R"({"personal": {"path": "/home/\u00c9t\u00e9/\ud83d\udcf7 \"q\" \\ a\/b"}})", "/home/\xC3\x89t\xC3\xA9/\xF0\x9F\x93\xB7 \"q\" \\ a/b"},
        {R"({"personal": {"host": 1}})", ""},
        {R"({"personal": {"path": 7}})", ""},
        {R"({"personal": {"path": "/a")", ""},
        {R"({"personal": {"path": "/a\ud83d"}})", ""},
        {R"([{"personal": {"path": "/a"}}])", ""},
        {"", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kiv::dropbox_folder_from_info(c.json), c.folder) << c.json;
    // Deeply nested values end the read instead of the stack.
    std::string deep = R"({"other": )" + std::string(100000, '[') + "}";
    // The 100000 brackets are never closed and no folder is named, so empty is the only right
    // answer; the real check is that the process survives to give it.
    EXPECT_EQ(kiv::dropbox_folder_from_info(deep), "");
}

// Follows one lookup through its states: no file, a file that yields nothing, a usable file, then
// a changed file that is no longer read. The order of the steps matters, because the first
// non-empty answer ends the reading.
TEST(cloud_folder, host_db_settings_file) {
    home_at h;
    // With neither settings file present, the path of host.db is still reported, so having a path
    // does not mean that the file exists.
    EXPECT_EQ(kiv::dropbox_host_file_path(), h.home.root + "/.dropbox/host.db");
    EXPECT_FALSE(kiv::dropbox_host_file_exists());

    // A long folder (its Base64 line far past 399 characters) is read whole.
    const std::string long_folder = "/home/ann/" + std::string(600, 'x') + "/Dropbox";
    std::string encoded;
    {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string& in = long_folder;
        // Takes three bytes to four characters. The folder is 10 + 600 + 8 = 618 bytes, so 206
        // full groups give 824 characters and this input needs no padding.
        for (size_t i = 0; i < in.size(); i += 3) {
            // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over
            // the other bits of the group.
            unsigned n = static_cast<unsigned char>(in[i]) << 16;
            if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
            if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
            encoded += alphabet[(n >> 18) & 63];
            encoded += alphabet[(n >> 12) & 63];
            // One byte left over gives two '=' signs, two bytes give one.
            encoded += i + 1 < in.size() ? alphabet[(n >> 6) & 63] : '=';
            encoded += i + 2 < in.size() ? alphabet[n & 63] : '=';
        }
    }
    ASSERT_GT(encoded.size(), 800u);
    h.home.file(".dropbox/host.db", "0123456789abcdef\n" + encoded + "\n");
    EXPECT_TRUE(kiv::dropbox_host_file_exists());
    EXPECT_EQ(kiv::dropbox_folder(), "") << "a file ending with a line break names no folder";
    h.home.file(".dropbox/host.db", "0123456789abcdef\n" + encoded);
    EXPECT_EQ(kiv::dropbox_folder(), long_folder) << "read again after an empty answer";
    // The new second line decodes to "/other", so getting long_folder again shows that the file
    // was not consulted.
    h.home.file(".dropbox/host.db", "0123456789abcdef\nL290aGVy");
    EXPECT_EQ(kiv::dropbox_folder(), long_folder) << "kept for the run";

    // A folder at the settings path counts as absent.
    home_at other;
    // This object is built while h still lives, so it saves h's folder as HOME. Destruction in
    // reverse order brings back h's folder first and then the original value.
    other.home.folder(".dropbox/host.db");
    EXPECT_FALSE(kiv::dropbox_host_file_exists());
}

// Both files are usable and name different folders (host.db decodes to "/host"), so the answer
// tells which one was read.
TEST(cloud_folder, info_json_wins_over_host_db) {
    home_at h;
    h.home.file(".dropbox/host.db", "x\nL2hvc3Q=");
    h.home.file(".dropbox/info.json", R"({"personal": {"path": "/home/ann/Dropbox"}})");
    EXPECT_EQ(kiv::dropbox_host_file_path(), h.home.root + "/.dropbox/info.json");
    EXPECT_EQ(kiv::dropbox_folder(), "/home/ann/Dropbox");
}

TEST(cloud_folder, a_catalog_gains_the_cloud_folder_once) {
    home_at h;
    photo_folder d;
    const std::string cloud = d.folder("Dropbox");
    h.home.file(".dropbox/info.json", R"({"personal": {"path": ")" + cloud + R"("}})");
    const std::string file = d.path("cloud.cat");
    {
        kiv::catalog c;
        kiv::stack_desc* s = c.new_stack("mine");
        c.add_stack(s);
        // This catalog was never opened from a file, and the file it writes is the starting point
        // for the first round below.
        ASSERT_TRUE(c.save(file));
    }
    for (int round = 0; round < 2; ++round) {
        kiv::catalog c;
        ASSERT_EQ(c.open(file), kiv::catalog_open_result::opened);
        EXPECT_EQ(stack_test::describe(c), "Dropbox mine str_reject") << round;
        EXPECT_EQ(c.stacks[0]->path, cloud);
        EXPECT_TRUE(c.stacks[0]->recursive);
        EXPECT_EQ(c.stacks[0]->kind, kiv::kind_folder);
        // Added on the first open only: the second finds it saved.
        EXPECT_EQ(c.modified, round == 0) << round;
        // Saving in round 0 is what puts the cloud stack into the file; without it round 1 would
        // have to add the stack again and modified would be true.
        ASSERT_TRUE(c.save(file));
    }
}

// ---- Transferred-files record ----

class transfer_record : public ::testing::Test {
protected:
    // The record's path is a global, so each test points it at its own folder and clears it
    // afterwards; an empty path means that no record is configured.
    void SetUp() override { kiv::transfered_file_path = dir.path("record.idx"); }
    void TearDown() override { kiv::transfered_file_path.clear(); }

    // Reads the record through a connection of its own, one "path@time" line per row in order of
    // url_id, so the result does not depend on the class under test.
    std::string rows() {
        std::string out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(kiv::transfered_file_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        // In SQL, || with a NULL operand gives NULL, which reaches the callback as a null pointer;
        // hence the "NULL" text there.
        sqlite3_exec(
            db, "SELECT url || '@' || created_datetime FROM urls_table ORDER BY url_id;",
            [](void* o, int, char** v, char**) {
                *static_cast<std::string*>(o) += std::string(v[0] ? v[0] : "NULL") + "\n";
                // Any other value would make sqlite3_exec stop after this row.
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }

    photo_folder dir;
};

// A file is known by its exact path together with its creation time. An empty path or a time of -1
// is refused on adding and never found. The quote, % and _ in the names check that paths are
// treated as plain text and not as SQL or a pattern.
TEST_F(transfer_record, add_and_contains) {
    EXPECT_EQ(kiv::default_transfered_file_path(),
              std::string(std::getenv("XDG_DATA_HOME")) + "/TAMOR/TAMOR_transfered_file.idx");
    kiv::db_transfered_file r;
    ASSERT_TRUE(r.open());
    struct {
        const char* url;
        kiv::time_value time;
        bool added;
    } adds[] = {
        {"/card/DCIM/IMG_1.JPG", 1700000000, true},
        {"/card/DCIM/O'Brien.JPG", 1700000001, true},
        {"/card/DCIM/été 100%_.JPG", 5000000000LL, true},
        {"/card/DCIM/minus.JPG", -1, false},
        {"", 1700000000, false},
    };
    for (const auto& a : adds) EXPECT_EQ(r.add(a.url, a.time), a.added) << a.url;
    struct {
        const char* url;
        kiv::time_value time;
        bool found;
    } asks[] = {
        {"/card/DCIM/IMG_1.JPG", 1700000000, true},
        {"/card/DCIM/IMG_1.JPG", 1700000001, false},  // a reused name with a new time
        {"/card/DCIM/img_1.jpg", 1700000000, false},
        {"/card/DCIM/IMG_%.JPG", 1700000000, false},
        {"/card/DCIM/O'Brien.JPG", 1700000001, true},
        {"/card/DCIM/été 100%_.JPG", 5000000000LL, true},
        {"/card/DCIM/été 100%_.JPG", 5000000000LL - (1LL << 32), false},
        {"/card/DCIM/minus.JPG", -1, false},
        {"", 1700000000, false},
    };
    // The time 5000000000 does not fit 32 bits. Cut down, it would become 705032704, which is the
    // value the row with 1LL << 32 asks for, so finding that one would betray a truncated time.
    for (const auto& a : asks) EXPECT_EQ(r.contains(a.url, a.time), a.found) << a.url << " " << a.time;
    r.close();
    // Exactly the schema text (SQLite keeps it without its ';').
    sqlite3* db = nullptr;
    sqlite3_open_v2(kiv::transfered_file_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master;", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                 "CREATE TABLE urls_table (url_id INTEGER PRIMARY KEY, url TEXT, created_datetime INTEGER)");
    // Beside it, the index on url that keeps a look-up from reading the whole record.
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                 "CREATE INDEX urls_table_url ON urls_table (url)");
    // An INTEGER PRIMARY KEY is the rowid itself and gets no index of its own, so the table and
    // the one index are the whole schema.
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(transfer_record, the_untransfered_filter) {
    const std::vector<std::string> card = {dir.file("card/a.jpg"), dir.file("card/b.jpg"),
                                           dir.file("card/c.jpg"), dir.file("card/d.jpg")};
    const std::string gone = dir.path("card/gone.jpg");
    kiv::string_list all(card.begin(), card.end());
    all.push_back(gone);

    kiv::string_list out;
    kiv::untransfered_files(all, out);
    EXPECT_EQ(out, kiv::string_list(card.begin(), card.end())) << "a new record; unreadable files left out";

    // The file gone.jpg does not exist, so it has no creation time to record and must leave no
    // row; the second call repeats the other two to check for duplicates.
    kiv::record_transfered_files({card[0], card[1], gone});
    kiv::record_transfered_files({card[0], card[1]});
    kiv::time_value created = 0, modified = 0, accessed = 0;
    std::int64_t size = 0;
    ASSERT_TRUE(kiv::get_file_info(card[0], created, modified, accessed, size));
    EXPECT_EQ(rows(), card[0] + "@" + std::to_string(created) + "\n" + card[1] + "@" +
                          std::to_string(kiv::time_value(created)) + "\n")
        << "one row per file, however often it came in";
    {
        // c.jpg came in once before with another creation time: a different file.
        kiv::db_transfered_file r;
        ASSERT_TRUE(r.open_if_configured());
        ASSERT_TRUE(r.add(card[2], created - 1));
    }
    out.clear();
    kiv::untransfered_files(all, out);
    // The files a and b are recorded with their present times and drop out; c is recorded only
    // with a time one lower, and d not at all, so both stay.
    EXPECT_EQ(out, (kiv::string_list{card[2], card[3]}));

    // Without a record every readable file is untransferred, and nothing is written.
    kiv::transfered_file_path.clear();
    out.clear();
    kiv::untransfered_files(all, out);
    EXPECT_EQ(out, kiv::string_list(card.begin(), card.end()));
    kiv::record_transfered_files({card[3]});
    kiv::db_transfered_file closed;
    // With no path set the object stays closed, and the calls below must then fail with a message
    // instead of crashing.
    EXPECT_FALSE(closed.open_if_configured());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(closed.contains(card[0], created));
    EXPECT_FALSE(closed.add(card[0], created));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("SQL error: "), std::string::npos);
}

// SQLite takes an empty file as an empty database, so the table can be made in it. It looks at a
// file's contents only on first use, so refusing the text file means that open() has to go beyond
// merely getting a handle.
TEST_F(transfer_record, files_it_cannot_use) {
    struct {
        const char* what;
        std::string path;
        bool opens;
    } cases[] = {
        {"an empty file gets the table", dir.file("empty.idx", ""), true},
        {"a text file", dir.file("text.idx", "this is not a database file, not at all"), false},
        {"a folder", dir.folder("folder.idx"), false},
        {"no folder to make it in", dir.path("no/such/folder/r.idx"), false},
    };
    for (const auto& c : cases) {
        kiv::transfered_file_path = c.path;
        kiv::db_transfered_file r;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(r.open(), c.opens) << c.what;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        if (c.opens) {
            // Adding and finding a row proves that the table was really created, which a
            // successful open alone would not show.
            EXPECT_TRUE(r.add("/p/a.jpg", 1));
            EXPECT_TRUE(r.contains("/p/a.jpg", 1));
        } else {
            EXPECT_NE(printed.find("Can't open database: "), std::string::npos) << c.what;
            EXPECT_FALSE(r.is_open());
        }
    }
}

}  // namespace
