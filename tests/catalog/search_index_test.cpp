#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "catalog/db_search.h"
#include "catalog/index_updates.h"
#include "catalog/search_query.h"
#include "meta/reader.h"
#include "search_fixture.h"

using search_test::detail_counts;
using search_test::expect_same_results;
using search_test::one;
using search_test::rows;

namespace {

// Every photo of these tests, made once: exiftool costs most of the suite's time.
struct photo_case {
    const char* name;
    std::vector<std::string> tags;
};

const std::vector<photo_case>& photo_cases() {
    static const std::vector<photo_case> cases = {
        {"trip/IMG_0001.jpg",
         {"-DateTimeOriginal=2021:07:14 09:05:03", "-Make=Nikon", "-Model=D850", "-FNumber=5.6",
          "-ExposureTime=1/250", "-ISO=400", "-FocalLength=35", "-GPSLatitude=48.8566",
          "-GPSLatitudeRef=N", "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", "-GPSAltitude=35.456",
          "-GPSAltitudeRef=0", "-XMP:Rating=4", "-XMP:Label=Approved",
          "-XMP-iptcCore:CreatorCity=Lyon", "-By-line=Ann Example", "-Keywords=beach",
          "-Keywords=sea, salt", "-Caption-Abstract=Waves at dawn", "-Headline=Morning",
          "-XMP-photoshop:City=Paris", "-XMP-photoshop:Country=France", "-ObjectName=Seine",
          "-CopyrightNotice=(c) Ann"}},
        {"first.jpg", {"-Model=First"}},
        {"second.jpg", {"-Model=Second"}},
        {"origin.jpg", {"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=0", "-GPSLongitudeRef=E"}},
        {"equator.jpg", {"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=10", "-GPSLongitudeRef=W"}},
        {"south.jpg", {"-GPSLatitude=33.8688", "-GPSLatitudeRef=S", "-GPSLongitude=151.2093", "-GPSLongitudeRef=E"}},
        {"make_only.jpg", {"-Make=Canon"}},
        {"model.jpg", {"-Model=X100"}},
        {"one_keyword.jpg", {"-Keywords=solo"}},
        {"state_only.jpg", {"-XMP-photoshop:State=Bavaria"}},
        {"job.jpg", {"-OriginalTransmissionReference=J-7"}},
        {"it's \"here\"; DROP TABLE urls_table --.jpg", {"-Keywords=l'été", "-Keywords=50%_off"}},
        {"gps.jpg", {"-GPSLatitude=1", "-GPSLatitudeRef=N", "-GPSLongitude=1", "-GPSLongitudeRef=E"}},
    };
    return cases;
}

class search_index : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<search_test::photo_spec> specs;
        for (const photo_case& c : photo_cases()) specs.push_back({c.name, c.tags});
        photos_root = search_test::shared_photo_folder(specs);
    }
    void SetUp() override {
        ASSERT_FALSE(photos_root.empty());
        ASSERT_TRUE(meta::init());
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_FALSE(folder.root.empty());
        index_path = folder.path("TAMOR_search.idx");
    }
    void TearDown() override { meta::terminate(); }

    static std::string photo(const std::string& name) { return photos_root + "/" + name; }
    // A copy of a made photo under another name in this test's folder.
    std::string copy(const std::string& made_name, const std::string& name) {
        std::filesystem::copy_file(photo(made_name), folder.path(name),
                                   std::filesystem::copy_options::overwrite_existing);
        return folder.path(name);
    }

    static inline std::string photos_root;
    search_test::temp_folder folder;
    std::string index_path;
};

std::string keywords_of(kiv::db_search& db, const std::string& path) {
    std::string out;
    for (const std::string& k :
         rows(db, "SELECT keyword FROM keywords_table WHERE url_id = ? ORDER BY keyword_id",
              {db.find_url_id(path)})) {
        out += k + ";";
    }
    return out;
}

TEST_F(search_index, a_new_file_gets_the_nine_tables_and_an_existing_one_nothing_more) {
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index_path));
        std::vector<std::string> tables =
            rows(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name LIKE '%\\_table' ESCAPE '\\' ORDER BY rowid");
        ASSERT_EQ(tables.size(), 9u);
        // The texts are the file format: read back without the closing ';', spelling kept.
        EXPECT_EQ(tables[0], "CREATE TABLE urls_table (url_id INTEGER PRIMARY KEY, url TEXT, path TEXT, filename TEXT, extension TEXT)");
        EXPECT_EQ(tables[6], "CREATE TABLE iptc_content_table (iptc_content_id INTEGER PRIMARY KEY, headline TEXT, description TEXT, keywords TEXT, iptc_subject_code TEXT, description_writer TEXT,  url_id INTEGER FORIGEN KEY REFERENCES urls_table(url_id))");
        // The lookup indexes and the keyword texts' own.
        EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index'"), "15");
        EXPECT_TRUE(db.has_keyword_trigrams());
        db.add_url("/a/b.jpg");
    }
    std::string before;
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index_path));
        before = one(db, "SELECT group_concat(name) FROM sqlite_master");
        EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table"), "1");
    }
    kiv::db_search again;
    ASSERT_TRUE(again.open(index_path));
    EXPECT_EQ(one(again, "SELECT group_concat(name) FROM sqlite_master"), before);
}

TEST_F(search_index, files_that_are_empty_or_not_a_database) {
    // An empty file (touch, an interrupted copy) gets the tables.
    std::ofstream(index_path).close();
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index_path));
        EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE '%\\_table' ESCAPE '\\'"), "9");
    }
    // Text that is no database: refused, and the file is left as it was.
    const std::string other = folder.path("notes.idx");
    std::ofstream(other) << "these are my notes, not an index; they must stay as they are.\n";
    kiv::db_search db;
    EXPECT_FALSE(db.open(other));
    EXPECT_FALSE(db.is_open());
    std::ifstream in(other);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    EXPECT_EQ(text, "these are my notes, not an index; they must stay as they are.\n");
    // A folder that does not exist.
    EXPECT_FALSE(db.open(folder.path("missing/folder/x.idx")));
}

TEST_F(search_index, a_photo_is_written_into_every_table_with_its_keywords_in_order) {
    const std::string path = photo("trip/IMG_0001.jpg");
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    db.index(path, false);

    const std::string id = db.find_url_id(path);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(one(db, "SELECT url, path, filename, extension FROM urls_table"),
              path + "|" + photo("trip") + "|IMG_0001|jpg");
    EXPECT_EQ(one(db, "SELECT created_datetime, rating, coloring FROM info_table WHERE url_id = ?", {id}),
              "1626253503|4|4");
    EXPECT_EQ(one(db, "SELECT latitude, longitude, altitude, typeof(latitude) FROM gps_table WHERE url_id = ?", {id}),
              "48.86|2.35|35.46|real");
    EXPECT_EQ(one(db, "SELECT model, focal_length, aperture, exposure_time, iso FROM exif_table"),
              "D850|35mm|f/5.6|1/250s|ISO400");
    EXPECT_EQ(one(db, "SELECT creator, city FROM iptc_contact_table"), "Ann Example|Lyon");
    EXPECT_EQ(one(db, "SELECT city, country FROM iptc_image_table"), "Paris|France");
    EXPECT_EQ(one(db, "SELECT headline, description, keywords FROM iptc_content_table"),
              "Morning|Waves at dawn|beach, sea, salt");
    EXPECT_EQ(one(db, "SELECT title, copyright_notice FROM iptc_status_table"), "Seine|(c) Ann");
    EXPECT_EQ(keywords_of(db, path),
              "IMG_0001;.jpg;Approved;July;Wednesday;14/07/2021;09:05:03;"
              "48\xC2\xB0" "51'23.76\"N;2\xC2\xB0" "21'7.92\"E;"
              "Nikon;D850;35mm;f/5.6;1/250s;ISO400;"
              "Ann Example;Lyon;Paris;France;"
              "beach;sea;salt;Morning;Waves at dawn;Seine;(c) Ann;");
}

// A photo's keywords go in a few statements of many rows: the order, the empty entries skipped
// and the trigram table's agreement hold across the statements' edges and a rewrite.
TEST_F(search_index, many_keywords_keep_their_order_and_the_trigram_table_stays_in_step) {
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    for (std::size_t count : {1u, 63u, 64u, 65u, 200u}) {
        kiv::search_digest d;
        std::string expected;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string word = "word" + std::to_string(i) + "x";
            d.keyword_list.push_back(word);
            expected += word + ";";
            if (i % 7 == 3) d.keyword_list.push_back("");  // skipped, as always
        }
        const std::string path = "/many/" + std::to_string(count) + ".jpg";
        db.index_digest(path, false, d);
        EXPECT_EQ(keywords_of(db, path), expected) << count;
        db.index_digest(path, false, d);  // rewritten: the old rows leave the trigram table too
        EXPECT_EQ(keywords_of(db, path), expected) << count;
    }
    kiv::open_option_list hits;
    db.find("word199x", hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].url, "file:///many/200.jpg");
    hits.clear();
    db.find("word64x", hits);
    EXPECT_EQ(hits.size(), 2u);  // the photos of 65 and 200 keywords
    EXPECT_TRUE(db.execute("INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams) VALUES ('integrity-check');"))
        << db.error_text();
}

// Inside a batch a photo's keywords reach keywords_table only when the batch ends; a photo
// written again, unindexed or rolled back within the batch must leave exactly its last rows,
// in order, with the trigram table in step.
TEST_F(search_index, keywords_written_again_or_rolled_back_within_a_batch) {
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    auto digest = [](std::initializer_list<const char*> words) {
        kiv::search_digest d;
        for (const char* w : words) d.keyword_list.push_back(w);
        return d;
    };
    db.index_digest("/b/old.jpg", false, digest({"oldone", "oldtwo"}));  // committed before
    db.begin_batch(100, 60000);
    db.index_digest("/b/a.jpg", false, digest({"alphaone", "alphatwo"}));
    db.index_digest("/b/b.jpg", false, digest({"betaone"}));
    db.index_digest("/b/a.jpg", false, digest({"alphathree", "", "alphafour"}));
    db.index_digest("/b/old.jpg", false, digest({"oldthree"}));
    db.index_digest("/b/a.jpg", true, digest({"ignored"}));
    db.unindex("/b/b.jpg");
    db.index_digest("/b/c.jpg", false, digest({"gammaone"}));
    db.end_batch();
    EXPECT_EQ(keywords_of(db, "/b/a.jpg"), "alphathree;alphafour;");
    EXPECT_EQ(keywords_of(db, "/b/b.jpg"), "");
    EXPECT_EQ(keywords_of(db, "/b/c.jpg"), "gammaone;");
    EXPECT_EQ(keywords_of(db, "/b/old.jpg"), "oldthree;");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table"), "4");
    // Rows in the order they were written: a's before old's before c's.
    EXPECT_EQ(one(db, "SELECT group_concat(keyword, ' ') FROM (SELECT keyword FROM keywords_table "
                      "ORDER BY keyword_id)"),
              "alphathree alphafour oldthree gammaone");

    // Writing a photo again fails after its pending rows were removed (the last detail table
    // is gone): the photo's rows of the batch come back with the rollback of that photo alone.
    ASSERT_TRUE(db.execute("DROP TABLE exif_table;"));
    db.begin_batch(100, 60000);
    db.index_digest("/b/d.jpg", false, digest({"deltaone", "deltatwo"}));
    db.index_digest("/b/d.jpg", false, digest({"lost"}));
    db.index_digest("/b/e.jpg", false, digest({"epsilonone"}));
    db.end_batch();
    EXPECT_EQ(keywords_of(db, "/b/d.jpg"), "deltaone;deltatwo;");
    EXPECT_EQ(keywords_of(db, "/b/e.jpg"), "epsilonone;");
    for (const char* word : {"alphafour", "oldthree", "deltatwo", "epsilonone"}) {
        kiv::open_option_list hits;
        db.find(word, hits);
        EXPECT_EQ(hits.size(), 1u) << word;
    }
    for (const char* word : {"alphaone", "betaone", "oldone", "lost", "ignored"}) {
        kiv::open_option_list hits;
        db.find(word, hits);
        EXPECT_TRUE(hits.empty()) << word;
    }
    EXPECT_TRUE(db.execute("INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams) VALUES ('integrity-check');"))
        << db.error_text();
}

TEST_F(search_index, reindexing_keeps_or_replaces_and_unindexing_keeps_the_url) {
    const std::string path = copy("first.jpg", "a.jpg");
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    db.index(path, false);
    const std::string id = db.find_url_id(path);
    const std::string full = detail_counts(db, path);
    EXPECT_EQ(full, "keywords_table:7 info_table:1 exif_table:1 gps_table:0 iptc_contact_table:0 "
                    "iptc_content_table:0 iptc_image_table:0 iptc_status_table:0");

    copy("second.jpg", "a.jpg");
    db.index(path, true);  // already there: nothing written
    EXPECT_EQ(one(db, "SELECT model FROM exif_table"), "First");
    db.index(path, false);  // replaced, same url_id
    EXPECT_EQ(one(db, "SELECT model FROM exif_table"), "Second");
    EXPECT_EQ(db.find_url_id(path), id);
    EXPECT_EQ(detail_counts(db, path), full);

    db.unindex(path);
    EXPECT_EQ(db.find_url_id(path), id);
    EXPECT_EQ(detail_counts(db, path),
              "keywords_table:0 info_table:0 exif_table:0 gps_table:0 iptc_contact_table:0 "
              "iptc_content_table:0 iptc_image_table:0 iptc_status_table:0");
    db.index(path, true);  // the url row stays, so leave-existing writes nothing
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM info_table"), "0");
    db.sync_path(path);  // the file exists: rows again
    EXPECT_EQ(detail_counts(db, path), full);

    // Unindexing what was never indexed changes nothing; syncing a folder unindexes it.
    db.unindex(folder.path("never.jpg"));
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table"), "1");
    db.add_url(folder.root);
    db.sync_path(folder.root);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table"), "2");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM info_table"), "1");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table WHERE url = ?", {path}), "1");
}

TEST_F(search_index, sections_are_written_only_when_they_hold_something) {
    struct row_case {
        const char* name;
        const char* gps;     // the gps_table row, or <none>
        const char* counts;  // exif gps contact content image status
    };
    const row_case cases[] = {
        {"origin.jpg", "<none>", "0 0 0 0 0 0"},
        {"equator.jpg", "0.0|-10.0", "0 1 0 0 0 0"},
        {"south.jpg", "-33.87|151.21", "0 1 0 0 0 0"},
        {"make_only.jpg", "<none>", "0 0 0 0 0 0"},
        {"model.jpg", "<none>", "1 0 0 0 0 0"},
        {"one_keyword.jpg", "<none>", "0 0 0 1 0 0"},
        {"state_only.jpg", "<none>", "0 0 0 0 1 0"},
        {"job.jpg", "<none>", "0 0 0 0 0 1"},
    };
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    for (const row_case& c : cases) {
        const std::string path = photo(c.name);
        db.index(path, false);
        const std::string id = db.find_url_id(path);
        EXPECT_EQ(one(db, "SELECT latitude, longitude FROM gps_table WHERE url_id = ?", {id}), c.gps) << c.name;
        std::string counts;
        for (const char* t : {"exif_table", "gps_table", "iptc_contact_table", "iptc_content_table",
                              "iptc_image_table", "iptc_status_table"})
            counts += (counts.empty() ? "" : " ") +
                      one(db, std::string("SELECT COUNT(*) FROM ") + t + " WHERE url_id = ?", {id});
        EXPECT_EQ(counts, c.counts) << c.name;
    }
    // A keywords text without ", " is one keyword; a position at the origin gives no words.
    const std::string solo = db.find_url_id(photo("one_keyword.jpg"));
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table WHERE url_id = ? AND keyword = 'solo'", {solo}), "1");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table WHERE keyword LIKE '%\xC2\xB0%' AND url_id = ?",
                  {db.find_url_id(photo("origin.jpg"))}), "0");
}

TEST_F(search_index, quotes_and_odd_characters_are_stored_unchanged) {
    const std::string path = photo("it's \"here\"; DROP TABLE urls_table --.jpg");
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    db.index(path, false);
    EXPECT_EQ(one(db, "SELECT url FROM urls_table"), path);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table WHERE keyword IN ('l''été', '50%_off')"), "2");
}

TEST_F(search_index, a_missing_file_still_gets_its_url_info_and_name_rows) {
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    const std::string ghost = folder.path("gone/DSC_9.NEF");
    db.index(ghost, false);
    const std::string id = db.find_url_id(ghost);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(one(db, "SELECT rating, coloring FROM info_table WHERE url_id = ?", {id}), "0|0");
    std::string words = keywords_of(db, ghost);
    EXPECT_EQ(words.rfind("DSC_9;.NEF;", 0), 0u) << words;
}

TEST_F(search_index, a_closed_index_writes_nothing_and_does_not_fail_hard) {
    kiv::db_search db;
    db.index(folder.path("x.jpg"), false);
    db.unindex(folder.path("x.jpg"));
    EXPECT_EQ(db.find_url_id(folder.path("x.jpg")), "");
    EXPECT_NE(db.result_code(), 0);
    kiv::search_index_path.clear();
    EXPECT_FALSE(db.open_if_configured());
    EXPECT_FALSE(db.is_open());
}

TEST_F(search_index, a_failing_statement_rolls_the_whole_photo_back) {
    const std::string path = photo("gps.jpg");
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    // The gps insert fails half way through the photo.
    ASSERT_TRUE(db.execute("DROP TABLE gps_table;"));
    db.index(path, false);
    EXPECT_EQ(db.find_url_id(path), "");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table"), "0");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM info_table"), "0");
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(db.begin_write());
    db.add_url(folder.path("other.jpg"));
    EXPECT_TRUE(db.commit_write());
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table"), "1");
}

TEST_F(search_index, in_a_batch_a_failing_photo_is_rolled_back_alone) {
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    ASSERT_TRUE(db.execute("DROP TABLE gps_table;"));
    db.begin_batch(100, 60000);
    db.index(photo("model.jpg"), false);
    db.index(photo("gps.jpg"), false);  // its gps insert fails
    db.index(photo("first.jpg"), false);
    db.unindex(photo("model.jpg"));  // fails too: it deletes from every detail table
    db.index(photo("job.jpg"), false);
    {
        // Nothing is visible to another connection before the batch ends. (The dropped table
        // took its lookup index along; a connection that would add it waits for the batch.)
        kiv::db_search other;
        other.lookup_indexes = false;
        ASSERT_TRUE(other.open(index_path));
        EXPECT_EQ(one(other, "SELECT COUNT(*) FROM urls_table"), "0");
    }
    db.close();  // ends the batch
    ASSERT_TRUE(db.open(index_path));
    EXPECT_EQ(db.find_url_id(photo("gps.jpg")), "");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM urls_table"), "3");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM info_table"), "3");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table WHERE keyword = 'X100'"), "1");

    // A batch commits by itself once it holds its number of photos.
    db.begin_batch(2, 60000);
    db.index(photo("make_only.jpg"), false);
    db.index(photo("one_keyword.jpg"), false);
    kiv::db_search other;
    other.lookup_indexes = false;
    ASSERT_TRUE(other.open(index_path));
    EXPECT_EQ(one(other, "SELECT COUNT(*) FROM urls_table"), "5");
    db.end_batch();
}

TEST_F(search_index, two_connections_indexing_the_same_photos_wait_and_make_one_row_each) {
    std::vector<search_test::photo_spec> specs;
    for (int i = 0; i < 12; ++i) specs.push_back({copy("model.jpg", "p" + std::to_string(i) + ".jpg"), {}});
    { kiv::db_search create; ASSERT_TRUE(create.open(index_path)); }
    auto work = [&] {
        kiv::db_search db;
        if (!db.open(index_path)) return;
        for (int round = 0; round < 3; ++round)
            for (const auto& s : specs) db.index(s.path, false);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    EXPECT_EQ(one(db, "SELECT COUNT(*), COUNT(DISTINCT url) FROM urls_table"), "12|12");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM info_table"), "12");
}

TEST_F(search_index, an_index_made_without_trigrams_gets_them_filled_and_kept_in_step) {
    {
        kiv::db_search old;
        old.keyword_trigrams = false;
        ASSERT_TRUE(old.open(index_path));
        old.index(photo("trip/IMG_0001.jpg"), false);
        old.index(photo("model.jpg"), false);
        EXPECT_FALSE(old.has_keyword_trigrams());
    }
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    // The rows written before get their texts in steps; until then word terms read every row.
    EXPECT_FALSE(db.has_keyword_trigrams());
    db.build_keyword_texts();
    ASSERT_TRUE(db.keyword_texts_complete());
    kiv::open_option_list hits;
    db.find("Waves", hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].url, "file://" + photo("trip/IMG_0001.jpg"));
    // Rows written and deleted later reach the trigram table in the same transaction.
    db.unindex(photo("trip/IMG_0001.jpg"));
    db.index(photo("job.jpg"), false);
    hits.clear();
    db.find("Waves", hits);
    EXPECT_TRUE(hits.empty());
    db.find("J-7", hits);
    EXPECT_EQ(hits.size(), 1u);
    // The full-text engine's own check that its index matches keywords_table.
    EXPECT_TRUE(db.execute("INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams) VALUES ('integrity-check');"))
        << db.error_text();
}

// A file written by the earlier versions, whose trigram table covered the keyword rows
// themselves: opened, it is searched at once (through that table) and given the keyword texts a
// step at a time, in two connections one after the other (a quit in between), while an earlier
// version writes between the steps and between reading a range and writing it. At every step
// each word search finds what the plain LIKE finds and keyword_rows holds only rows as they are
// now; at the end it holds every one of them, and the earlier table is gone; should an earlier
// version make it again, the next steps drop it again.
TEST_F(search_index, an_index_with_the_earlier_trigram_table_is_given_the_keyword_texts_in_steps) {
    const char* const earlier_trigrams[] = {
        "CREATE VIRTUAL TABLE keywords_trigrams USING fts5(keyword, content='keywords_table', "
        "content_rowid='keyword_id', tokenize='trigram', detail='none');",
        "CREATE TRIGGER keywords_trigrams_insert AFTER INSERT ON keywords_table BEGIN "
        "INSERT INTO keywords_trigrams(rowid, keyword) VALUES (new.keyword_id, new.keyword); END;",
        "CREATE TRIGGER keywords_trigrams_delete AFTER DELETE ON keywords_table BEGIN "
        "INSERT INTO keywords_trigrams(keywords_trigrams, rowid, keyword) "
        "VALUES ('delete', old.keyword_id, old.keyword); END;",
        "CREATE TRIGGER keywords_trigrams_update AFTER UPDATE ON keywords_table BEGIN "
        "INSERT INTO keywords_trigrams(keywords_trigrams, rowid, keyword) "
        "VALUES ('delete', old.keyword_id, old.keyword); "
        "INSERT INTO keywords_trigrams(rowid, keyword) VALUES (new.keyword_id, new.keyword); END;",
        "INSERT INTO keywords_trigrams(keywords_trigrams) VALUES ('rebuild');",
    };
    const auto write = [](kiv::db_search& db, int from, int to) {
        for (int i = from; i < to; ++i) {
            kiv::search_digest d;
            d.has_exif = true;
            d.model = i % 3 ? "Canon" : "Nikon";
            const char* words[] = {"beach", "Beach house", "sea", "seaside", "kite", "l'été", "50%_off"};
            d.keyword_list = {"n" + std::to_string(i), words[i % 7], words[(i * 3) % 7], "", words[i % 7]};
            db.index_digest("/p/" + std::to_string(i) + ".jpg", false, d);
        }
    };
    {
        kiv::db_search earlier;
        earlier.keyword_trigrams = false;
        ASSERT_TRUE(earlier.open(index_path));
        write(earlier, 0, 40);
        ASSERT_TRUE(earlier.execute("INSERT INTO keywords_table (keyword, url_id) VALUES (NULL, 3);"));
        for (const char* statement : earlier_trigrams) ASSERT_TRUE(earlier.execute(statement));
    }
    kiv::db_search earlier, plain;
    earlier.keyword_trigrams = plain.keyword_trigrams = false;
    ASSERT_TRUE(earlier.open(index_path));
    ASSERT_TRUE(plain.open(index_path));
    const char* expressions[] = {"beach", "BEACH sea", "-beach", "sea OR kite", "@model=Canon -beach",
                                 "each", "\"beach\"", "\"Beach house\"", "bea%ch", "n1", "l'été",
                                 "50%_o", "-@model=Nikon kite", "zzz", "kite -sandy", "sea beach OR seaside"};
    const char* mirror = "SELECT keyword, url_id, keyword_id FROM keywords_table WHERE keyword IS NOT NULL "
                         "AND url_id IS NOT NULL";
    const auto compare = [&](kiv::db_search& db, const std::string& when) {
        EXPECT_GT(expect_same_results(db, plain, expressions, when), 100u) << when;
        EXPECT_EQ(one(db, std::string("SELECT COUNT(*) FROM (SELECT * FROM keyword_rows EXCEPT ") + mirror + ")"), "0")
            << when;
        EXPECT_TRUE(db.execute("INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams) VALUES ('integrity-check');"))
            << when << db.error_text();
    };
    // What an earlier version writes meanwhile: photos new, written again and unindexed, and
    // keyword rows changed and deleted in place.
    int writes = 0;
    const auto write_meanwhile = [&] {
        const int n = writes++;
        write(earlier, 40 + n, 41 + n);
        write(earlier, n % 40, n % 40 + 1);
        if (n % 3 == 0) earlier.unindex("/p/" + std::to_string((n * 7) % 40) + ".jpg");
        EXPECT_TRUE(earlier.execute("UPDATE keywords_table SET keyword = 'sandy beach ' || keyword_id WHERE "
                                    "keyword_id = (SELECT keyword_id FROM keywords_table WHERE keyword = 'kite' "
                                    "ORDER BY keyword_id DESC LIMIT 1);"));
        EXPECT_TRUE(earlier.execute("DELETE FROM keywords_table WHERE keyword_id = (SELECT MIN(keyword_id) FROM "
                                    "keywords_table WHERE keyword = 'seaside');"));
    };
    int steps = 0;
    for (int connection = 0; connection < 2; ++connection) {
        kiv::db_search db;
        db.keyword_texts_rows_per_step = 4;
        db.keyword_rows_per_range = 9;
        ASSERT_TRUE(db.open(index_path));
        db.after_gathering = write_meanwhile;
        compare(db, "opened");
        EXPECT_FALSE(db.has_keyword_trigrams());
        EXPECT_TRUE(db.has_row_trigrams());
        // The first connection quits half way through keyword_rows.
        for (int in_this = 0; connection == 1 || in_this < 60; ++in_this) {
            ASSERT_LT(steps, 400) << "the steps do not end";
            const bool more = db.build_keyword_texts_step();
            ++steps;
            write_meanwhile();
            compare(db, "step " + std::to_string(steps));
            if (!more) break;
        }
        if (connection == 0) {
            EXPECT_EQ(one(db, "SELECT low IS NOT NULL AND NOT done FROM keyword_texts_state"), "1");
        }
        if (connection == 1) {
            EXPECT_TRUE(db.has_keyword_trigrams());
            EXPECT_FALSE(db.build_keyword_texts_step());
        }
    }
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    ASSERT_TRUE(db.has_keyword_trigrams());
    EXPECT_GT(steps, 20);
    EXPECT_GT(writes, 20);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'keywords_trigrams%' OR name LIKE "
                      "'keyword_rows_changed%'"),
              "0");
    EXPECT_EQ(one(db, std::string("SELECT COUNT(*) FROM (") + mirror + " EXCEPT SELECT * FROM keyword_rows)"), "0");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM keywords_table WHERE keyword IS NOT NULL AND keyword NOT IN "
                      "(SELECT keyword FROM keyword_texts)"),
              "0");
    compare(db, "complete");
    for (const char* statement : earlier_trigrams) ASSERT_TRUE(earlier.execute(statement));
    write_meanwhile();
    compare(db, "the earlier table made again");
    EXPECT_TRUE(db.build_keyword_texts_step());
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'keywords_trigrams'"), "0");
    compare(db, "the earlier table dropped again");
    // A keyword row without a photo: the lists of url_ids from keyword_rows would lack its NULL.
    ASSERT_TRUE(earlier.execute("INSERT INTO keywords_table (keyword, url_id) VALUES ('beach', NULL);"));
    compare(db, "a row without a photo");
    EXPECT_FALSE(db.has_keyword_trigrams());
}

// Each photo's smallest keyword: a file written before it came gets it a stretch of photos at
// a time, in two connections one after the other (a quit in between), while a writer that
// does not know it writes between the steps; searches find what the keyword rows themselves
// give at every step; once complete, the triggers keep it right through every kind of change
// to the keyword rows, whoever makes it.
TEST_F(search_index, each_photos_smallest_keyword_is_given_in_steps_and_kept_right_by_every_writer) {
    const auto write = [](kiv::db_search& db, int from, int to) {
        for (int i = from; i < to; ++i) {
            kiv::search_digest d;
            d.has_exif = true;
            d.model = i % 3 ? "Canon" : "Nikon";
            const char* words[] = {"beach", "Beach house", "sea", "seaside", "kite", "l'été", "50%_off"};
            d.keyword_list = {words[(i * 5) % 7] + std::to_string(i % 4), words[i % 7], "", words[(i * 3) % 7]};
            if (i % 11 == 4) d.keyword_list.clear();  // no keyword row at all
            db.index_digest("/p/" + std::to_string(i) + ".jpg", false, d);
        }
    };
    // Every photo's smallest keyword as the keyword rows give it, and as kept, each photo before
    // `upto` (all: no bound).
    const auto truth = [](kiv::db_search& db, const std::string& upto) {
        return one(db, "SELECT COALESCE(group_concat(url_id || ':' || quote(k), ' '), '') FROM (SELECT url_id, "
                       "MIN(keyword) AS k FROM keywords_table WHERE typeof(url_id) = 'integer' AND url_id < " +
                           upto + " GROUP BY url_id ORDER BY url_id)");
    };
    const auto kept = [](kiv::db_search& db, const std::string& upto) {
        return one(db, "SELECT COALESCE(group_concat(url_id || ':' || quote(keyword), ' '), '') FROM (SELECT "
                       "url_id, keyword FROM keyword_firsts WHERE url_id < " +
                           upto + " ORDER BY url_id)");
    };
    const std::string all = "9223372036854775807";
    {
        kiv::db_search older;
        older.keyword_firsts = false;
        ASSERT_TRUE(older.open(index_path));
        write(older, 0, 40);
        // Rows another writer may leave: no keyword, no photo, a url_id that names no url.
        for (const char* statement :
             {"INSERT INTO keywords_table (keyword, url_id) VALUES (NULL, 3);",
              "INSERT INTO keywords_table (keyword, url_id) VALUES ('aaa', NULL);",
              "INSERT INTO keywords_table (keyword, url_id) VALUES ('aaa', 'x');",
              "INSERT INTO keywords_table (keyword, url_id) VALUES ('aaa', 2.5);"})
            ASSERT_TRUE(older.execute(statement));
        EXPECT_EQ(one(older, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'keyword_firsts%'"), "0");
    }
    // A writer that knows nothing of it (the file's triggers keep it all the same), and one that
    // searches by the keyword rows alone.
    kiv::db_search older, plain;
    older.keyword_firsts = plain.keyword_firsts = false;
    ASSERT_TRUE(older.open(index_path));
    ASSERT_TRUE(plain.open(index_path));
    const char* expressions[] = {"@model=Canon -beach", "-beach", "-beach -sea", "@model=Nikon -kite -sea",
                                 "-@model=Nikon", "@model=Canon", "beach", "-zzz", "@model=Canon -zzz"};
    int writes = 0;
    const auto write_meanwhile = [&] {
        const int n = writes++;
        write(older, 40 + n, 41 + n);
        write(older, n % 40, n % 40 + 1);
        if (n % 3 == 0) older.unindex("/p/" + std::to_string((n * 7) % 40) + ".jpg");
        EXPECT_TRUE(older.execute("UPDATE keywords_table SET keyword = '0 first' WHERE keyword_id = (SELECT "
                                  "MAX(keyword_id) FROM keywords_table WHERE keyword = 'kite');"));
        EXPECT_TRUE(older.execute("DELETE FROM keywords_table WHERE keyword_id = (SELECT MIN(keyword_id) FROM "
                                  "keywords_table WHERE keyword = '0 first');"));
    };
    int steps = 0;
    for (int connection = 0; connection < 2; ++connection) {
        kiv::db_search db;
        db.keyword_firsts_per_step = 3;
        ASSERT_TRUE(db.open(index_path));
        EXPECT_FALSE(db.keyword_firsts_complete());
        for (int in_this = 0; connection == 1 || in_this < 5; ++in_this) {
            ASSERT_LT(steps, 200) << "the steps do not end";
            const bool more = db.build_keyword_firsts_step();
            ++steps;
            write_meanwhile();
            const std::string when = "step " + std::to_string(steps);
            const std::string upto = one(db, "SELECT CASE WHEN done THEN " + all + " ELSE next_url_id END FROM "
                                             "keyword_firsts_state");
            EXPECT_EQ(kept(db, upto), truth(db, upto)) << when;
            EXPECT_GT(expect_same_results(db, plain, expressions, when), 100u) << when;
            if (!more) break;
        }
        if (connection == 0) {
            EXPECT_FALSE(db.keyword_firsts_complete());
        }
        if (connection == 1) {
            EXPECT_TRUE(db.keyword_firsts_complete());
            EXPECT_FALSE(db.build_keyword_firsts_step());
        }
    }
    EXPECT_GT(steps, 10);
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    ASSERT_TRUE(db.keyword_firsts_complete());
    EXPECT_NE(truth(db, all), "");
    EXPECT_EQ(kept(db, all), truth(db, all));
    // Every kind of change to the keyword rows, each checked on its own.
    const char* changes[] = {
        "INSERT INTO keywords_table (keyword, url_id) VALUES ('0000 lower', 5);",
        "INSERT INTO keywords_table (keyword, url_id) VALUES ('zzz higher', 5);",
        "DELETE FROM keywords_table WHERE keyword = '0000 lower';",
        "INSERT INTO keywords_table (keyword, url_id) VALUES (NULL, 200);",
        "INSERT INTO keywords_table (keyword, url_id) VALUES ('b', 200);",
        "UPDATE keywords_table SET keyword = 'a' WHERE url_id = 200 AND keyword = 'b';",
        "UPDATE keywords_table SET keyword = 'zz' WHERE url_id = 200 AND keyword = 'a';",
        "UPDATE keywords_table SET keyword = NULL WHERE url_id = 200;",
        "UPDATE keywords_table SET keyword = 'c' WHERE url_id = 200;",
        "UPDATE keywords_table SET url_id = 201 WHERE url_id = 200;",
        "UPDATE keywords_table SET url_id = 'elsewhere' WHERE url_id = 201;",
        "UPDATE keywords_table SET url_id = 202 WHERE url_id = 'elsewhere';",
        "UPDATE keywords_table SET url_id = 7.5 WHERE url_id = 202;",
        "INSERT INTO keywords_table (keyword, url_id) VALUES ('0 as text', '7');",
        "INSERT INTO keywords_table (keyword, url_id) VALUES (x'00', 8);",
        "DELETE FROM keywords_table WHERE url_id = 8 AND typeof(keyword) <> 'blob';",
        "UPDATE keywords_table SET keyword = upper(keyword) WHERE url_id % 2 = 0;",
        "UPDATE keywords_table SET url_id = url_id + 1 WHERE url_id BETWEEN 10 AND 14;",
        "DELETE FROM keywords_table WHERE keyword_id % 3 = 0;",
        "INSERT INTO keywords_table (keyword, url_id) SELECT '00 ' || url_id, url_id FROM urls_table WHERE url_id % 4 = 1;",
        "DELETE FROM keywords_table WHERE url_id < 20;",
    };
    for (const char* change : changes) {
        ASSERT_TRUE(older.execute(change)) << change;
        EXPECT_EQ(kept(db, all), truth(db, all)) << change;
        EXPECT_GT(expect_same_results(db, plain, expressions, change), 20u) << change;
    }
    // The program's own writes, a batch whose commit is rolled back among them.
    db.begin_batch(4, 60000);
    write(db, 30, 45);
    db.unindex("/p/33.jpg");
    db.end_batch();
    ASSERT_TRUE(db.begin_write());
    ASSERT_TRUE(db.execute("DELETE FROM keywords_table WHERE url_id < 40;"));
    ASSERT_TRUE(db.execute("INSERT INTO keywords_table (keyword, url_id) VALUES ('!', 41);"));
    db.rollback_write();
    EXPECT_EQ(kept(db, all), truth(db, all));
    ASSERT_TRUE(older.execute("DELETE FROM keywords_table;"));
    EXPECT_EQ(kept(db, all), "");
}

TEST_F(search_index, a_keyword_search_uses_the_lookup_indexes) {
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    std::string plan;
    for (const std::string& r : rows(db, "EXPLAIN QUERY PLAN SELECT url_id FROM urls_table WHERE url = ?", {"x"}))
        plan += r;
    EXPECT_NE(plan.find("urls_table_url"), std::string::npos) << plan;
    plan.clear();
    for (const std::string& r : rows(db, "EXPLAIN QUERY PLAN DELETE FROM keywords_table WHERE url_id = ?", {"1"}))
        plan += r;
    EXPECT_NE(plan.find("keywords_table_url_id"), std::string::npos) << plan;
}

// A file from before the label-and-rating index gains it at its next opening, and a label with
// a rating range is then one range of it, without reading rows.
TEST_F(search_index, an_older_file_gains_the_label_and_rating_index_and_reads_no_row_with_it) {
    {
        kiv::db_search old;
        ASSERT_TRUE(old.open(index_path));
        for (int i = 0; i < 6; ++i) {
            kiv::search_digest d;
            d.rating = i % 6;
            d.coloring = i % 2;
            d.keyword_list = {"p" + std::to_string(i)};
            old.index_digest("/photos/p" + std::to_string(i) + ".jpg", false, d);
        }
        ASSERT_TRUE(old.execute("DROP INDEX info_table_coloring_rating;"));
    }
    kiv::db_search db;
    ASSERT_TRUE(db.open(index_path));
    EXPECT_EQ(one(db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name "
                      "LIKE 'info_table_col%' ORDER BY name)"),
              "info_table_coloring info_table_coloring_rating");
    kiv::search_options options;
    options.one_info_row = db.one_info_row_per_photo();
    ASSERT_TRUE(options.one_info_row);
    const kiv::search_sql sql = kiv::build_search_sql({}, "@rating>=2 @rating<=4 @coloring=1", options);
    std::string plan;
    for (const std::string& r : rows(db, "EXPLAIN QUERY PLAN " + sql.text, sql.values)) plan += r + "\n";
    EXPECT_NE(plan.find("COVERING INDEX info_table_coloring_rating"), std::string::npos) << plan;
    kiv::string_list urls;
    db.run_search({}, "@rating>=2 @rating<=4 @coloring=1", urls);
    EXPECT_EQ(urls, (kiv::string_list{"/photos/p3.jpg"}));
}

// A file whose keyword, exif and content rows are looked up by url_id alone, as earlier
// versions made it, trades those indexes for the ones with the keyword, the model and the
// caption at its next opening (in one transaction with the others), finds the same, and trades
// them again after an earlier version put them back.
TEST_F(search_index, an_older_file_trades_its_url_id_indexes_for_the_ones_with_a_second_column) {
    const auto traded_indexes = [](kiv::db_search& db) {
        return one(db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                       "type = 'index' AND tbl_name IN ('keywords_table', 'exif_table', "
                       "'iptc_content_table') ORDER BY name)");
    };
    const auto put_back_older_indexes = [](kiv::db_search& db) {
        return db.execute("CREATE INDEX keywords_table_url_id ON keywords_table(url_id);") &&
               db.execute("CREATE INDEX exif_table_url_id ON exif_table(url_id);") &&
               db.execute("CREATE INDEX iptc_content_table_url_id ON iptc_content_table(url_id);");
    };
    const auto found = [](kiv::db_search& db, const std::string& expression) {
        kiv::string_list urls;
        db.run_search({}, expression, urls);
        std::string out;
        for (const std::string& u : urls) out += u + ";";
        return out;
    };
    std::string before;
    {
        kiv::db_search old;
        ASSERT_TRUE(old.open(index_path));
        for (const char* name : {"b", "a", "c"}) {
            kiv::search_digest d;
            d.has_exif = true;
            d.model = "Canon";
            d.keyword_list = {name, std::string(name) == "b" ? "beach" : "sea"};
            d.has_content = true;
            d.description = std::string(name) == "a" ? "by the sea" : "by the lake";
            old.index_digest(std::string("/p/") + name + ".jpg", false, d);
        }
        ASSERT_TRUE(old.execute("DROP INDEX keywords_table_url_id_keyword;"));
        ASSERT_TRUE(old.execute("DROP INDEX exif_table_url_id_model;"));
        ASSERT_TRUE(old.execute("DROP INDEX iptc_content_table_url_id_description;"));
        ASSERT_TRUE(put_back_older_indexes(old));
        before = found(old, "@model=Canon -beach");
        EXPECT_EQ(before, "/p/a.jpg;/p/c.jpg;");
        EXPECT_EQ(found(old, "@iptc:content:description=the"), "/p/b.jpg;/p/c.jpg;/p/a.jpg;");
    }
    for (int round = 0; round < 2; ++round) {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index_path));
        EXPECT_EQ(traded_indexes(db),
                  "exif_table_url_id_model iptc_content_table_url_id_description "
                  "keywords_table_url_id_keyword")
            << round;
        EXPECT_EQ(one(db, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(found(db, "@model=Canon -beach"), before);
        EXPECT_EQ(found(db, "sea"), "/p/a.jpg;/p/c.jpg;");
        EXPECT_EQ(found(db, "@iptc:content:description=the"), "/p/b.jpg;/p/c.jpg;/p/a.jpg;");
        db.index_digest("/p/d" + std::to_string(round) + ".jpg", false, kiv::search_digest{});
        // An earlier version opening the file makes its own indexes again.
        ASSERT_TRUE(put_back_older_indexes(db));
    }
}

// Searches read each photo's url from the index of urls by url_id where the file has it, and
// find the same photos in the same order as from the table; a file without it (its lookup
// indexes refused) is searched from the table, and gains it at its next opening.
TEST_F(search_index, searches_read_urls_from_the_url_index_only_where_the_file_has_it) {
    const auto found = [](kiv::db_search& db, const std::string& expression,
                          const kiv::db_search::restriction& limit = {}) {
        kiv::string_list urls;
        db.run_search(limit, expression, urls);
        EXPECT_EQ(db.result_code(), 0) << expression << ": " << db.error_text();
        std::string out;
        for (const std::string& u : urls) out += u.substr(3, 1);
        return out;
    };
    const auto plan = [](kiv::db_search& db, const std::string& expression,
                         const kiv::db_search::restriction& limit = {}) {
        kiv::search_options options;
        options.keyword_trigrams = db.has_keyword_trigrams();
        options.urls_by_index = db.has_url_index();
        const kiv::search_sql sql = kiv::build_search_sql(limit, expression, options);
        std::string text;
        for (const std::string& r : rows(db, "EXPLAIN QUERY PLAN " + sql.text, sql.values)) text += r + "\n";
        return text;
    };
    const auto within = kiv::db_search::restrict_to_urls({"/p/c.jpg", "/p/a.jpg"});
    const char* const expressions[] = {"@coloring=1", "sea", "-beach", "@model=Canon -beach"};
    std::vector<std::string> before;
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(index_path));
        ASSERT_TRUE(db.has_url_index());
        for (const char* name : {"c", "a", "d", "b"}) {
            kiv::search_digest d;
            d.coloring = 1;
            d.has_exif = true;
            d.model = "Canon";
            d.keyword_list = {name, std::string(name) == "b" ? "beach" : "sea"};
            db.index_digest(std::string("/p/") + name + ".jpg", false, d);
        }
        for (const char* e : expressions) {
            before.push_back(found(db, e));
            before.push_back(found(db, e, within));
            // A word alone reads its url_ids, and their urls after (through the index too).
            if (std::string(e) != "sea") {
                EXPECT_NE(plan(db, e).find("COVERING INDEX urls_table_url_id_url"), std::string::npos) << e;
            }
            // A restriction by urls leaves the planner free to start from the urls' own index.
            EXPECT_EQ(plan(db, e, within).find("urls_table_url_id_url"), std::string::npos) << e;
        }
        EXPECT_EQ(before[0], "cadb");
        EXPECT_EQ(before[1], "ca");
        EXPECT_EQ(before[2], "cad");  // equal keywords: in the order indexed
        EXPECT_EQ(before[6], "acd");  // by each photo's smallest keyword
    }
    // And through a schema of their own with its own cache, where the file has the index.
    for (bool lookup : {false, true})
        for (bool own_cache : {false, true}) {
            kiv::db_search db;
            db.lookup_indexes = lookup;
            db.url_cache_kib = own_cache ? 1024 : 0;
            ASSERT_TRUE(db.open(index_path));
            if (!lookup) {
                db.execute("DROP INDEX IF EXISTS urls_table_url_id_url;");
                db.close();
                ASSERT_TRUE(db.open(index_path));
            }
            EXPECT_EQ(db.has_url_index(), lookup);
            EXPECT_EQ(db.has_url_schema(), lookup && own_cache);
            std::vector<std::string> now;
            for (const char* e : expressions) {
                now.push_back(found(db, e));
                now.push_back(found(db, e, within));
            }
            EXPECT_EQ(now, before) << lookup << own_cache;
        }
}

// An update of the index after a write, refused by an index that is no database or that another
// connection holds past the wait's limit, is told once with SQLite's reason (with no teller, on
// standard error), and SQLite's words are not printed again beside it.
TEST_F(search_index, a_refused_index_update_is_told_once_and_alone) {
    const std::string saved_path = kiv::search_index_path;
    kiv::search_index_path = index_path;
    const std::string photo_path = copy("first.jpg", "first.jpg");
    auto told_for = [&](const std::string& reason) {
        kiv::index_refusal r;
        r.index_path = index_path;
        r.paths = {photo_path};
        r.reason = reason;
        return kiv::index_refusal_text(r) + "\n";
    };
    auto printed_by_update = [&] {
        ::testing::internal::CaptureStderr();
        kiv::index_again({photo_path});
        EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(60)));
        return ::testing::internal::GetCapturedStderr();
    };
    std::ofstream(index_path) << std::string(8192, 'x');
    EXPECT_EQ(printed_by_update(), told_for("file is not a database"));
    std::filesystem::remove(index_path);
    {
        kiv::db_search made;
        ASSERT_TRUE(made.open(index_path));
    }
    kiv::db_search holder;
    ASSERT_TRUE(holder.open(index_path));
    ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE;"));
    kiv::set_index_wait_limit(std::chrono::milliseconds(300));
    EXPECT_EQ(printed_by_update(), told_for("database is locked"));
    kiv::set_index_wait_limit(std::chrono::milliseconds(0));
    holder.execute("ROLLBACK;");
    kiv::search_index_path = saved_path;
}

// The searches' kept connection: what other connections write shows in its next search, and a
// file moved aside with SQLite's files beside it (the trash, a damaged index) and made anew at
// the same path is read afresh, while another connection still writes the new one's log.
TEST_F(search_index, the_kept_search_connection_sees_writes_and_follows_a_file_made_anew) {
    const std::string saved_path = kiv::search_index_path;
    kiv::search_index_path = index_path;
    auto digest = [](const std::string& keyword) {
        kiv::search_digest d;
        d.keyword_list = {keyword};
        return d;
    };
    auto joined = [](const kiv::string_list& urls) {
        std::string out;
        for (const std::string& u : urls) out += (out.empty() ? "" : ",") + u;
        return out;
    };
    auto found = [&](const std::string& expression) {
        kiv::string_list urls;
        const bool used = kiv::use_search_reader(
            [&](kiv::db_search& db) { db.run_search({}, expression, urls); });
        return std::to_string(used) + ":" + joined(urls);
    };
    {
        kiv::db_search writer;
        ASSERT_TRUE(writer.open(index_path));
        writer.index_digest("/p/one.jpg", false, digest("harbour"));
        EXPECT_EQ(found("harbour"), "1:/p/one.jpg");
        writer.index_digest("/p/two.jpg", false, digest("harbour"));
        writer.unindex("/p/one.jpg");
        EXPECT_EQ(found("harbour"), "1:/p/two.jpg");
    }
    // Moved aside as the program moves a damaged index, while the kept connection still has
    // the old file open; a writer makes the new one and stays open, its photo in the log.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (std::filesystem::exists(index_path + suffix))
            std::filesystem::rename(index_path + suffix, index_path + ".damaged" + suffix);
    {
        kiv::db_search writer;
        ASSERT_TRUE(writer.open(index_path));
        writer.index_digest("/p/three.jpg", false, digest("harbour"));
        EXPECT_EQ(found("harbour"), "1:/p/three.jpg");
        kiv::db_search other;
        ASSERT_TRUE(other.open(index_path));
        kiv::string_list urls;
        other.run_search({}, "harbour", urls);
        EXPECT_EQ(joined(urls), "/p/three.jpg");
    }
    // A file that is no database: nothing is searched, and a sound file later is.
    kiv::close_search_reader();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(index_path + suffix);
    std::ofstream(index_path) << std::string(8192, 'x');
    EXPECT_EQ(found("harbour"), "0:");
    std::filesystem::remove(index_path);
    {
        kiv::db_search writer;
        ASSERT_TRUE(writer.open(index_path));
        writer.index_digest("/p/four.jpg", false, digest("harbour"));
    }
    EXPECT_EQ(found("harbour"), "1:/p/four.jpg");
    kiv::close_search_reader();
    kiv::search_index_path = saved_path;
}

// The kept connection reads pages that another connection's checkpoint added to the file while
// it stayed open; a file cut short behind SQLite's back between two searches, the kept connection
// still open on it with every page in its cache, fails the search instead of answering from the
// cache as if nothing had happened; and a sound file at the path is searched again.
TEST_F(search_index, the_kept_search_connection_reads_a_grown_file_and_fails_on_one_cut_short) {
    const std::string saved_path = kiv::search_index_path;
    kiv::search_index_path = index_path;
    // Photos enough for a file of many pages, each found by its own word and all by "harbour".
    auto write = [&](int from, int to) {
        kiv::db_search writer;
        ASSERT_TRUE(writer.open(index_path));
        writer.begin_batch();
        for (int i = from; i < to; ++i) {
            kiv::search_digest d;
            d.keyword_list = {"harbour", "w" + std::to_string(i), std::string(200, 'k')};
            writer.index_digest("/p/" + std::to_string(i) + ".jpg", false, d);
        }
        writer.end_batch();
        // Into the file now, though the kept connection is open.
        EXPECT_TRUE(writer.execute("PRAGMA wal_checkpoint(TRUNCATE);"));
    };
    struct outcome {
        bool used = false;
        int code = 0;
        std::size_t photos = 0;
    };
    auto search = [&](const std::string& expression) {
        outcome o;
        o.used = kiv::use_search_reader([&](kiv::db_search& db) {
            kiv::string_list urls;
            db.run_search({}, expression, urls);
            o.code = db.result_code();
            o.photos = urls.size();
        });
        return o;
    };
    write(0, 300);
    outcome o = search("harbour");
    EXPECT_TRUE(o.used);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.photos, 300u);
    // Grown by another connection's checkpoint past the pages the kept connection has read.
    const auto small = std::filesystem::file_size(index_path);
    write(300, 900);
    ASSERT_GT(std::filesystem::file_size(index_path), small);
    for (const char* expression : {"harbour", "\"w899\"", "\"w5\""}) {
        o = search(expression);
        EXPECT_EQ(o.code, 0) << expression;
        EXPECT_EQ(o.photos, std::string(expression) == "harbour" ? 900u : 1u) << expression;
    }
    // Cut to a third behind SQLite's back (no connection writes), then to a few pages.
    for (double part : {1.0 / 3, 0.02}) {
        std::filesystem::resize_file(index_path, static_cast<std::uintmax_t>(
            static_cast<double>(std::filesystem::file_size(index_path)) * part));
        o = search("harbour");
        EXPECT_TRUE(!o.used || o.code != 0) << part << ": " << o.photos << " photos, code " << o.code;
    }
    // A sound file again at the path: searched.
    kiv::close_search_reader();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(index_path + suffix);
    write(0, 10);
    o = search("harbour");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.photos, 10u);
    kiv::close_search_reader();
    kiv::search_index_path = saved_path;
}

}  // namespace
