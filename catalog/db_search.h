// The search index: one SQLite file that records, for every photo the program has indexed, its
// path and a digest of its metadata (dates, rating and label, camera, position, the four IPTC
// Core sections and a flat keyword list), and the queries that find photos in it.
//
// Design note.
//  - A `db_search` owns one connection. It is cheap: callers make one where they need it, open
//    it, call a few operations and let it go. It is never shared between threads; every
//    background request opens its own. The program's searches are the exception: they share one
//    connection kept open between them (`use_search_reader`), so that the pages a search reads
//    stay in its cache for the next; SQLite itself tells it when another connection has written
//    since, and drops what changed.
//  - States: closed (after construction, after a failed open, after `close`) and open. On a
//    closed instance every statement fails and is reported; nothing is written.
//  - The nine tables are created with their historical texts, byte for byte, so an index stays
//    readable by any SQLite tool and by older versions of the program. The lookup indexes on
//    urls_table.url and its url_id (with the url), on each detail table's url_id (keywords_table's with the keyword,
//    exif_table's with the model, iptc_content_table's with the caption) and on info_table's
//    rating, label and date are created beside them on every open where missing, and the
//    earlier versions' indexes they replace are dropped; they change no result, only the cost
//    of finding a path's rows and of the queries.
//  - Writing one photo is one write transaction, begun with BEGIN IMMEDIATE so that the write
//    lock is taken before `find_url_id` reads: two connections indexing the same path cannot
//    both find it missing and both insert it. Every connection waits for a busy file
//    (`busy_timeout_ms`) instead of failing half way. When a statement fails inside the
//    transaction, that photo is rolled back whole: a transaction ends exactly once, by COMMIT
//    or by ROLLBACK, and only when its BEGIN succeeded. Requests batch their photos: one
//    transaction of at most 50 ms holds many photos with the same guarantees per photo: a
//    photo that fails rolls the batch back, and the photos before it are written again
//    (`begin_batch`).
//  - Beside the tables: the lookup indexes, and the keyword texts: each distinct keyword once,
//    with a trigram full-text table of them, and keyword_rows, a copy of keywords_table's rows
//    ordered by their text; triggers keep them in step (`keyword_trigrams`). Word terms take the
//    texts the trigrams name, apply their LIKE to those and read each matching text's rows as
//    one range of keyword_rows, so results are the same with or without them. A file written
//    before they came gets them empty at its next opening, and they are filled in short steps
//    by whoever writes the index next (the index requests, after their photos); word terms use
//    the earlier trigram table, or read every row, until they are complete. Inside a write
//    transaction the keywords wait in a temporary table of the connection and go into
//    keywords_table in one statement just before the commit, so the full-text table writes one
//    segment per transaction; a photo written again or rolled back takes its waiting rows along.
//  - keyword_firsts holds each photo's smallest keyword (a row per photo with keyword rows),
//    kept by triggers of the file whoever writes, and filled in steps for a file written before
//    it came, as the keyword texts are; until it is complete, searches look the keyword rows up.
//  - info_table_repeats holds a row once any photo has a second info_table row (a trigger of the
//    file keeps it, whoever writes); while it is empty, queries test all info terms on the
//    photo's one row (`one_info_row_per_photo`).
//  - Values never reach the SQL text: they are bound parameters. Only fixed table and column
//    names are written into statements.
//  - A failed statement prints "SQL error: %s\n" on standard error (unless `print_failures` is
//    off), keeps its message and result code in the instance, and the caller goes on; nothing
//    here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "framework/date.h"
#include "framework/open_option.h"
#include "framework/text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv {

struct search_options;  // search_query.h
struct search_sql;      // search_query.h

// The path of the index file; empty means there is no index and every caller skips it. Set on
// the interface thread at start (the default below, or the preference db_default_file) and when
// the user picks another file; requests take a copy when they are made.
extern std::string search_index_path;
// The user data folder followed by "/TAMOR_search.idx"; empty when there is no data folder.
std::string default_search_index_path();

// One value bound to a statement parameter.
using sql_value = std::variant<std::string, std::int64_t, double>;
using sql_values = std::vector<sql_value>;

// What indexing one photo writes, gathered from the file before the write transaction begins so
// that the write lock is held only for the statements.
struct search_digest {
    time_value created = no_time;
    time_value modified = no_time;
    int rating = 0;
    int coloring = 0;

    bool has_gps = false;
    std::string latitude, longitude, altitude;  // two decimals, C locale

    bool has_exif = false;
    std::string model, focal_length, aperture, exposure_time, iso;

    bool has_contact = false;
    std::string creator, job_title, address, contact_city, contact_state, postal_code,
        contact_country, phone, email, website;

    bool has_image = false;
    time_value date_created = no_time;
    std::string intellectual_genre, scene, location, image_city, image_state, image_country,
        iso_country_code;

    bool has_content = false;
    std::string headline, description, keywords, subject_code, description_writer;

    bool has_status = false;
    std::string title, job_id, instructions, provider, source, copyright_notice,
        rights_usage_terms;

    string_list keyword_list;  // in order, empty entries included (they are skipped when written)
};

// Reads the file's metadata (raw files through the metadata engine's raw hooks when the reader
// finds nothing) and fills the digest; `now` stands in for missing times.
search_digest make_search_digest(const std::string& path, time_value now);

// A decimal number with exactly two decimals and a '.' whatever the process locale says.
std::string two_decimals(double value);

class db_search {
public:
    db_search();
    db_search(const db_search&) = delete;
    db_search& operator=(const db_search&) = delete;
    virtual ~db_search();

    // Opens or creates the file. A new file, or an existing file that holds no table at all (an
    // empty file), gets the nine tables; every open makes sure the lookup indexes exist.
    // False, with the instance closed, when the file cannot be opened or is not a database.
    bool open(const std::string& path);
    // `open` with `search_index_path` when it is not empty (its folder is made when it is the
    // default one); false without touching anything otherwise.
    bool open_if_configured();
    // The same with a path taken from `search_index_path` earlier (by a request made then).
    bool open_if_configured(const std::string& path);
    void close();
    bool is_open() const { return db_ != nullptr; }

    // Per-path operations. Each photo is one write transaction, or, inside a batch, a part of
    // the batch's transaction: a photo whose statement fails is rolled back alone.
    virtual void sync_path(const std::string& path);
    virtual void index(const std::string& path, bool leave_existing);
    virtual void unindex(const std::string& path);
    // `index` with a digest already made; what the other forms come down to.
    void index_digest(const std::string& path, bool leave_existing, search_digest digest);

    // The url_id of the path's urls_table row as decimal text; empty when there is none.
    std::string find_url_id(const std::string& path);
    void add_url(const std::string& path);

    // The detail writers; each does nothing for an empty url_id. Every call is one statement.
    void add_keywords(const std::string& url_id, const string_list& keywords);
    void add_info(const std::string& url_id, time_value created, time_value modified, int rating,
                  int coloring);
    void add_exif(const std::string& url_id, const std::string& model,
                  const std::string& focal_length, const std::string& aperture,
                  const std::string& exposure_time, const std::string& iso);
    void add_gps(const std::string& url_id, const std::string& latitude,
                 const std::string& longitude, const std::string& altitude);
    void add_iptc_contact(const std::string& url_id, const string_list& ten_fields);
    void add_iptc_content(const std::string& url_id, const string_list& five_fields);
    void add_iptc_image(const std::string& url_id, time_value date_created,
                        const string_list& seven_texts);
    void add_iptc_status(const std::string& url_id, const string_list& seven_fields);

    // Deletes one table's rows of a url_id (nothing for an empty one); `table` must be one of the
    // eight detail tables, any other name is refused.
    void delete_rows(const std::string& table, const std::string& url_id);
    void delete_keywords(const std::string& url_id) { delete_rows("keywords_table", url_id); }
    void delete_info(const std::string& url_id) { delete_rows("info_table", url_id); }
    void delete_exif(const std::string& url_id) { delete_rows("exif_table", url_id); }
    void delete_gps(const std::string& url_id) { delete_rows("gps_table", url_id); }
    void delete_iptc_contact(const std::string& url_id) { delete_rows("iptc_contact_table", url_id); }
    void delete_iptc_content(const std::string& url_id) { delete_rows("iptc_content_table", url_id); }
    void delete_iptc_image(const std::string& url_id) { delete_rows("iptc_image_table", url_id); }
    void delete_iptc_status(const std::string& url_id) { delete_rows("iptc_status_table", url_id); }

    // Queries (search_query.h builds the statements). Each appends to its output.
    // The restriction that limits a query to these urls; an empty list matches nothing.
    struct restriction {
        std::string sql;
        sql_values values;
    };
    static restriction restrict_to_urls(const string_list& urls);
    void run_search(const restriction& limit, const std::string& expression, string_list& urls);
    void run_search(const restriction& limit, const std::string& expression,
                    const search_options& options, string_list& urls);
    void find(const std::string& expression, open_option_list& found);
    void find_within(const std::string& expression, const string_list& urls,
                     open_option_list& found);
    // `run_search` restricted to the urls, as `find_within` runs it: a list that covers a large
    // share of the index is applied to the whole index's result instead (the same photos in the
    // same order, without a seek per listed photo), and a short one drives the statement
    // (`search_options::list_drives`).
    void search_within(const std::string& expression, const string_list& urls, string_list& out);
    // Every indexed url that has an info_table row.
    void list_all(string_list& urls);
    // `urls` reordered by "rating", "coloring" (both descending), "url" or "created_datetime"
    // (ascending), then by file name; urls the index does not know follow in their order.
    void sort_urls(const string_list& urls, const std::string& key, open_option_list& sorted);

    // Batches, for requests that write many photos: the photos share one transaction, committed
    // after `max_photos` photos or once `max_ms` have passed since it began (other connections
    // wait at most that long), and at `end_batch` or `close`. Should the commit fail, the batch's
    // photos are written again one transaction each.
    void begin_batch(int max_photos = 256, int max_ms = 50);
    void end_batch();

    // Write transactions, for callers that write many photos at once (bulk loaders, benchmarks).
    // `begin_write` is BEGIN IMMEDIATE; false when it failed (then nothing is to be ended).
    // `commit_write` rolls back instead when a statement failed since `begin_write`.
    bool begin_write();
    bool commit_write();
    void rollback_write();
    // The statements of `index_digest` inside a transaction the caller holds; false when one
    // failed (the caller then rolls back).
    bool write_photo(const std::string& path, bool leave_existing, const search_digest& digest);

    // Runs one statement with bound values; `row` sees every result row's columns as texts.
    // False (and the failure printed) when it fails.
    using row_handler = std::function<void(int columns, const char* const* texts)>;
    bool execute(const std::string& sql, const sql_values& values = {},
                 const row_handler& row = nullptr);
    // `execute` that appends each result row's first column, as a text, to `out`.
    bool first_column_texts(const std::string& sql, const sql_values& values, string_list& out);
    // Runs a search's statement and appends the urls of the photos it finds, in its order; on a
    // failure nothing.
    bool run_sql(const search_sql& sql, string_list& urls);

    // Removes the lookup indexes again; only to measure what they are worth.
    void drop_lookup_indexes();

    // Tuning, before `open`.
    int busy_timeout_ms = 60000;
    // When set, asked in place of `busy_timeout_ms` each time another connection's lock keeps a
    // statement waiting, with the number of times asked in this wait: true after waiting a
    // moment (the statement tries again), false to give up (it fails as busy). A wait that must
    // end on something else than the time (a quit) is written here.
    std::function<bool(int asked)> busy_wait;
    // Off for a connection whose failures the caller tells the person with `error_text`: the
    // reason is then not printed a second time, in SQLite's words alone.
    bool print_failures = true;
    bool write_ahead_log = true;   // journal_mode=WAL with synchronous=NORMAL
    bool lookup_indexes = true;    // create the lookup indexes (off only to measure them)
    // Keep the keyword texts with their trigram full-text table beside the tables (made at the
    // first open that asks for it, then kept in step by triggers in the same transactions), so
    // that word terms find their rows without reading every keyword. The rows a file held
    // before are given their texts later, a step at a time (`build_keyword_texts_step`).
    bool keyword_trigrams = true;
    // The size of those steps: keyword rows per step (of the texts, and of keyword_rows), and
    // rows per range of keyword_rows (each range one pass over keywords_table without the write
    // lock, the range's rows held in memory meanwhile).
    int keyword_texts_rows_per_step = 100000;
    int keyword_rows_per_range = 1000000;
    // Hold a write transaction's keywords back until its commit (off only to measure it).
    bool defer_keywords = true;
    // The page cache of the connection, in KiB (0 keeps SQLite's default). Every page it holds
    // is memory touched for the first time by this connection: on a connection made for a few
    // statements, a large cache made a search reading many pages several times slower than a
    // small one, which still holds the upper levels of the trees a search walks. The searches'
    // kept connection takes `search_reader_cache_kib` instead.
    std::int64_t page_cache_kib = 4 * 1024;
    // How much of the file the connection reads through a memory map, in KiB (0: none).
    std::int64_t mmap_kib = 0;
    // The page cache of a second schema of the same file (0: none) through which searches read
    // the urls of the photos they find. Every search reads a url per photo found, from the same
    // index of urls; in the one cache, a search that reads many other pages (a camera term
    // looking up each photo's keywords) pushed those out, and the next search read them from the
    // file again, for most of its time. They fill at most the index of urls (about 55 bytes a
    // photo).
    std::int64_t url_cache_kib = 0;
    // A statement still running after this long is interrupted and fails; 0 lets it run.
    int statement_time_limit_ms = 0;

    // Keep each photo's smallest keyword in a table of one row per photo that has a keyword row
    // (keyword_firsts), kept right by triggers on keywords_table in the writer's own transaction,
    // whoever writes. A search ordered by the keywords of photos that a word only excludes (a
    // camera without a keyword) reads it in url_id order beside its own rows, where looking each
    // photo up in the index of every keyword row read a page of the file for most photos at a
    // million. A file written before gets it empty at its next opening, filled a stretch of photos
    // at a time (`build_keyword_firsts_step`); searches look the keyword rows up until it is complete.
    bool keyword_firsts = true;
    // Photos per step of that filling.
    int keyword_firsts_per_step = 10000;
    // Whether every photo has its row there (one row read).
    bool keyword_firsts_complete();
    // One step of filling it, under the write lock: the next stretch of photos by url_id, each
    // given the smallest of its keyword rows as they are now. True while there is more to do;
    // false once there is nothing (or on a failure, which the next call retries).
    bool build_keyword_firsts_step();

    // Whether word terms read the keyword texts: they are complete (as of the last search or
    // opening). Until then they read the earlier versions' trigram table over the keyword rows
    // where the file has it (`has_row_trigrams`), and every keyword row otherwise.
    bool has_keyword_trigrams() const { return has_keyword_trigrams_; }
    bool has_row_trigrams() const { return has_row_trigrams_; }
    // Whether the texts are complete now (one row read).
    bool keyword_texts_complete();
    // One step of giving the rows written before the keyword texts came their texts, short
    // enough for other connections' writes to wait for (`busy_timeout_ms`): the texts of a
    // stretch of rows, or the keyword_rows of a range of texts, or at the end dropping the
    // earlier trigram table. Each step commits where it got to, so that the work goes on from
    // there after a quit, in whichever connection runs the next. True while there is more to do;
    // false once there is nothing (or on a failure, which the next call retries).
    bool build_keyword_texts_step();
    // Runs in a step of keyword_rows between reading its range and writing it (tests write there
    // as another connection would).
    std::function<void()> after_gathering;
    // How long the last step held the write lock, in milliseconds.
    double last_step_locked_ms() const { return last_step_locked_ms_; }
    // Steps of the texts, then of the smallest keywords (`build_keyword_firsts_step`), until
    // there is nothing left or `go_on` says to stop.
    void build_keyword_texts(const std::function<bool()>& go_on = nullptr);
    // Whether the file has the index of the urls by url_id that searches read the urls from.
    bool has_url_index() const { return has_url_index_; }
    // Whether the urls are read through their own schema (`url_cache_kib`), named urls_db.
    bool has_url_schema() const { return has_url_schema_; }
    // Brings the query planner's statistics up to date (sampled, so it stays quick on a large
    // index); the requests run it after writing.
    void refresh_statistics();
    bool has_statistics();
    // Whether no photo has more than one info_table row: a table beside the others, kept by a
    // trigger, records the first photo that gets a second one (another writer, an old file).
    // Then terms on info_table may be tested on one and the same row. False when unknown.
    bool one_info_row_per_photo();

    const std::string& error_text() const { return error_text_; }
    int result_code() const { return result_code_; }
    // Forgets the last failure, so that `result_code` tells whether what follows failed.
    void clear_failure() {
        error_text_.clear();
        result_code_ = 0;
    }

private:
    // `cached`: the statement is kept by the connection (reset after use, not finalized).
    bool prepare(const std::string& sql, sqlite3_stmt*& statement, bool& cached);
    bool run_statement(const std::string& sql, const sql_values& values,
                       const std::function<void(sqlite3_stmt*)>& on_row);
    // A statement that gives its photos' urls with their order keys (`search_sql::sort_keys`):
    // appends the urls by those keys; on a failure nothing.
    bool run_sorted(const search_sql& sql, string_list& urls);
    // Appends the url of each url_id that has one, in the order given.
    bool append_urls_of(const std::vector<std::int64_t>& ids, string_list& out);
    void report_failure(const std::string& message, int code, const std::string& sql = {});
    void finalize_statements();
    bool count_schema(std::int64_t& tables, std::int64_t& indexes, std::int64_t& superseded);
    void delete_detail_rows(const std::string& url_id);

    void one_photo(const std::function<bool()>& step);
    bool make_once(const char* table, const char* const* statements, std::size_t count);
    bool has_schema_object(const char* name);
    bool ensure_keyword_texts();
    bool write_pending_keywords();
    bool ensure_info_repeats_table();
    bool ensure_keyword_firsts();
    void flush_batch();
    void replay(std::vector<std::function<bool()>> steps);

    sqlite3* db_ = nullptr;
    std::string error_text_;
    int result_code_ = 0;
    // Prepared statements by text; the write path runs the same few thousands of times.
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::unordered_set<std::size_t> seen_once_;  // the texts prepared once, by their hash
    bool failed_in_write_ = false;  // a statement failed since `begin_write`
    bool show_statement_on_failure_ = false;
    bool has_keyword_trigrams_ = false;
    bool has_keyword_texts_ = false;  // the tables are there, complete or not
    bool has_row_trigrams_ = false;
    bool has_chunk_tables_ = false;   // this connection's temporary tables for a range
    double last_step_locked_ms_ = 0;
    // The range of keyword_rows gathered and not yet written whole: its rows in the temporary
    // table, by rowid, from chunk_next_ to chunk_last_.
    bool chunk_pending_ = false;
    std::int64_t chunk_next_ = 0;
    std::int64_t chunk_last_ = 0;
    bool has_info_repeats_table_ = false;
    bool has_keyword_firsts_ = false;  // the table is there, complete or not
    bool has_url_index_ = false;
    bool has_url_schema_ = false;
    // Inside a write transaction of an index with the trigram table, keywords wait in a
    // temporary table and reach keywords_table in one statement before the commit; written one
    // photo at a time, the trigram table would write one segment per photo.
    bool has_pending_table_ = false;
    bool deferring_keywords_ = false;
    std::unordered_set<std::string> pending_urls_;  // url_ids with rows waiting
    bool batching_ = false;
    bool batch_open_ = false;
    int batch_max_photos_ = 256;
    int batch_max_ms_ = 50;
    std::chrono::steady_clock::time_point batch_started_{};
    std::vector<std::function<bool()>> batch_steps_;  // the photos of the open batch, to replay  // print "SQL:%s\n" with the statement first
};

// The connection the program's searches share, kept open between them: a search at a million
// photos reads tens of thousands of pages, and a connection of its own would read every one from
// the file again. Any thread may search through it, one at a time: it is held under a lock while
// `use` runs (in the program, the interface thread searches).
//  - It follows `search_index_path` and is opened on first use, and opened again when the path
//    changes, when the file at the path is no longer the one it opened (moved to the trash, set
//    aside as damaged, made anew) or has become shorter (cut short or copied over in place), and
//    after a search failed.
//  - It never holds a transaction between searches, so writers are not kept waiting, and each
//    search sees everything committed before it began.
// False, without calling `use`, when there is no index or it cannot be opened.
bool use_search_reader(const std::function<void(db_search&)>& use);
// Closes it; the next search opens it again. Before the index file is moved away.
void close_search_reader();
// Its page cache, in KiB, taken when it next opens.
extern std::int64_t search_reader_cache_kib;
// How much of the file it reads through a memory map, in KiB (0: none), taken when it next opens.
extern std::int64_t search_reader_mmap_kib;
// The page cache of its urls (`db_search::url_cache_kib`), taken when it next opens.
extern std::int64_t search_reader_url_cache_kib;

}  // namespace kiv
