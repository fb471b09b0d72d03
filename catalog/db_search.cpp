#include "catalog/db_search.h"
#include "catalog/search_query.h"
#include "catalog/sqlite_open.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/file_identity.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "meta/format.h"
#include "meta/gps.h"
#include "meta/iptc_core.h"
#include "meta/read_request.h"
#include "meta/reader.h"

namespace kiv {

std::string search_index_path = default_search_index_path();

std::string default_search_index_path() {
    std::string folder;
    if (!get_special_folder(folder, special_local_app_data)) return {};
    return folder + "/TAMOR_search.idx";
}

namespace {

// The file format: these texts are what older versions wrote, spelling included.
constexpr const char* schema[] = {
    "CREATE TABLE urls_table (url_id INTEGER PRIMARY KEY, url TEXT, path TEXT, filename TEXT, "
    "extension TEXT);",
    "CREATE TABLE keywords_table (keyword_id INTEGER PRIMARY KEY, keyword TEXT, url_id INTEGER "
    "FORIGEN KEY REFERENCES urls_table(url_id));",
    "CREATE TABLE info_table (info_id INTEGER PRIMARY KEY, created_datetime INTEGER, "
    "modified_datetime INTEGER, rating INTEGER, coloring INTEGER, url_id INTEGER FORIGEN KEY "
    "REFERENCES urls_table(url_id));",
    "CREATE TABLE exif_table (exif_id INTEGER PRIMARY KEY, model TEXT, focal_length TEXT, "
    "aperture TEXT, exposure_time TEXT, iso TEXT, url_id INTEGER FORIGEN KEY REFERENCES "
    "urls_table(url_id));",
    "CREATE TABLE gps_table (gps_id INTEGER PRIMARY KEY, latitude REAL, longitude REAL, altitude "
    "REAL, url_id INTEGER FORIGEN KEY REFERENCES urls_table(url_id));",
    "CREATE TABLE iptc_contact_table (iptc_contact_id INTEGER PRIMARY KEY, creator TEXT, "
    "job_title TEXT, adress TEXT, city TEXT, state TEXT, postal_code TEXT, country TEXT, phone "
    "TEXT, email TEXT, website TEXT, url_id INTEGER FORIGEN KEY REFERENCES urls_table(url_id));",
    "CREATE TABLE iptc_content_table (iptc_content_id INTEGER PRIMARY KEY, headline TEXT, "
    "description TEXT, keywords TEXT, iptc_subject_code TEXT, description_writer TEXT,  url_id "
    "INTEGER FORIGEN KEY REFERENCES urls_table(url_id));",
    "CREATE TABLE iptc_image_table (iptc_image_id INTEGER PRIMARY KEY, date_created INTEGER, "
    "intellectual_genre TEXT, iptc_scene TEXT, location TEXT, city TEXT, state TEXT, country "
    "TEXT, iso_country_code TEXT, url_id INTEGER FORIGEN KEY REFERENCES urls_table(url_id));",
    "CREATE TABLE iptc_status_table (iptc_status_id INTEGER PRIMARY KEY, title TEXT, job_id "
    "TEXT, instructions TEXT, provider TEXT, source TEXT, copyright_notice TEXT, "
    "right_usage_terms TEXT, url_id INTEGER FORIGEN KEY REFERENCES urls_table(url_id));",
};

// Beside the tables: lookups by url and by url_id, which every write and every query makes.
constexpr const char* lookup_index_texts[] = {
    "CREATE INDEX IF NOT EXISTS urls_table_url ON urls_table(url);",
    // The url of each url_id, narrower than the table's rows (which hold the folder, the name
    // and the extension as well): a search fetches the url of every photo it finds, and at a
    // million photos the table no longer fits the page cache, where this nearly does.
    "CREATE INDEX IF NOT EXISTS urls_table_url_id_url ON urls_table(url_id, url);",
    // A photo's keyword rows, and the smallest of its keywords in one seek: a search ordered by
    // the keyword of photos that a keyword term only excludes reads one entry per photo here
    // instead of every keyword row it has.
    "CREATE INDEX IF NOT EXISTS keywords_table_url_id_keyword ON keywords_table(url_id, keyword);",
    "CREATE INDEX IF NOT EXISTS info_table_url_id ON info_table(url_id);",
    // With the model or the caption beside the url_id, a camera or caption term (a LIKE, which
    // no range of the text can answer) reads the index from end to end, photo by photo in
    // url_id order, so that its rows need no sort to be grouped by photo, instead of every row
    // of the table through a seek from an index on url_id alone.
    "CREATE INDEX IF NOT EXISTS exif_table_url_id_model ON exif_table(url_id, model);",
    "CREATE INDEX IF NOT EXISTS gps_table_url_id ON gps_table(url_id);",
    "CREATE INDEX IF NOT EXISTS iptc_contact_table_url_id ON iptc_contact_table(url_id);",
    ("CREATE INDEX IF NOT EXISTS iptc_content_table_url_id_description ON "
     "iptc_content_table(url_id, description);"),
    "CREATE INDEX IF NOT EXISTS iptc_image_table_url_id ON iptc_image_table(url_id);",
    "CREATE INDEX IF NOT EXISTS iptc_status_table_url_id ON iptc_status_table(url_id);",
    // Rating, label and date terms: a range of one of these instead of a pass over info_table,
    // and with url_id beside the value, the list of a photo_has term without reading a row.
    // A label with a rating range, the usual pair, is one range of the third instead of every
    // row of the label read to test its rating; a label alone keeps its url_ids in order in the
    // second, with no sort for the grouping.
    "CREATE INDEX IF NOT EXISTS info_table_rating ON info_table(rating, url_id);",
    "CREATE INDEX IF NOT EXISTS info_table_coloring ON info_table(coloring, url_id);",
    "CREATE INDEX IF NOT EXISTS info_table_coloring_rating ON info_table(coloring, rating, url_id);",
    "CREATE INDEX IF NOT EXISTS info_table_created_datetime ON info_table(created_datetime, url_id);",
};

constexpr auto lookup_index_count = static_cast<std::int64_t>(std::size(lookup_index_texts));
// The lookup indexes of earlier versions that the ones with a second column do the work of;
// dropped where found, or every row written would go into both.
constexpr const char* superseded_indexes[] = {"keywords_table_url_id", "exif_table_url_id",
                                              "iptc_content_table_url_id"};

std::string lookup_index_name(const char* statement) {
    std::string name = statement + std::strlen("CREATE INDEX IF NOT EXISTS ");
    return name.substr(0, name.find(' '));
}

std::string same_name(const char* name) { return name; }

// The names as one JSON array text, bound as one value.
template <std::size_t N>
std::string name_array(const char* const (&names)[N], std::string (*name_of)(const char*)) {
    std::string out = "[";
    for (const char* n : names) out += (out.size() > 1 ? ",\"" : "\"") + name_of(n) + "\"";
    return out + "]";
}

// The order in which a path's detail rows are removed.
constexpr const char* detail_tables[] = {
    "keywords_table",     "info_table",        "gps_table",          "iptc_contact_table",
    "iptc_image_table",   "iptc_content_table", "iptc_status_table", "exif_table",
};

std::int64_t stored_time(time_value t) { return t == no_time ? 0 : t; }

bool any_filled(std::initializer_list<const std::string*> texts) {
    for (const std::string* t : texts)
        if (!t->empty()) return true;
    return false;
}

// The degree-minute-second text of an angle with nothing between the parts ("48°51'24.50\"N"),
// in the C locale: the parts as the position's text shows them (`angular_distance::to_text`), so
// that what the person reads is what the search finds.
std::string dms_keyword(const angular_distance& angle) {
    const shown_angle a = shown_parts(angle, hundredths_of_seconds);
    char seconds[64];
    auto r = std::to_chars(seconds, seconds + sizeof seconds, a.seconds, std::chars_format::fixed,
                           a.whole_seconds ? 0 : 2);
    std::string text = std::to_string(a.degrees) + "\xC2\xB0" + std::to_string(a.minutes) + "'" +
                       std::string(seconds, r.ptr) + "\"" + hemisphere_letter(angle.hemisphere());
    return text;
}

}  // namespace

std::string two_decimals(double value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return "0.00";
    return std::string(buffer, r.ptr);
}

search_digest make_search_digest(const std::string& path, time_value now) {
    search_digest d;
    string_list& k = d.keyword_list;
    std::string stem, extension;
    path_stem(path, stem);
    path_extension(path, extension);
    k.push_back(stem);
    k.push_back(extension);

    meta::tag_list tags;
    meta::read_tags(path, tags);
    if (tags.empty()) {
        meta::raw_metadata_hooks raw = meta::current_raw_metadata_hooks();
        if (raw.is_raw_file && raw.read_raw_metadata && raw.is_raw_file(path))
            raw.read_raw_metadata(path, tags);
    }

    // Created: capture time, else the file's creation time, else now. Modified: the file's
    // modification time, else now. A capture tag whose text does not read leaves -1.
    d.created = now;
    d.modified = now;
    time_value taken = no_time;
    bool has_taken = meta::read_date_taken(tags, taken);
    if (has_taken) d.created = taken;
    time_value creation = no_time, modification = no_time, access = no_time;
    std::int64_t size = 0;
    if (get_file_info(path, creation, modification, access, size)) {
        if (!has_taken && creation != no_time) d.created = creation;
        d.modified = modification;
    }

    meta::read_label_and_rating(tags, d.coloring, d.rating);
    k.push_back(meta::label_name(d.coloring));
    if (d.created != no_time) {
        k.push_back(month_name(d.created));
        k.push_back(weekday_name(d.created));
        k.push_back(format_time_as("%d/%m/%Y", d.created));
        // The clock time as the C locale's "%X" writes it, whatever locale the desktop set.
        k.push_back(format_time_as("%H:%M:%S", d.created));
    }

    latitude lat;
    longitude lon;
    float altitude = 0;
    meta::read_latitude(tags, lat);
    meta::read_longitude(tags, lon);
    if (!meta::read_altitude(tags, altitude)) altitude = 0;
    if (!(lat.value() == 0 && lon.value() == 0)) {
        d.has_gps = true;
        d.latitude = two_decimals(lat.value());
        d.longitude = two_decimals(lon.value());
        d.altitude = two_decimals(altitude);
        k.push_back(dms_keyword(lat));
        k.push_back(dms_keyword(lon));
    }

    std::string make;
    meta::get_camera_settings(tags, make, d.model, d.iso, d.focal_length, d.aperture,
                              d.exposure_time);
    if (any_filled({&d.model, &d.focal_length, &d.aperture, &d.exposure_time, &d.iso})) {
        d.has_exif = true;
        for (const std::string* t :
             {&make, &d.model, &d.focal_length, &d.aperture, &d.exposure_time, &d.iso})
            k.push_back(*t);
    }

    meta::get_iptc_contact_fields(tags, d.creator, d.job_title, d.address, d.contact_city,
                                  d.contact_state, d.postal_code, d.contact_country, d.phone,
                                  d.email, d.website);
    if (any_filled({&d.creator, &d.job_title, &d.address, &d.contact_city, &d.contact_state,
                    &d.postal_code, &d.contact_country, &d.phone, &d.email, &d.website})) {
        d.has_contact = true;
        for (const std::string* t :
             {&d.creator, &d.job_title, &d.address, &d.contact_city, &d.contact_country})
            k.push_back(*t);
    }

    std::string date_text;
    meta::get_iptc_image_fields(tags, date_text, d.intellectual_genre, d.scene, d.location,
                                d.image_city, d.image_state, d.image_country, d.iso_country_code);
    if (any_filled({&date_text, &d.intellectual_genre, &d.scene, &d.location, &d.image_city,
                    &d.image_state, &d.image_country, &d.iso_country_code})) {
        d.has_image = true;
        d.date_created = date_text.empty() ? now : parse_time(date_text, meta::exif_date_layout);
        for (const std::string* t : {&d.intellectual_genre, &d.scene, &d.location, &d.image_city,
                                     &d.image_state, &d.image_country})
            k.push_back(*t);
    }

    meta::get_iptc_content_fields(tags, d.headline, d.description, d.keywords, d.subject_code,
                                  d.description_writer);
    if (any_filled({&d.headline, &d.description, &d.keywords, &d.subject_code,
                    &d.description_writer})) {
        d.has_content = true;
        append_string_list(split(d.keywords, ", "), k);
        k.push_back(d.headline);
        k.push_back(d.description);
        k.push_back(d.description_writer);
    }

    meta::get_iptc_status_fields(tags, d.title, d.job_id, d.instructions, d.provider, d.source,
                                 d.copyright_notice, d.rights_usage_terms);
    if (any_filled({&d.title, &d.job_id, &d.instructions, &d.provider, &d.source,
                    &d.copyright_notice, &d.rights_usage_terms})) {
        d.has_status = true;
        for (const std::string* t : {&d.title, &d.job_id, &d.instructions, &d.provider, &d.source,
                                     &d.copyright_notice, &d.rights_usage_terms})
            k.push_back(*t);
    }
    return d;
}

db_search::db_search() = default;

db_search::~db_search() { close(); }

void db_search::finalize_statements() {
    for (auto& [text, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    seen_once_.clear();
}

void db_search::close() {
    end_batch();
    deferring_keywords_ = false;
    has_pending_table_ = false;
    has_info_repeats_table_ = false;
    has_keyword_firsts_ = false;
    has_url_index_ = false;
    has_url_schema_ = false;
    has_keyword_texts_ = false;
    has_row_trigrams_ = false;
    has_keyword_trigrams_ = false;
    has_chunk_tables_ = false;
    chunk_pending_ = false;
    pending_urls_.clear();
    finalize_statements();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

namespace {

bool identify(const std::string& path, file_identity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = identity_of(st);
    return true;
}

struct search_reader_state {
    std::mutex lock;
    db_search db;
    std::string path;
    file_identity identity;  // the file when last looked at: which one, and its length

    // Whether the connection still reads the file now at `path` as it was. A file cut short
    // behind SQLite's back (truncated, or copied over in place) keeps its name and inode, and
    // SQLite notices only what other connections write: it would go on answering from the
    // pages in its cache. Opened again, the damage shows. The program never makes the file
    // shorter (it never vacuums), so a shorter file costs at most one opening.
    bool still_there() {
        file_identity now;
        if (!identify(path, now) || !same_file(now, identity) || now.size < identity.size) return false;
        identity = now;
        return true;
    }
};

search_reader_state& search_reader() {
    static search_reader_state state;
    return state;
}

}  // namespace

// With the urls in a cache of their own, the rest needs less: the ranges of the terms' indexes
// that searches read again, while a camera or caption term's passes outgrow any size.
std::int64_t search_reader_cache_kib = 32 * 1024;
std::int64_t search_reader_mmap_kib = 0;
std::int64_t search_reader_url_cache_kib = 64 * 1024;

bool use_search_reader(const std::function<void(db_search&)>& use) {
    const std::string path = search_index_path;
    if (path.empty()) return false;
    search_reader_state& r = search_reader();
    std::lock_guard hold(r.lock);
    // SQLite itself checkpoints and deletes its files beside the index only while the file still
    // has its name, so closing one that was moved aside leaves the new file's files alone.
    if (r.db.is_open() && (r.path != path || !r.still_there())) r.db.close();
    if (!r.db.is_open()) {
        if (path == default_search_index_path()) {
            std::string folder, name;
            if (split_path(path, folder, name)) create_folder_path(folder);
        }
        r.db.page_cache_kib = search_reader_cache_kib;
        r.db.mmap_kib = search_reader_mmap_kib;
        r.db.url_cache_kib = search_reader_url_cache_kib;
        if (!r.db.open(path)) return false;
        r.path = path;
        if (!identify(path, r.identity)) {
            r.db.close();
            return false;
        }
    }
    r.db.clear_failure();
    use(r.db);
    // A damaged or vanished file fails its statements; the next search opens the path afresh.
    if (r.db.result_code() != 0) r.db.close();
    return true;
}

void close_search_reader() {
    search_reader_state& r = search_reader();
    std::lock_guard hold(r.lock);
    r.db.close();
}

void db_search::report_failure(const std::string& message, int code, const std::string& sql) {
    if (show_statement_on_failure_ && !sql.empty()) std::fprintf(stderr, "SQL:%s\n", sql.c_str());
    error_text_ = message;
    result_code_ = code;
    if (print_failures) std::fprintf(stderr, "SQL error: %s\n", message.c_str());
}

bool db_search::open(const std::string& path) {
    close();
    const bool existed = file_exists(path);
    db_ = open_database(path, busy_timeout_ms, error_text_, result_code_, print_failures);
    if (!db_) return false;
    if (busy_wait)
        sqlite3_busy_handler(
            db_, [](void* self, int asked) { return static_cast<db_search*>(self)->busy_wait(asked) ? 1 : 0; }, this);
    // Reading the schema first tells a database from any other file before anything is
    // written, and lets an index that has everything open without taking the write lock.
    std::int64_t tables = -1, indexes = -1, superseded = -1;
    if (!count_schema(tables, indexes, superseded)) {
        if (print_failures) std::fprintf(stderr, "Can't open database: %s\n", error_text_.c_str());
        close();
        return false;
    }
    if (write_ahead_log) {
        // Both are settings of the connection (WAL is remembered by the file); a file that
        // refuses them (read-only media) keeps its rollback journal and works the same.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    if (page_cache_kib > 0) execute("PRAGMA cache_size=-" + std::to_string(page_cache_kib) + ";");
    if (mmap_kib > 0) execute("PRAGMA mmap_size=" + std::to_string(mmap_kib * 1024) + ";");
    // The pages a statement changes are saved in a journal of the connection before they
    // change, and the keywords of a write wait in a temporary table: in temporary files, that
    // was most of the file writes of an indexing run. Kept in memory, they are freed at the
    // commit; the sorts of large queries still spill to files when they outgrow the page cache.
    execute("PRAGMA temp_store=MEMORY;");
    // A new file, or one that holds no table at all (an empty file left by a failed copy or made
    // by `touch`), gets the nine tables; the lookup indexes are added where missing. All in one
    // transaction, looked at again under its lock in case another connection was first.
    bool schema_ok = true;
    const auto indexes_missing = [&] {
        return lookup_indexes && (indexes < lookup_index_count || superseded != 0);
    };
    if (tables == 0 || indexes_missing()) {
        const bool began = begin_write();
        if (began) count_schema(tables, indexes, superseded);
        if (tables == 0)
            for (const char* statement : schema) schema_ok = execute(statement) && schema_ok;
        if (indexes_missing()) {
            for (const char* statement : lookup_index_texts) execute(statement);
            for (const char* name : superseded_indexes)
                execute(std::string("DROP INDEX IF EXISTS ") + name + ";");
        }
        if (began && !execute("COMMIT;")) rollback_write();
        failed_in_write_ = false;
    }
    if (!existed && !schema_ok) {
        close();
        return false;
    }
    has_keyword_texts_ = keyword_trigrams && ensure_keyword_texts();
    has_row_trigrams_ = keyword_trigrams && has_schema_object("keywords_trigrams");
    has_keyword_trigrams_ = keyword_texts_complete();
    // Its triggers look a photo's rows up through the keyword index by url_id.
    has_keyword_firsts_ = keyword_firsts && lookup_indexes && ensure_keyword_firsts();
    // Its trigger looks a photo's rows up through info_table's url_id index.
    has_info_repeats_table_ = lookup_indexes && ensure_info_repeats_table();
    // Named in the searches' statements only where it is there (a file that refused the write
    // of the lookup indexes lacks it).
    std::string url_index;
    execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
            "'urls_table_url_id_url';",
            {}, [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) url_index = texts[0];
            });
    has_url_index_ = url_index == "1";
    // Its urls only: urls_table's rows are never changed or deleted, so a statement that reads
    // them there (where its read may begin a moment after the main schema's) finds every url
    // the main schema's rows name. Without it, the urls come through the main schema.
    if (url_cache_kib > 0 && has_url_index_ && path != ":memory:" && file_exists(path) &&
        execute("ATTACH DATABASE ? AS urls_db;", {path})) {
        has_url_schema_ = true;
        execute("PRAGMA urls_db.cache_size=-" + std::to_string(url_cache_kib) + ";");
    }
    return true;
}

bool db_search::ensure_info_repeats_table() {
    // One row at most, written when a second info_table row of a photo appears, whoever writes
    // it (the trigger is part of the file); the rows already there are looked at once here.
    static const char* const statements[] = {
        "CREATE TABLE info_table_repeats (url_id);",
        "CREATE TRIGGER info_table_repeats_insert AFTER INSERT ON info_table "
        "WHEN NOT EXISTS (SELECT 1 FROM info_table_repeats) AND EXISTS (SELECT 1 FROM info_table "
        "WHERE url_id = new.url_id AND info_id <> new.info_id) BEGIN "
        "INSERT INTO info_table_repeats (url_id) VALUES (new.url_id); END;",
        "CREATE TRIGGER info_table_repeats_update AFTER UPDATE OF url_id ON info_table "
        "WHEN NOT EXISTS (SELECT 1 FROM info_table_repeats) AND EXISTS (SELECT 1 FROM info_table "
        "WHERE url_id = new.url_id AND info_id <> new.info_id) BEGIN "
        "INSERT INTO info_table_repeats (url_id) VALUES (new.url_id); END;",
        ("INSERT INTO info_table_repeats (url_id) SELECT url_id FROM info_table WHERE url_id IS "
         "NOT NULL GROUP BY url_id HAVING COUNT(*) > 1 LIMIT 1;"),
    };
    return make_once("info_table_repeats", statements, std::size(statements));
}

namespace {

// Each photo's smallest keyword, for the photos with a keyword row (NULL when none of its rows
// has a keyword): what a search ordered by the keywords of photos it does not find by a word
// reads, and a row there is what tells a photo has a keyword row. Only integer url_ids: no other
// names a url. The triggers keep it right within the writer's own transaction, whoever writes: a
// row added can only lower the smallest; a row taken away that held it has the photo's rows
// looked at again (one seek of the (url_id, keyword) index). A change is the one, then the other.
constexpr const char* keyword_first_statements[] = {
    "CREATE TABLE keyword_firsts (url_id INTEGER PRIMARY KEY, keyword TEXT);",
    // The photos from next_url_id on are not done yet; `done` once all are.
    "CREATE TABLE keyword_firsts_state (next_url_id, done);",
    "INSERT INTO keyword_firsts_state SELECT -9223372036854775807 - 1, NOT EXISTS (SELECT 1 FROM "
    "keywords_table);",
    "CREATE TRIGGER keyword_firsts_insert AFTER INSERT ON keywords_table WHEN typeof(new.url_id) = "
    "'integer' BEGIN INSERT INTO keyword_firsts (url_id, keyword) VALUES (new.url_id, new.keyword) "
    "ON CONFLICT (url_id) DO UPDATE SET keyword = excluded.keyword WHERE keyword_firsts.keyword IS "
    "NULL OR excluded.keyword < keyword_firsts.keyword; END;",
    "CREATE TRIGGER keyword_firsts_delete AFTER DELETE ON keywords_table WHEN typeof(old.url_id) = "
    "'integer' BEGIN DELETE FROM keyword_firsts WHERE url_id = old.url_id AND NOT EXISTS (SELECT 1 "
    "FROM keywords_table WHERE url_id = old.url_id); UPDATE keyword_firsts SET keyword = (SELECT "
    "MIN(keyword) FROM keywords_table WHERE url_id = old.url_id) WHERE url_id = old.url_id AND "
    "keyword IS old.keyword; END;",
    "CREATE TRIGGER keyword_firsts_update_old AFTER UPDATE OF keyword, url_id ON keywords_table "
    "WHEN typeof(old.url_id) = 'integer' BEGIN DELETE FROM keyword_firsts WHERE url_id = old.url_id "
    "AND NOT EXISTS (SELECT 1 FROM keywords_table WHERE url_id = old.url_id); UPDATE keyword_firsts "
    "SET keyword = (SELECT MIN(keyword) FROM keywords_table WHERE url_id = old.url_id) WHERE url_id "
    "= old.url_id AND keyword IS old.keyword; END;",
    "CREATE TRIGGER keyword_firsts_update_new AFTER UPDATE OF keyword, url_id ON keywords_table "
    "WHEN typeof(new.url_id) = 'integer' BEGIN INSERT INTO keyword_firsts (url_id, keyword) VALUES "
    "(new.url_id, new.keyword) ON CONFLICT (url_id) DO UPDATE SET keyword = excluded.keyword WHERE "
    "keyword_firsts.keyword IS NULL OR excluded.keyword < keyword_firsts.keyword; END;",
};

}  // namespace

bool db_search::ensure_keyword_firsts() {
    return make_once("keyword_firsts_state", keyword_first_statements, std::size(keyword_first_statements));
}

bool db_search::keyword_firsts_complete() {
    if (!has_keyword_firsts_) return false;
    std::string done;
    execute("SELECT done FROM keyword_firsts_state;", {}, [&](int c, const char* const* texts) {
        if (c > 0 && texts[0]) done = texts[0];
    });
    return done == "1";
}

bool db_search::build_keyword_firsts_step() {
    if (!has_keyword_firsts_ || !db_ || !sqlite3_get_autocommit(db_) || keyword_firsts_complete()) return false;
    last_step_locked_ms_ = 0;
    const auto locked = std::chrono::steady_clock::now();
    if (!begin_write()) return false;
    // Looked at again under the lock: another connection may have gone on meanwhile. Each
    // photo's rows as they are now, under the lock: the triggers keep them right from here.
    bool more = false;
    if (keyword_firsts_complete()) {
        rollback_write();
        return false;
    }
    const std::int64_t photos = std::max(1, keyword_firsts_per_step);
    std::int64_t count = 0;
    std::int64_t last = 0;
    execute("INSERT OR REPLACE INTO keyword_firsts (url_id, keyword) SELECT k.url_id, MIN(k.keyword) FROM "
            "keywords_table AS k WHERE k.url_id >= (SELECT next_url_id FROM keyword_firsts_state) AND "
            "k.url_id <= 9223372036854775807 GROUP BY k.url_id HAVING typeof(k.url_id) = 'integer' "
            "ORDER BY k.url_id LIMIT ? RETURNING url_id;",
            {photos}, [&](int c, const char* const* texts) {
                if (c < 1 || !texts[0]) return;
                ++count;
                last = std::max(last, static_cast<std::int64_t>(std::strtoll(texts[0], nullptr, 10)));
            });
    // A stretch shorter than asked for reached the last photo.
    more = count == photos && last < std::numeric_limits<std::int64_t>::max();
    if (more)
        execute("UPDATE keyword_firsts_state SET next_url_id = ?;", {last + 1});
    else
        execute("UPDATE keyword_firsts_state SET done = 1;");
    const bool written = commit_write();
    last_step_locked_ms_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - locked).count();
    return written && more;
}

bool db_search::one_info_row_per_photo() {
    if (!has_info_repeats_table_) return false;
    std::string n;
    execute("SELECT EXISTS (SELECT 1 FROM info_table_repeats);", {},
            [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) n = texts[0];
            });
    return n == "0";
}

// Makes a table with its triggers once per file. Read first: an index that has it (every open but
// the first) takes no write lock, so opening never waits for another connection's writing. Looked
// for again under the write lock, so that two connections opening a new file do not both make it.
bool db_search::make_once(const char* table, const char* const* statements, std::size_t count) {
    auto present = [&] {
        std::string n;
        execute("SELECT COUNT(*) FROM sqlite_master WHERE name = ?;", {sql_value(std::string(table))},
                [&](int c, const char* const* texts) {
                    if (c > 0 && texts[0]) n = texts[0];
                });
        return n;
    };
    const std::string before = present();
    if (before != "0") return before == "1";
    if (!begin_write()) return false;
    const std::string now = present();
    if (now != "0") {
        rollback_write();
        return now == "1";
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!execute(statements[i])) break;
    return commit_write();
}

namespace {

// The keyword texts: each distinct keyword once, with a trigram full-text table of those texts,
// and keyword_rows, the keyword rows by their text (keyword_id beside, so that a row is one
// entry). A word term applies its LIKE to the few distinct texts the trigrams name and reads
// the rows of each matching text as one range of keyword_rows: a full-text table over the rows
// themselves names tens of thousands of rows scattered over the whole table at a million
// photos, each a random read to apply the LIKE. keyword_rows holds the rows with a keyword and
// a url_id; texts whose rows are all gone stay and match no row. The triggers keep all of it
// within the writer's own transaction, whoever writes.
constexpr const char* keyword_text_statements[] = {
    "CREATE TABLE keyword_texts (text_id INTEGER PRIMARY KEY, keyword TEXT UNIQUE);",
    "CREATE VIRTUAL TABLE keyword_texts_trigrams USING fts5(keyword, content='keyword_texts', "
    "content_rowid='text_id', tokenize='trigram', detail='none');",
    // Fewer, larger merges of the per-commit segments: writing stays cheaper.
    "INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams, rank) VALUES ('automerge', 16);",
    "CREATE TABLE keyword_rows (keyword TEXT NOT NULL, url_id INTEGER NOT NULL, keyword_id INTEGER "
    "NOT NULL, PRIMARY KEY (keyword, url_id, keyword_id)) WITHOUT ROWID;",
    // How far the texts of the rows written before the tables came are: the rows up to last_id
    // are given their texts in keyword_id order (next_id the first not done), then their
    // keyword_rows in keyword_rows' order (low, low_url_id, low_keyword_id: the last row done);
    // `done` once all are.
    // `loose` once a row with a keyword has no url_id: the lists of url_ids a term makes from
    // keyword_rows would lack its NULL, which an exclusion must keep.
    "CREATE TABLE keyword_texts_state (last_id, next_id, low, low_url_id, low_keyword_id, done, "
    "loose);",
    // Each bound in a query of its own: one seek at either end of the table, where the two in
    // one query read every row.
    "INSERT INTO keyword_texts_state SELECT last, (SELECT MIN(keyword_id) FROM keywords_table), NULL, "
    "NULL, NULL, last IS NULL, 0 FROM (SELECT MAX(keyword_id) AS last FROM keywords_table);",
    "CREATE TRIGGER keyword_texts_insert AFTER INSERT ON keywords_table WHEN new.keyword IS NOT "
    "NULL BEGIN INSERT OR IGNORE INTO keyword_texts (keyword) VALUES (new.keyword); "
    "INSERT OR IGNORE INTO keyword_rows (keyword, url_id, keyword_id) SELECT new.keyword, "
    "new.url_id, new.keyword_id WHERE new.url_id IS NOT NULL; END;",
    "CREATE TRIGGER keyword_texts_loose_insert AFTER INSERT ON keywords_table WHEN new.keyword IS "
    "NOT NULL AND new.url_id IS NULL BEGIN UPDATE keyword_texts_state SET loose = 1; END;",
    "CREATE TRIGGER keyword_texts_loose_update AFTER UPDATE ON keywords_table WHEN new.keyword IS "
    "NOT NULL AND new.url_id IS NULL BEGIN UPDATE keyword_texts_state SET loose = 1; END;",
    "CREATE TRIGGER keyword_texts_delete AFTER DELETE ON keywords_table WHEN old.keyword IS NOT "
    "NULL AND old.url_id IS NOT NULL BEGIN DELETE FROM keyword_rows WHERE keyword = old.keyword "
    "AND url_id = old.url_id AND keyword_id = old.keyword_id; END;",
    "CREATE TRIGGER keyword_texts_update AFTER UPDATE ON keywords_table BEGIN "
    "DELETE FROM keyword_rows WHERE keyword = old.keyword AND url_id = old.url_id AND keyword_id = "
    "old.keyword_id; "
    "INSERT OR IGNORE INTO keyword_texts (keyword) SELECT new.keyword WHERE new.keyword IS NOT NULL; "
    "INSERT OR IGNORE INTO keyword_rows (keyword, url_id, keyword_id) SELECT new.keyword, "
    "new.url_id, new.keyword_id WHERE new.keyword IS NOT NULL AND new.url_id IS NOT NULL; END;",
    "CREATE TRIGGER keyword_texts_trigrams_insert AFTER INSERT ON keyword_texts BEGIN "
    "INSERT INTO keyword_texts_trigrams(rowid, keyword) VALUES (new.text_id, new.keyword); END;",
    "CREATE TRIGGER keyword_texts_trigrams_delete AFTER DELETE ON keyword_texts BEGIN "
    "INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams, rowid, keyword) "
    "VALUES ('delete', old.text_id, old.keyword); END;",
    "CREATE TRIGGER keyword_texts_trigrams_update AFTER UPDATE ON keyword_texts BEGIN "
    "INSERT INTO keyword_texts_trigrams(keyword_texts_trigrams, rowid, keyword) "
    "VALUES ('delete', old.text_id, old.keyword); "
    "INSERT INTO keyword_texts_trigrams(rowid, keyword) VALUES (new.text_id, new.keyword); END;",
};

// While the rows written before are being given their keyword_rows: the keyword_ids of the rows
// deleted or changed since the tables came. A range is read without the write lock and written
// under it later; a row named here may have changed in between, and the triggers have already
// written what it holds now.
constexpr const char* changed_row_statements[] = {
    "CREATE TABLE keyword_rows_changed (keyword_id INTEGER PRIMARY KEY);",
    "CREATE TRIGGER keyword_rows_changed_delete AFTER DELETE ON keywords_table BEGIN "
    "INSERT OR IGNORE INTO keyword_rows_changed (keyword_id) VALUES (old.keyword_id); END;",
    "CREATE TRIGGER keyword_rows_changed_update AFTER UPDATE ON keywords_table BEGIN "
    "INSERT OR IGNORE INTO keyword_rows_changed (keyword_id) VALUES (old.keyword_id); "
    "INSERT OR IGNORE INTO keyword_rows_changed (keyword_id) VALUES (new.keyword_id); END;",
};

constexpr const char* changed_row_drops[] = {
    "DROP TRIGGER IF EXISTS keyword_rows_changed_delete;",
    "DROP TRIGGER IF EXISTS keyword_rows_changed_update;",
    "DROP TABLE IF EXISTS keyword_rows_changed;",
};

// The earlier versions' trigram table over the keyword rows themselves, which word terms use
// until the keyword texts are complete; then dropped, or its triggers would go on writing every
// keyword into it. An earlier version that opens the file makes it again.
constexpr const char* row_trigram_drops[] = {
    "DROP TRIGGER IF EXISTS keywords_trigrams_insert;",
    "DROP TRIGGER IF EXISTS keywords_trigrams_delete;",
    "DROP TRIGGER IF EXISTS keywords_trigrams_update;",
    "DROP TABLE IF EXISTS keywords_trigrams;",
};

}  // namespace

bool db_search::has_schema_object(const char* name) {
    std::string n;
    execute("SELECT COUNT(*) FROM sqlite_master WHERE name = ?;", {sql_value(std::string(name))},
            [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) n = texts[0];
            });
    return n == "1";
}

bool db_search::ensure_keyword_texts() {
    // Quick whatever the file's size: the tables come empty and are filled later, a step at a
    // time (`build_keyword_texts_step`); until then word terms search as before.
    if (has_schema_object("keyword_texts_state")) return true;
    if (!begin_write()) return false;
    if (has_schema_object("keyword_texts_state")) {
        rollback_write();
        return true;
    }
    for (const char* statement : keyword_text_statements)
        if (!execute(statement)) break;
    std::string done;
    execute("SELECT done FROM keyword_texts_state;", {}, [&](int c, const char* const* texts) {
        if (c > 0 && texts[0]) done = texts[0];
    });
    if (done == "0")
        for (const char* statement : changed_row_statements)
            if (!execute(statement)) break;
    return commit_write();
}

bool db_search::keyword_texts_complete() {
    if (!has_keyword_texts_) return false;
    std::string usable;
    execute("SELECT done AND NOT loose FROM keyword_texts_state;", {},
            [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) usable = texts[0];
            });
    return usable == "1";
}

bool db_search::build_keyword_texts_step() {
    if (!has_keyword_texts_ || !db_ || !sqlite3_get_autocommit(db_)) return false;
    std::string last_id, next_id, done;
    if (!execute("SELECT last_id, next_id, done FROM keyword_texts_state;", {},
                 [&](int c, const char* const* texts) {
                     if (c < 3) return;
                     last_id = texts[0] ? texts[0] : "";
                     next_id = texts[1] ? texts[1] : "";
                     done = texts[2] ? texts[2] : "";
                 }))
        return false;
    last_step_locked_ms_ = 0;
    // The time the write lock is held, for the benchmarks.
    std::chrono::steady_clock::time_point locked;
    const auto begin_locked = [&] {
        locked = std::chrono::steady_clock::now();
        return begin_write();
    };
    const auto commit_locked = [&] {
        const bool committed = commit_write();
        last_step_locked_ms_ =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - locked).count();
        return committed;
    };
    if (done == "1") {
        // Left to the end: until then word terms use it.
        if (!has_schema_object("keywords_trigrams")) return false;
        // Its pages hold nothing keywords_table does not: they are freed without being
        // overwritten first, which at a million photos held the write lock for many seconds.
        std::string secure;
        execute("PRAGMA secure_delete;", {}, [&](int c, const char* const* texts) {
            if (c > 0 && texts[0]) secure = texts[0];
        });
        execute("PRAGMA secure_delete=FAST;");
        bool dropped = begin_locked();
        if (dropped) {
            for (const char* statement : row_trigram_drops)
                if (!execute(statement)) break;
            dropped = commit_locked();
        }
        if (secure == "0" || secure == "1") execute("PRAGMA secure_delete=" + secure + ";");
        if (dropped) has_row_trigrams_ = false;
        return dropped;
    }
    if (!last_id.empty() && !next_id.empty() && std::atoll(next_id.c_str()) <= std::atoll(last_id.c_str())) {
        // The texts, a stretch of rows by keyword_id at a time under the write lock: texts stay
        // once written, so nothing that changes later can make one wrong.
        if (!begin_locked()) return false;
        const sql_value rows = std::int64_t{keyword_texts_rows_per_step};
        execute("INSERT OR IGNORE INTO keyword_texts (keyword) SELECT k.keyword FROM keywords_table "
                "AS k, keyword_texts_state AS s WHERE k.keyword_id >= s.next_id AND k.keyword_id < "
                "s.next_id + ? AND k.keyword IS NOT NULL;",
                {rows});
        execute("UPDATE keyword_texts_state SET loose = loose OR EXISTS (SELECT 1 FROM keywords_table "
                "AS k WHERE k.keyword_id >= keyword_texts_state.next_id AND k.keyword_id < "
                "keyword_texts_state.next_id + ? AND k.keyword IS NOT NULL AND k.url_id IS NULL), "
                "next_id = next_id + ?;",
                {rows, rows});
        return commit_locked();
    }
    // keyword_rows, a range of rows at a time in its order, so that each range goes at the end
    // of the table's tree: the next rows after the last one done. A range is gathered in a read
    // transaction (a pass over keywords_table, which has no order by text, keeping the first
    // rows only) while other connections write; only copying it in holds the write lock, a
    // stretch of it per step. Every stretch leaves out the rows changed since the tables came,
    // whenever it is written; a range not finished when the connection closes is gathered
    // again (the rows already in are kept once).
    if (!has_chunk_tables_) {
        has_chunk_tables_ =
            execute("CREATE TEMP TABLE IF NOT EXISTS keyword_rows_range (low, low_url_id, low_keyword_id);") &&
            execute("CREATE TEMP TABLE IF NOT EXISTS keyword_rows_chunk (keyword, url_id, keyword_id);");
        if (!has_chunk_tables_) return false;
    }
    const std::int64_t range_rows = std::max(1, keyword_rows_per_range);
    if (!chunk_pending_) {
        bool gathered = execute("BEGIN;");
        gathered = gathered && execute("DELETE FROM temp.keyword_rows_range;") &&
                   execute("DELETE FROM temp.keyword_rows_chunk;") &&
                   execute("INSERT INTO temp.keyword_rows_range (low, low_url_id, low_keyword_id) SELECT "
                           "low, low_url_id, low_keyword_id FROM keyword_texts_state;") &&
                   execute("INSERT INTO temp.keyword_rows_chunk (keyword, url_id, keyword_id) SELECT "
                           "k.keyword, k.url_id, k.keyword_id FROM keywords_table AS k, "
                           "temp.keyword_rows_range AS r WHERE k.keyword IS NOT NULL AND k.url_id IS NOT "
                           "NULL AND (r.low IS NULL OR (k.keyword, k.url_id, k.keyword_id) > (r.low, "
                           "r.low_url_id, r.low_keyword_id)) ORDER BY 1, 2, 3 LIMIT ?;",
                           {range_rows});
        std::string last;
        gathered = gathered && execute("SELECT COALESCE(MAX(rowid), 0) FROM temp.keyword_rows_chunk;", {},
                                       [&](int c, const char* const* texts) {
                                           if (c > 0 && texts[0]) last = texts[0];
                                       });
        if (!sqlite3_get_autocommit(db_)) execute(gathered ? "COMMIT;" : "ROLLBACK;");
        failed_in_write_ = false;
        if (!gathered) return false;
        // Emptied, the table numbers its rows from 1 again.
        chunk_next_ = 1;
        chunk_last_ = std::atoll(last.c_str());
        chunk_pending_ = true;
        if (after_gathering) after_gathering();
    }
    if (!begin_locked()) return false;
    // Another connection may have done this range meanwhile.
    std::string same;
    execute("SELECT s.low IS r.low AND s.low_url_id IS r.low_url_id AND s.low_keyword_id IS "
            "r.low_keyword_id AND NOT s.done FROM keyword_texts_state AS s, temp.keyword_rows_range AS r;",
            {}, [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) same = texts[0];
            });
    if (same != "1") {
        rollback_write();
        chunk_pending_ = false;
        return true;
    }
    const std::int64_t to = chunk_next_ + std::max(1, keyword_texts_rows_per_step);
    execute("INSERT OR IGNORE INTO keyword_rows (keyword, url_id, keyword_id) SELECT c.keyword, "
            "c.url_id, c.keyword_id FROM temp.keyword_rows_chunk AS c WHERE c.rowid >= ? AND c.rowid < ? "
            "AND c.keyword_id NOT IN (SELECT keyword_id FROM keyword_rows_changed) ORDER BY c.rowid;",
            {chunk_next_, to});
    const bool range_done = to > chunk_last_;
    if (range_done) {
        // A range shorter than asked for reached the last row.
        if (chunk_last_ > 0)
            execute("UPDATE keyword_texts_state SET (low, low_url_id, low_keyword_id) = (SELECT keyword, "
                    "url_id, keyword_id FROM temp.keyword_rows_chunk WHERE rowid = ?);",
                    {chunk_last_});
        if (chunk_last_ < range_rows) execute("UPDATE keyword_texts_state SET done = 1;");
        std::string now_done;
        execute("SELECT done FROM keyword_texts_state;", {}, [&](int c, const char* const* texts) {
            if (c > 0 && texts[0]) now_done = texts[0];
        });
        if (now_done == "1")
            for (const char* statement : changed_row_drops)
                if (!execute(statement)) break;
    }
    const bool written = commit_locked();
    if (!written || range_done) {
        chunk_pending_ = false;
        execute("DELETE FROM temp.keyword_rows_chunk;");
    } else {
        chunk_next_ = to;
    }
    return written;
}

void db_search::build_keyword_texts(const std::function<bool()>& go_on) {
    while ((!go_on || go_on()) && (build_keyword_texts_step() || build_keyword_firsts_step())) {
        // SQLite has no queue for its write lock: a writer waiting in its busy handler polls,
        // sleeping longer each time, and steps that follow each other at once would leave it
        // almost no moment to take the lock. As long again as the step held it, so that the
        // waiting writes go on at half their pace at worst.
        const double ms = std::min(last_step_locked_ms_, 1000.0);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    }
}

bool db_search::has_statistics() {
    std::string n;
    execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1';", {},
            [&](int c, const char* const* texts) {
                if (c > 0 && texts[0]) n = texts[0];
            });
    return n == "1";
}

void db_search::refresh_statistics() {
    execute("PRAGMA analysis_limit=400;");
    execute("ANALYZE;");
}

void db_search::drop_lookup_indexes() {
    for (const char* statement : lookup_index_texts)
        execute("DROP INDEX IF EXISTS " + lookup_index_name(statement) + ";");
    has_url_index_ = false;
}

bool db_search::count_schema(std::int64_t& tables, std::int64_t& indexes, std::int64_t& superseded) {
    static const std::string current = name_array(lookup_index_texts, lookup_index_name);
    static const std::string superseded_names = name_array(superseded_indexes, same_name);
    return execute(
        "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type='table'), (SELECT COUNT(*) FROM "
        "sqlite_master WHERE type='index' AND name IN (SELECT value FROM json_each(?))), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN (SELECT value FROM "
        "json_each(?)));",
        {current, superseded_names}, [&](int n, const char* const* texts) {
            if (n > 2 && texts[0] && texts[1] && texts[2]) {
                tables = std::atoll(texts[0]);
                indexes = std::atoll(texts[1]);
                superseded = std::atoll(texts[2]);
            }
        });
}


bool db_search::open_if_configured() { return open_if_configured(search_index_path); }

bool db_search::open_if_configured(const std::string& path) {
    if (path.empty()) return false;
    if (path == default_search_index_path()) {
        std::string folder, name;
        if (split_path(path, folder, name)) create_folder_path(folder);
    }
    return open(path);
}

bool db_search::prepare(const std::string& sql, sqlite3_stmt*& statement, bool& cached) {
    statement = nullptr;
    cached = false;
    if (!db_) {
        report_failure("the search index is not open", SQLITE_MISUSE);
        return false;
    }
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
        statement = found->second;
        cached = true;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return true;
    }
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        report_failure(sqlite3_errmsg(db_), rc, sql);
        sqlite3_finalize(statement);
        statement = nullptr;
        return false;
    }
    if (!statement) return true;  // only blanks or a comment
    // Kept from their second use on: the statements that make the file's tables and its
    // additions run once per file, and had taken the places of the write path's, which were
    // then prepared again for every photo (most of a photo's write). Generated queries are
    // mostly used once too.
    const std::size_t key = std::hash<std::string>()(sql);
    if (statements_.size() < 64 && !seen_once_.insert(key).second) {
        statements_.emplace(sql, statement);
        cached = true;
    } else if (seen_once_.size() > 4096) {
        seen_once_.clear();
    }
    return true;
}

bool db_search::execute(const std::string& sql, const sql_values& values, const row_handler& row) {
    if (!row) return run_statement(sql, values, nullptr);
    std::vector<const char*> texts;
    return run_statement(sql, values, [&](sqlite3_stmt* statement) {
        const int n = sqlite3_column_count(statement);
        texts.assign(n, nullptr);
        for (int c = 0; c < n; ++c)
            texts[c] = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row(n, texts.data());
    });
}

bool db_search::first_column_texts(const std::string& sql, const sql_values& values,
                                   string_list& out) {
    // Only the first column becomes a text: a search's count column would be made a text for
    // every photo found, and dropped.
    return run_statement(sql, values, [&](sqlite3_stmt* statement) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text)
            out.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        else
            out.emplace_back();
    });
}

namespace {

// One order key of a row as read, its text or blob in a buffer shared by the rows: small, as
// there are hundreds of thousands, and fresh memory is slow to touch on this kind of machine.
struct read_key {
    union {
        std::int64_t integer = 0;
        double real;
        std::uint64_t at;
    };
    std::uint32_t size = 0;
    int type = SQLITE_NULL;
};

// The storage classes in the database's order: NULL, then numbers, then texts, then blobs.
int class_rank(int type) {
    switch (type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
    }
}

// An integer against a real, exactly: the real's integer part first (a double beyond the
// integers' range is beyond every integer), then its fraction.
int compare_integer_real(std::int64_t i, double r) {
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    const double whole = std::floor(r);
    const auto w = static_cast<std::int64_t>(whole);
    if (i != w) return i < w ? -1 : 1;
    return r > whole ? -1 : 0;
}

// As the database compares two values of columns without a collating sequence (BINARY): the
// classes in their order, numbers by value, texts and blobs byte by byte and then by length.
int compare_keys(const read_key& a, const read_key& b, const std::string& bytes) {
    const int ra = class_rank(a.type), rb = class_rank(b.type);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER)
            return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
        if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
        if (a.type == SQLITE_INTEGER) return compare_integer_real(a.integer, b.real);
        return -compare_integer_real(b.integer, a.real);
    }
    const int c = std::memcmp(bytes.data() + a.at, bytes.data() + b.at, std::min(a.size, b.size));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
}

}  // namespace

bool db_search::run_sorted(const search_sql& sql, string_list& urls) {
    const auto n = static_cast<std::size_t>(sql.sort_keys);
    // The urls go into the result as they are, moved into their places after the sort: held
    // once, not in a buffer as well.
    std::vector<std::string> found;
    std::vector<read_key> keys;
    std::string bytes;
    const bool ok = run_statement(sql.text, sql.values, [&](sqlite3_stmt* statement) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        found.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        for (std::size_t k = 0; k < n; ++k) {
            const int column = static_cast<int>(k) + 1;
            read_key key;
            key.type = sqlite3_column_type(statement, column);
            if (key.type == SQLITE_INTEGER) {
                key.integer = sqlite3_column_int64(statement, column);
            } else if (key.type == SQLITE_FLOAT) {
                key.real = sqlite3_column_double(statement, column);
            } else if (key.type != SQLITE_NULL) {
                const void* data = key.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                                           : sqlite3_column_blob(statement, column);
                key.size = static_cast<std::uint32_t>(sqlite3_column_bytes(statement, column));
                key.at = bytes.size();
                if (key.size) bytes.append(static_cast<const char*>(data), key.size);
            }
            keys.push_back(key);
        }
    });
    if (!ok) return false;
    std::vector<std::uint32_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    // Rows with equal keys (none, when the last key is the photo's own) keep the order read.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t k = 0; k < n; ++k) {
            const int c = compare_keys(keys[a * n + k], keys[b * n + k], bytes);
            if (c != 0) return c < 0;
        }
        return a < b;
    });
    urls.reserve(urls.size() + order.size());
    for (const std::uint32_t i : order) urls.push_back(std::move(found[i]));
    return true;
}

bool db_search::run_sql(const search_sql& sql, string_list& urls) {
    if (sql.text.empty()) return true;
    if (sql.sort_keys > 0) return run_sorted(sql, urls);
    if (!sql.first_row_per_photo) return first_column_texts(sql.text, sql.values, urls);
    // Both statements read one state of the file: a photo written between them would otherwise
    // have lost its url, or have kept one it no longer has.
    const bool own_read = db_ && sqlite3_get_autocommit(db_);
    if (own_read && !execute("BEGIN;")) return false;
    std::vector<std::int64_t> rows;
    bool ok = run_statement(sql.text, sql.values, [&](sqlite3_stmt* statement) {
        // Any other value names no urls_table row (its url_id is the row's integer key).
        if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER) rows.push_back(sqlite3_column_int64(statement, 0));
    });
    // Each url_id at its first row: an open-addressed table of those seen (a node per id made
    // the keeping cost as much as the statement).
    std::vector<std::int64_t> ids;
    {
        std::size_t capacity = 16;
        while (capacity < 2 * rows.size()) capacity *= 2;
        const std::size_t mask = capacity - 1;
        std::vector<std::int64_t> slots(capacity);
        std::vector<char> used(capacity, 0);
        for (const std::int64_t id : rows) {
            std::size_t at = static_cast<std::size_t>(static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull >> 20) & mask;
            while (used[at] && slots[at] != id) at = (at + 1) & mask;
            if (used[at]) continue;
            used[at] = 1;
            slots[at] = id;
            ids.push_back(id);
        }
    }
    const std::size_t before = urls.size();
    if (ok) ok = append_urls_of(ids, urls);
    if (!ok) urls.resize(before);
    // Ended without touching the failure kept above; a read transaction has nothing to lose.
    if (own_read && !sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return ok;
}

bool db_search::append_urls_of(const std::vector<std::int64_t>& ids, string_list& out) {
    if (ids.empty()) return true;
    // One statement for all of them, the ids one bound list: run once per id, a statement's
    // start and end cost as much as its seek. Each row tells its place in the list.
    std::string list = "[";
    char number[24];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) list += ',';
        list.append(number, std::to_chars(number, number + sizeof number, ids[i]).ptr);
    }
    list += ']';
    const std::string sql = std::string("SELECT j.key, u.url FROM json_each(?) AS j CROSS JOIN ") +
                            (has_url_schema_ ? "urls_db.urls_table" : "urls_table") + " AS u" +
                            (has_url_index_ ? " INDEXED BY urls_table_url_id_url" : "") + " WHERE u.url_id = j.value;";
    std::vector<std::string> urls(ids.size());
    std::vector<char> found(ids.size(), 0);
    const bool ok = run_statement(sql, {list}, [&](sqlite3_stmt* statement) {
        const std::int64_t at = sqlite3_column_int64(statement, 0);
        if (at < 0 || static_cast<std::size_t>(at) >= urls.size()) return;
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))
            urls[at].assign(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        found[at] = 1;
    });
    if (!ok) return false;
    out.reserve(out.size() + ids.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (found[i]) out.push_back(std::move(urls[i]));
    return true;
}

bool db_search::run_statement(const std::string& sql, const sql_values& values,
                              const std::function<void(sqlite3_stmt*)>& on_row) {
    sqlite3_stmt* statement = nullptr;
    bool cached = false;
    if (!prepare(sql, statement, cached)) {
        failed_in_write_ = true;
        return false;
    }
    if (!statement) return true;
    int rc = SQLITE_OK;
    for (std::size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
        const int slot = static_cast<int>(i + 1);
        if (const auto* text = std::get_if<std::string>(&values[i]))
            // The values outlive the statement's run: it is reset and its bindings cleared
            // below, before they go.
            rc = sqlite3_bind_text(statement, slot, text->data(), static_cast<int>(text->size()),
                                   SQLITE_STATIC);
        else if (const auto* number = std::get_if<std::int64_t>(&values[i]))
            rc = sqlite3_bind_int64(statement, slot, *number);
        else
            rc = sqlite3_bind_double(statement, slot, std::get<double>(values[i]));
    }
    struct deadline_state {
        std::chrono::steady_clock::time_point at;
    } deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(statement_time_limit_ms)};
    if (statement_time_limit_ms > 0)
        sqlite3_progress_handler(
            db_, 10000,
            [](void* d) -> int {
                return std::chrono::steady_clock::now() > static_cast<deadline_state*>(d)->at ? 1 : 0;
            },
            &deadline);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) break;
        if (on_row) on_row(statement);
    }
    if (statement_time_limit_ms > 0) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    const bool ok = rc == SQLITE_DONE;
    if (!ok) {
        report_failure(sqlite3_errmsg(db_), rc, sql);
        failed_in_write_ = true;
    } else {
        result_code_ = SQLITE_OK;
    }
    if (cached) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    } else {
        sqlite3_finalize(statement);
    }
    return ok;
}

bool db_search::begin_write() {
    failed_in_write_ = false;
    // Made outside any transaction, so that no rollback can take the table away again.
    if ((has_keyword_texts_ || has_row_trigrams_) && !has_pending_table_ && db_ &&
        sqlite3_get_autocommit(db_))
        has_pending_table_ = execute(
            "CREATE TEMP TABLE IF NOT EXISTS keywords_pending (url_id, keyword);");
    pending_urls_.clear();
    const bool began = execute("BEGIN IMMEDIATE;");
    deferring_keywords_ = began && has_pending_table_ && defer_keywords;
    return began;
}

bool db_search::write_pending_keywords() {
    if (!deferring_keywords_ || pending_urls_.empty()) return true;
    pending_urls_.clear();
    // One statement for the transaction's keywords: the trigram table then writes them as one
    // segment at the commit. The columns carry no type, so keywords_table converts the values
    // exactly as a direct insert would; rows keep their order and so their keyword_id order.
    return execute("INSERT INTO keywords_table (url_id, keyword) SELECT url_id, keyword FROM "
                   "temp.keywords_pending ORDER BY rowid;") &&
           execute("DELETE FROM temp.keywords_pending;");
}

bool db_search::commit_write() {
    if (failed_in_write_ || !write_pending_keywords()) {
        rollback_write();
        return false;
    }
    deferring_keywords_ = false;
    if (execute("COMMIT;")) return true;
    rollback_write();
    return false;
}

void db_search::rollback_write() {
    // After some failures SQLite has already ended the transaction itself; only a live one is
    // rolled back. The pending keywords go with it: they are rows of the same transaction.
    deferring_keywords_ = false;
    pending_urls_.clear();
    if (db_ && !sqlite3_get_autocommit(db_)) execute("ROLLBACK;");
    failed_in_write_ = false;
}

std::string db_search::find_url_id(const std::string& path) {
    std::string id;
    execute("SELECT url_id FROM urls_table WHERE url = ?;", {path},
            [&](int n, const char* const* texts) {
                if (n > 0 && texts[0]) id = texts[0];
            });
    return id;
}

void db_search::add_url(const std::string& path) {
    if (path.empty()) return;
    std::string folder, name, stem, extension;
    split_path(path, folder, name);
    path_stem(path, stem);
    if (path_extension(path, extension) && !extension.empty() && extension[0] == '.')
        extension.erase(0, 1);
    execute("INSERT INTO urls_table (url, path, filename, extension) VALUES (?, ?, ?, ?);",
            {path, folder, stem, extension});
}

namespace {

// Keywords per statement. The trigram table writes its pending rows to the file as a new segment
// at the start of every statement that may need rolling back alone, which each insert through
// its trigger is: one statement per keyword made one segment per keyword and most of a photo's
// write. A photo's keywords usually fit one statement; unused rows stay NULL and are skipped.
constexpr std::size_t keywords_per_statement = 64;

std::string keyword_insert_into(const char* table) {
    std::string values;
    for (std::size_t i = 0; i < keywords_per_statement; ++i) values += i ? ", (?, ?)" : "(?, ?)";
    // The rows go in in the order of the list, which is the order of their keyword_id.
    return std::string("INSERT INTO ") + table + " (url_id, keyword) SELECT column1, column2 FROM (VALUES " +
           values + ") WHERE column2 IS NOT NULL;";
}

const std::string& keyword_insert_text() {
    static const std::string text = keyword_insert_into("keywords_table");
    return text;
}

const std::string& pending_keyword_insert_text() {
    static const std::string text = keyword_insert_into("temp.keywords_pending");
    return text;
}

}  // namespace

void db_search::add_keywords(const std::string& url_id, const string_list& keywords) {
    if (url_id.empty()) return;
    sql_values values;
    const bool deferred = deferring_keywords_;
    if (deferred) pending_urls_.insert(url_id);
    auto flush = [&] {
        if (values.empty()) return;
        // The parameters left unbound are NULL.
        execute(deferred ? pending_keyword_insert_text() : keyword_insert_text(), values);
        values.clear();
    };
    for (const std::string& keyword : keywords) {
        if (keyword.empty()) continue;
        values.emplace_back(url_id);
        values.emplace_back(keyword);
        if (values.size() == 2 * keywords_per_statement) flush();
    }
    flush();
}

void db_search::add_info(const std::string& url_id, time_value created, time_value modified,
                         int rating, int coloring) {
    if (url_id.empty()) return;
    execute("INSERT INTO info_table (url_id, created_datetime, modified_datetime, rating, "
            "coloring) VALUES (?, ?, ?, ?, ?);",
            {url_id, stored_time(created), stored_time(modified), std::int64_t{rating},
             std::int64_t{coloring}});
}

void db_search::add_exif(const std::string& url_id, const std::string& model,
                         const std::string& focal_length, const std::string& aperture,
                         const std::string& exposure_time, const std::string& iso) {
    if (url_id.empty()) return;
    execute("INSERT INTO exif_table (url_id, model, focal_length, aperture, exposure_time, iso) "
            "VALUES (?, ?, ?, ?, ?, ?);",
            {url_id, model, focal_length, aperture, exposure_time, iso});
}

void db_search::add_gps(const std::string& url_id, const std::string& latitude,
                        const std::string& longitude, const std::string& altitude) {
    if (url_id.empty()) return;
    execute("INSERT INTO gps_table (url_id, latitude, longitude, altitude) VALUES (?, ?, ?, ?);",
            {url_id, latitude, longitude, altitude});
}

namespace {

sql_values id_and_texts(const std::string& url_id, const string_list& texts, std::size_t count) {
    sql_values values{url_id};
    for (std::size_t i = 0; i < count; ++i) values.emplace_back(i < texts.size() ? texts[i] : "");
    return values;
}

}  // namespace

void db_search::add_iptc_contact(const std::string& url_id, const string_list& fields) {
    if (url_id.empty()) return;
    execute("INSERT INTO iptc_contact_table (url_id, creator, job_title, adress, city, state, "
            "postal_code, country, phone, email, website) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
            id_and_texts(url_id, fields, 10));
}

void db_search::add_iptc_content(const std::string& url_id, const string_list& fields) {
    if (url_id.empty()) return;
    execute("INSERT INTO iptc_content_table (url_id, headline, description, keywords, "
            "iptc_subject_code, description_writer) VALUES (?, ?, ?, ?, ?, ?);",
            id_and_texts(url_id, fields, 5));
}

void db_search::add_iptc_image(const std::string& url_id, time_value date_created,
                               const string_list& texts) {
    if (url_id.empty()) return;
    sql_values values{url_id, stored_time(date_created)};
    for (std::size_t i = 0; i < 7; ++i) values.emplace_back(i < texts.size() ? texts[i] : "");
    execute("INSERT INTO iptc_image_table (url_id, date_created, intellectual_genre, iptc_scene, "
            "location, city, state, country, iso_country_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
            values);
}

void db_search::add_iptc_status(const std::string& url_id, const string_list& fields) {
    if (url_id.empty()) return;
    execute("INSERT INTO iptc_status_table (url_id, title, job_id, instructions, provider, "
            "source, copyright_notice, right_usage_terms) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            id_and_texts(url_id, fields, 7));
}

void db_search::delete_rows(const std::string& table, const std::string& url_id) {
    if (url_id.empty()) return;
    for (const char* known : detail_tables)
        if (table == known) {
            execute("DELETE FROM " + table + " WHERE url_id = ?;", {url_id});
            if (table == "keywords_table" && pending_urls_.count(url_id))
                execute("DELETE FROM temp.keywords_pending WHERE url_id = ?;", {url_id});
            return;
        }
    report_failure("no such detail table: " + table, SQLITE_MISUSE);
}

void db_search::delete_detail_rows(const std::string& url_id) {
    for (const char* table : detail_tables) delete_rows(table, url_id);
}

void db_search::index(const std::string& path, bool leave_existing) {
    // A path already indexed is left as it is without reading the file; the test is repeated
    // under the write lock.
    if (leave_existing && db_ && !find_url_id(path).empty()) return;
    index_digest(path, leave_existing, make_search_digest(path, time_now()));
}

void db_search::index_digest(const std::string& path, bool leave_existing, search_digest digest) {
    // The batch keeps each step to write it again should its commit fail; the steps share the
    // digest instead of copying its texts with every step.
    auto held = std::make_shared<const search_digest>(std::move(digest));
    one_photo([this, path, leave_existing, held] { return write_photo(path, leave_existing, *held); });
}

void db_search::one_photo(const std::function<bool()>& step) {
    if (!batching_) {
        if (!begin_write()) return;
        if (step())
            commit_write();
        else
            rollback_write();
        return;
    }
    if (!batch_open_) {
        if (!begin_write()) return;  // the photo is skipped, as without a batch
        batch_open_ = true;
        batch_started_ = std::chrono::steady_clock::now();
        batch_steps_.clear();
    }
    failed_in_write_ = false;
    if (!step()) {
        // A failed photo takes the batch's transaction with it (some failures, a full disk or
        // an I/O error, end it anyway); the photos written before it in the batch are written
        // again in a new one, and it alone stays out. A savepoint per photo would spare writing
        // them again, but it copied the pages each photo touched into a journal first: a third
        // of the writing, for failures that almost never come.
        std::vector<std::function<bool()>> earlier = std::move(batch_steps_);
        batch_steps_.clear();
        batch_open_ = false;
        rollback_write();
        for (const auto& again : earlier) one_photo(again);
        return;
    }
    batch_steps_.push_back(step);
    failed_in_write_ = false;
    if (static_cast<int>(batch_steps_.size()) >= batch_max_photos_ ||
        std::chrono::steady_clock::now() - batch_started_ >= std::chrono::milliseconds(batch_max_ms_))
        flush_batch();
}

void db_search::replay(std::vector<std::function<bool()>> steps) {
    const bool was = batching_;
    batching_ = false;
    for (const auto& step : steps) one_photo(step);
    batching_ = was;
}

void db_search::flush_batch() {
    if (!batch_open_) return;
    batch_open_ = false;
    failed_in_write_ = false;
    const bool written = write_pending_keywords();
    deferring_keywords_ = false;
    if (written && execute("COMMIT;")) {
        batch_steps_.clear();
        return;
    }
    rollback_write();
    replay(std::move(batch_steps_));
    batch_steps_.clear();
}

void db_search::begin_batch(int max_photos, int max_ms) {
    batching_ = true;
    batch_max_photos_ = std::max(1, max_photos);
    batch_max_ms_ = std::max(0, max_ms);
}

void db_search::end_batch() {
    flush_batch();
    batching_ = false;
}

bool db_search::write_photo(const std::string& path, bool leave_existing,
                             const search_digest& d) {
    std::string id = find_url_id(path);
    if (failed_in_write_) return false;
    if (!id.empty()) {
        if (leave_existing) return true;
        delete_detail_rows(id);
    } else {
        add_url(path);
        // The url_id of the row just inserted, which the look-up by path would find again.
        if (!failed_in_write_) id = std::to_string(sqlite3_last_insert_rowid(db_));
    }
    if (failed_in_write_) return false;
    add_info(id, d.created, d.modified, d.rating, d.coloring);
    if (d.has_gps) add_gps(id, d.latitude, d.longitude, d.altitude);
    if (d.has_exif) add_exif(id, d.model, d.focal_length, d.aperture, d.exposure_time, d.iso);
    if (d.has_contact)
        add_iptc_contact(id, {d.creator, d.job_title, d.address, d.contact_city, d.contact_state,
                              d.postal_code, d.contact_country, d.phone, d.email, d.website});
    if (d.has_image)
        add_iptc_image(id, d.date_created,
                       {d.intellectual_genre, d.scene, d.location, d.image_city, d.image_state,
                        d.image_country, d.iso_country_code});
    if (d.has_content)
        add_iptc_content(id, {d.headline, d.description, d.keywords, d.subject_code,
                              d.description_writer});
    if (d.has_status)
        add_iptc_status(id, {d.title, d.job_id, d.instructions, d.provider, d.source,
                             d.copyright_notice, d.rights_usage_terms});
    add_keywords(id, d.keyword_list);
    return !failed_in_write_;
}

void db_search::unindex(const std::string& path) {
    one_photo([this, path] {
        const std::string id = find_url_id(path);
        if (!id.empty()) delete_detail_rows(id);
        return !failed_in_write_;
    });
}

void db_search::sync_path(const std::string& path) {
    if (!file_exists(path))
        unindex(path);
    else
        index(path, false);
}

}  // namespace kiv
