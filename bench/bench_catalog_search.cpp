// The search index at scale. bench/catalog_search.sh makes the folder of JPEGs and runs it.
//
//  1. Indexing rate: every JPEG of FOLDER indexed one photo per transaction (metadata read
//     included), as the index requests do, with the rollback journal and with the write-ahead
//     log, and with the write-ahead log but without the lookup indexes, without the trigram
//     table, or with each photo's keywords written at once instead of at the commit; the index
//     request itself, which reads ahead on a helper thread; then rounds that time reading the
//     metadata and writing the index apart.
//  2. A synthetic index with keywords, dates, cameras, positions and IPTC texts drawn from fixed
//     word lists with a fixed seed, written in large transactions and grown through PHOTOS/100,
//     PHOTOS/10 and PHOTOS photos.
//  3. Typical queries at each size: time (best of three), result count, and how both grow per
//     tenfold; at the largest size, each search on a connection of its own as the program
//     searches (with the default page cache and with a 64 MB one), the plans, and the same
//     without the trigram table and without the lookup indexes, as ratios. Each figure is
//     printed beside its aim.
//
//   bench_catalog_search FOLDER [PHOTOS, default 1000000] [WORK FOLDER, default /tmp] [rounds]
//
// With "rounds" last, only the indexing rounds run (to profile the write path alone); with
// "indexing" last, only the indexing section; with "alternate" last, only the alternated rounds
// of reading and writing in turn and of the index request. With "queries INDEX" last, only the
// searches on that existing index file (made by an earlier run, kept with its indexes): each on
// a connection of its own, as the program searched before, alternated with the program's kept
// search connection (its first search of the query, the same again, and again after the other
// queries, and on a connection kept open through every query of every round), in rounds, each
// figure beside the aim; a KiB figure after the rounds sets the kept connection's page cache.
// With "synthetic INDEX" last, only the synthetic index of PHOTOS photos is made at INDEX; with
// "dump INDEX OUT", the photos a wider set of queries finds on INDEX through the kept connection
// are written to OUT in their order, to compare two builds: unrestricted, then within three lists
// of the index's photos (every 2,000th, as a stack; every 10th and every 2nd, as catalogs), as
// `find_within` searches them. With "within INDEX [rounds]", the typical queries within those
// lists through the kept connection, in rounds. "queries" and "within" end with the process's
// memory: its peak, its own pages and the pages of files it maps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "catalog/db_search.h"
#include "catalog/search_query.h"
#include "catalog/search_requests.h"
#include "meta/reader.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Photos per second over the folder, into a fresh index.
double index_rate(const std::vector<std::string>& files, const std::string& index, bool wal,
                  bool lookup, bool batch = true, bool trigrams = true, bool defer = true) {
    std::filesystem::remove(index);
    std::filesystem::remove(index + "-wal");
    std::filesystem::remove(index + "-shm");
    kiv::db_search db;
    db.write_ahead_log = wal;
    db.lookup_indexes = lookup;
    db.keyword_trigrams = trigrams;
    db.defer_keywords = defer;
    if (!db.open(index)) return 0;
    const auto start = std::chrono::steady_clock::now();
    if (batch) db.begin_batch();
    for (const std::string& f : files) db.index(f, false);
    db.close();
    return files.size() / seconds_since(start);
}

// Photos per second through the index request itself, run on this thread: the metadata read on
// its helper thread ahead of the writes, and the planner statistics renewed at the end.
double request_rate(const std::vector<std::string>& files, const std::string& index) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(index + suffix);
    {
        kiv::db_search made;  // an index in use already exists
        if (!made.open(index)) return 0;
    }
    kiv::index_url_request request;
    request.index_path = index;
    request.paths = files;
    const auto start = std::chrono::steady_clock::now();
    delete request.execute();
    const double rate = files.size() / seconds_since(start);
    kiv::db_search check;
    std::string written;
    if (check.open(index))
        check.execute("SELECT COUNT(*) FROM info_table;", {},
                      [&](int, const char* const* t) { written = t[0] ? t[0] : ""; });
    if (written != std::to_string(files.size())) {
        std::printf("  the index request wrote %s photos of %zu\n", written.c_str(), files.size());
        return 0;
    }
    return rate;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Rounds of reading and writing in turn and of the index request, alternated, for a machine
// whose load moves between passes; with the processor time of each, which reading ahead does
// not lower: it gains only where a second processor is free.
void alternate_indexing(const std::vector<std::string>& files, const std::string& index) {
    std::printf("  alternated rounds, in turn | the request, photos/s (processor ms per photo):\n");
    for (int round = 0; round < 5; ++round) {
        double cpu = cpu_seconds();
        const double in_turn = index_rate(files, index, true, true);
        const double in_turn_cpu = cpu_seconds() - cpu;
        cpu = cpu_seconds();
        const double through_request = request_rate(files, index);
        const double request_cpu = cpu_seconds() - cpu;
        std::printf("    %8.0f (%.3f) | %8.0f (%.3f)   x%.2f\n", in_turn, in_turn_cpu * 1000 / files.size(),
                    through_request, request_cpu * 1000 / files.size(), through_request / in_turn);
    }
}

// Rounds of the batched write-ahead-log pass split in two: reading every file's metadata into
// digests, then writing those digests into a fresh index as the requests do. Which half moves
// between rounds tells a slow run of the machine from a slow run of the index.
void index_rounds(const std::vector<std::string>& files, const std::string& index) {
    std::printf("  rounds, metadata read | index written | together:\n");
    for (int round = 0; round < 5; ++round) {
        std::vector<kiv::search_digest> digests;
        digests.reserve(files.size());
        auto start = std::chrono::steady_clock::now();
        for (const std::string& f : files) digests.push_back(kiv::make_search_digest(f, kiv::time_now()));
        const double read_s = seconds_since(start);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(index + suffix);
        kiv::db_search db;
        if (!db.open(index)) return;
        start = std::chrono::steady_clock::now();
        db.begin_batch();
        for (std::size_t i = 0; i < files.size(); ++i) db.index_digest(files[i], false, digests[i]);
        db.close();
        const double write_s = seconds_since(start);
        std::printf("    %8.0f | %8.0f | %8.0f photos/s\n", files.size() / read_s,
                    files.size() / write_s, files.size() / (read_s + write_s));
    }
}

const char* const words[] = {
    "beach", "sea", "sunset", "mountain", "forest", "city", "night", "portrait", "wedding",
    "family", "dog", "cat", "bird", "flower", "tree", "river", "lake", "snow", "winter",
    "summer", "autumn", "spring", "street", "market", "bridge", "church", "castle", "harbour",
    "boat", "train", "car", "bicycle", "child", "bride", "groom", "party", "concert", "stage",
    "football", "tennis", "running", "horse", "cow", "field", "desert", "island", "cliff",
    "waterfall", "cave", "museum", "garden", "park", "skyline", "tower", "lighthouse", "fog",
    "rain", "storm", "rainbow", "moon", "stars", "food", "coffee", "wine", "bread", "cheese",
    "fish", "fruit", "vegetables", "kitchen", "office", "school", "hospital", "airport", "hotel",
    "pool", "ski", "hiking", "camping", "festival", "parade", "graffiti", "architecture",
    "landscape", "macro", "wildlife", "aerial", "underwater", "black and white", "reflection",
};
const char* const cities[] = {"Paris", "Lyon", "Marseille", "Berlin", "Munich", "Rome", "Milan",
                              "Madrid", "Lisbon", "London", "Dublin", "Oslo", "Vienna", "Prague",
                              "Athens", "Sydney", "Tokyo", "Kyoto", "Boston", "Denver"};
const char* const countries[] = {"France", "Germany", "Italy", "Spain", "Portugal", "United Kingdom",
                                 "Ireland", "Norway", "Austria", "Czechia", "Greece", "Australia",
                                 "Japan", "United States"};
const char* const makes[] = {"Canon", "Nikon", "Sony", "Fujifilm", "Olympus", "Panasonic"};
const char* const models[] = {"Canon EOS R5", "Canon EOS 5D Mark IV", "Nikon D850", "Nikon Z6",
                              "Sony ILCE-7M3", "Sony ILCE-7RM4", "X-T4", "X100V", "E-M1MarkII",
                              "DC-GH5"};
const char* const creators[] = {"Ann Example", "Bob Sample", "Chloé Martin", "Dan Brown",
                                "Eva Novak", "Farid Haddad"};
const char* const phrases[] = {"golden hour", "early morning", "late evening", "under a clear sky",
                               "in the old town", "by the water", "after the rain", "with friends"};
const char* const months[] = {"January", "February", "March", "April", "May", "June", "July",
                              "August", "September", "October", "November", "December"};
const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                            "Saturday"};

template <typename T, std::size_t N>
const char* pick(std::mt19937_64& rng, const T (&list)[N]) {
    return list[rng() % N];
}

// Draws the photos of the synthetic index in a fixed order, so that growing it from one size to
// the next gives the same index as building the larger size at once.
struct synthetic_source {
    std::mt19937_64 rng{20261214};
    long next = 0;
};

// Adds photos up to `photos` in all.
void build_synthetic(kiv::db_search& db, synthetic_source& source, long photos) {
    std::mt19937_64& rng = source.rng;
    const kiv::time_value first = 1104537600;  // 2005-01-01
    const kiv::time_value span = 20LL * 365 * 86400;
    const long batch = 20000;
    for (long& i = source.next; i < photos;) {
        if (!db.begin_write()) return;
        for (long end = std::min(photos, i + batch); i < end; ++i) {
            kiv::search_digest d;
            const std::string stem = "IMG_" + std::to_string(100000 + i);
            const std::string path = "/home/user/Pictures/" + std::to_string(2005 + i % 20) + "/" +
                                     std::to_string(i / 500) + "/" + stem + ".jpg";
            d.created = first + static_cast<kiv::time_value>(rng() % span);
            d.modified = d.created + 3600;
            d.rating = static_cast<int>(rng() % 6);
            d.coloring = rng() % 3 ? 0 : static_cast<int>(rng() % 8);
            std::tm tm{};
            const std::time_t t = static_cast<std::time_t>(d.created);
            gmtime_r(&t, &tm);
            char date[48], clock[48];
            std::snprintf(date, sizeof date, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
            d.keyword_list = {stem, ".jpg", d.coloring ? "Review" : "", months[tm.tm_mon],
                              days[tm.tm_wday], date, clock};
            if (rng() % 2) {
                d.has_gps = true;
                const double lat = static_cast<double>(rng() % 14000) / 100.0 - 60.0;
                const double lon = static_cast<double>(rng() % 36000) / 100.0 - 180.0;
                d.latitude = kiv::two_decimals(lat);
                d.longitude = kiv::two_decimals(lon);
                d.altitude = kiv::two_decimals(static_cast<double>(rng() % 3000));
                d.keyword_list.push_back(std::to_string(static_cast<int>(std::abs(lat))) + "\xC2\xB0" "12'3\"" + (lat < 0 ? "S" : "N"));
                d.keyword_list.push_back(std::to_string(static_cast<int>(std::abs(lon))) + "\xC2\xB0" "45'6\"" + (lon < 0 ? "W" : "E"));
            }
            const std::size_t camera = rng() % std::size(models);
            d.has_exif = true;
            d.model = models[camera];
            d.focal_length = std::to_string(14 + rng() % 186) + "mm";
            d.aperture = "f/" + std::to_string(2 + rng() % 14);
            d.exposure_time = "1/" + std::to_string(30 << (rng() % 7)) + "s";
            d.iso = "ISO" + std::to_string(100 << (rng() % 6));
            for (const std::string& t : {std::string(makes[camera * std::size(makes) / std::size(models)]),
                                         d.model, d.focal_length, d.aperture, d.exposure_time, d.iso})
                d.keyword_list.push_back(t);
            if (rng() % 4 == 0) {
                d.has_contact = true;
                d.creator = pick(rng, creators);
                d.contact_city = pick(rng, cities);
                d.contact_country = pick(rng, countries);
                for (const std::string* t : {&d.creator, &d.contact_city, &d.contact_country})
                    d.keyword_list.push_back(*t);
            }
            if (rng() % 3 == 0) {
                d.has_image = true;
                d.date_created = d.created;
                d.image_city = pick(rng, cities);
                d.image_country = pick(rng, countries);
                d.location = std::string("Spot ") + std::to_string(rng() % 500);
                for (const std::string* t : {&d.location, &d.image_city, &d.image_country})
                    d.keyword_list.push_back(*t);
            }
            if (rng() % 2 == 0) {
                d.has_content = true;
                const int count = 1 + static_cast<int>(rng() % 5);
                std::string first_word;
                for (int k = 0; k < count; ++k) {
                    const char* w = pick(rng, words);
                    if (k == 0) first_word = w;
                    d.keywords += (k ? ", " : "") + std::string(w);
                    d.keyword_list.push_back(w);
                }
                d.headline = first_word + " " + pick(rng, phrases);
                d.description = "A " + first_word + " " + pick(rng, phrases) + ", " + pick(rng, cities);
                d.keyword_list.push_back(d.headline);
                d.keyword_list.push_back(d.description);
            }
            if (rng() % 8 == 0) {
                d.has_status = true;
                d.title = pick(rng, words);
                d.copyright_notice = std::string("(c) ") + pick(rng, creators);
                d.keyword_list.push_back(d.title);
                d.keyword_list.push_back(d.copyright_notice);
            }
            if (!db.write_photo(path, false, d)) {
                db.rollback_write();
                return;
            }
        }
        db.commit_write();
        if (i % 200000 == 0) std::fprintf(stderr, "  %ld photos\n", i);
    }
}

struct query_case {
    const char* label;
    const char* expression;
};
const query_case queries[] = {
    {"a keyword", "beach"},
    {"a rating range with a label", "@rating>=3 @rating<=4 @coloring=red"},
    {"a label alone", "@coloring=red"},
    {"a date range", "@date>=01/06/2012 @date<01/07/2012"},
    {"a camera without a keyword", "@model=Canon -beach"},
    {"a phrase in a caption", "@iptc:content:description=\"%golden hour%\""},
};

// Every kind of query, for comparing the photos found and their order between two builds.
const char* const dump_expressions[] = {
    "beach", "BEACH sea", "beach OR sunset OR fog", "-beach", "-beach -sea", "@rating>=3",
    "@rating>=3 @rating<=4 @coloring=red", "@coloring=red", "@coloring>=2 @rating<2",
    "@date>=01/06/2012 @date<01/07/2012", "@date<01/01/2006", "@model=Canon -beach",
    "@model=Canon", "@model=\"Nikon Z6\" @rating=5",
    "@iptc:content:description=\"%golden hour%\"", "@lat>40 @lon<0", "@rating=5 beach",
    "beach @rating=5", "@rating>=4 beach OR harbour", "@iptc:image:city=Paris -@rating<2",
    "@url=IMG_1000", "@coloring=red OR @rating=5", "Paris", "@iptc:contact:creator=Ann -Paris",
    "@iptc:status:title=fog", "Review -@model=Sony", "",
};

// Every `step`th url of the index, in url_id order.
kiv::string_list every_nth_url(kiv::db_search& db, int step) {
    kiv::string_list urls;
    db.execute("SELECT url FROM urls_table WHERE url_id % ? = 0 ORDER BY url_id;", {std::int64_t{step}},
               [&](int, const char* const* t) { urls.emplace_back(t[0] ? t[0] : ""); });
    return urls;
}

// Writes every dump query's photos, in order, to OUT: the query, then one url a line,
// through the program's kept search connection.
// With BENCH_REVERSE_SCANS set, the database reads every unordered scan backwards: an order that
// changes then came from the plan, not from the statement.
int dump_results(const std::string& index, const std::string& out) {
    kiv::search_index_path = index;
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 1;
    const auto start = std::chrono::steady_clock::now();
    const bool opened = kiv::use_search_reader([&](kiv::db_search& db) {
        std::printf("opened %s in %.2f s\n", index.c_str(), seconds_since(start));
        if (std::getenv("BENCH_REVERSE_SCANS")) db.execute("PRAGMA reverse_unordered_selects=ON;");
        const kiv::string_list stack = every_nth_url(db, 2000), tenth = every_nth_url(db, 10),
                               half = every_nth_url(db, 2);
        const struct {
            const char* name;
            const kiv::string_list* urls;
        } limits[] = {{"", nullptr},
                      {"within a stack: ", &stack},
                      {"within a tenth: ", &tenth},
                      {"within a half: ", &half}};
        for (const auto& limit : limits)
            for (const char* expression : dump_expressions) {
                kiv::string_list urls;
                if (limit.urls) {
                    kiv::open_option_list found;
                    db.find_within(expression, *limit.urls, found);
                    for (const kiv::open_option& o : found) urls.push_back(o.url);
                } else {
                    db.run_search({}, expression, urls);
                }
                std::fprintf(f, "## %s%s (%zu)%s\n", limit.name, expression, urls.size(),
                             db.result_code() ? " FAILED" : "");
                for (const std::string& u : urls) std::fprintf(f, "%s\n", u.c_str());
            }
    });
    std::fclose(f);
    kiv::close_search_reader();
    return opened ? 0 : 1;
}

// Best of three, in milliseconds; the count of the last run. -1 when interrupted.
double time_query(kiv::db_search& db, const char* expression, std::size_t& count) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        kiv::string_list urls;
        const auto start = std::chrono::steady_clock::now();
        db.run_search({}, expression, urls);
        const double ms = seconds_since(start) * 1000;
        if (db.result_code() != 0) return -1;
        best = std::min(best, ms);
        count = urls.size();
        if (ms > 5000) break;  // one run is enough to see it is slow
    }
    return best;
}

// Best of three, in milliseconds, each run on a connection of its own with the given page cache
// (KiB), as the program searches: every search opens the index, runs and closes it.
double time_fresh_query(const std::string& index, std::int64_t cache_kib, const char* expression,
                        std::size_t& count) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        kiv::db_search db;
        db.page_cache_kib = cache_kib;
        const auto start = std::chrono::steady_clock::now();
        if (!db.open(index)) return -1;
        kiv::string_list urls;
        db.run_search({}, expression, urls);
        db.close();
        const double ms = seconds_since(start) * 1000;
        if (db.result_code() != 0) return -1;
        best = std::min(best, ms);
        count = urls.size();
    }
    return best;
}

// What the planner does with a query's statement, in one line: its whole-table scans and its
// temporary B-trees are what make a query grow faster than its result.
std::string plan_summary(kiv::db_search& db, const char* expression) {
    kiv::search_options options;
    options.keyword_trigrams = db.has_keyword_trigrams();
    options.urls_by_index = db.has_url_index();
    options.one_info_row = db.one_info_row_per_photo();
    const kiv::search_sql sql = kiv::build_search_sql({}, expression, options);
    std::string out;
    db.execute("EXPLAIN QUERY PLAN " + sql.text, sql.values, [&](int n, const char* const* t) {
        if (n < 4 || !t[3]) return;
        const std::string step = t[3];
        if (step.rfind("SCAN", 0) == 0 || step.find("TEMP B-TREE") != std::string::npos)
            out += (out.empty() ? "" : "; ") + step;
    });
    return out.empty() ? "index look-ups only" : out;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The process's peak memory, its own pages and the pages of files it maps (pages of the system's
// file cache, shared and given back under pressure: a connection that maps the index counts its
// pages there).
void print_memory() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line))
        for (const char* key : {"VmHWM:", "RssAnon:", "RssFile:"})
            if (line.rfind(key, 0) == 0) {
                std::string value = line.substr(std::string(key).size());
                value.erase(0, value.find_first_not_of(" \t"));
                out += std::string(out.empty() ? "" : ", ") + key + " " + value;
            }
    std::printf("  memory: %s\n", out.c_str());
}

// The typical queries within lists of the index's own photos, as the search box searches within
// the current stack or the catalog (`find_within`), through the kept connection (already warm from the
// round before), in rounds; CPU and wall medians.
int compare_within(const std::string& index, int rounds) {
    kiv::search_index_path = index;
    kiv::string_list stack, tenth, half;
    kiv::use_search_reader([&](kiv::db_search& db) {
        stack = every_nth_url(db, 2000);
        tenth = every_nth_url(db, 10);
        half = every_nth_url(db, 2);
    });
    const kiv::string_list* lists[] = {&stack, &tenth, &half};
    constexpr std::size_t list_count = std::size(lists);
    const std::size_t n = std::size(queries);
    std::vector<std::vector<double>> wall(list_count * n), cpu(list_count * n);
    std::vector<kiv::string_list> expected(list_count * n);
    bool same = true;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t l = 0; l < list_count; ++l)
            for (std::size_t q = 0; q < n; ++q) {
                kiv::string_list urls;
                bool ok = false;
                const double c = thread_cpu_ms();
                const auto start = std::chrono::steady_clock::now();
                kiv::use_search_reader([&](kiv::db_search& db) {
                    kiv::open_option_list found;
                    db.find_within(queries[q].expression, *lists[l], found);
                    ok = db.result_code() == 0;
                    for (const kiv::open_option& o : found) urls.push_back(o.url);
                });
                wall[l * n + q].push_back(seconds_since(start) * 1000);
                cpu[l * n + q].push_back(thread_cpu_ms() - c);
                if (round == 0) expected[l * n + q] = urls;
                if (!ok || urls != expected[l * n + q]) same = false;
            }
    kiv::close_search_reader();
    std::printf("Searches within lists at %s, kept connection, %d rounds, medians, wall (cpu) ms:\n",
                index.c_str(), rounds);
    std::printf("  %-30s %28s %28s %28s\n", "", ("stack of " + std::to_string(stack.size())).c_str(),
                ("a tenth: " + std::to_string(tenth.size())).c_str(),
                ("a half: " + std::to_string(half.size())).c_str());
    for (std::size_t q = 0; q < n; ++q) {
        std::printf("  %-30s", queries[q].label);
        for (std::size_t l = 0; l < list_count; ++l)
            std::printf(" %8.1f (%8.1f) %8zu found", median(wall[l * n + q]), median(cpu[l * n + q]),
                        expected[l * n + q].size());
        std::printf("\n");
    }
    std::printf("  same photos in the same order every time: %s\n", same ? "yes" : "NO");
    print_memory();
    return same ? 0 : 1;
}

// The queries on an existing index, as the program searches now (the kept connection) and as it
// searched before (open, search, close), alternated in rounds on a machine whose load moves.
int compare_search_connections(const std::string& index, int rounds) {
    struct figures {
        std::vector<double> wall, cpu;
        void add(double w, double c) {
            wall.push_back(w);
            cpu.push_back(c);
        }
    };
    const std::size_t n = std::size(queries);
    std::vector<figures> fresh(n), first(n), again(n), after_others(n), all_along(n);
    std::vector<kiv::string_list> expected(n);
    bool same = true;
    kiv::search_index_path = index;
    auto timed = [&](figures& into, std::size_t q, const std::function<bool(kiv::string_list&)>& search) {
        kiv::string_list urls;
        const double cpu = thread_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = search(urls);
        into.add(seconds_since(start) * 1000, thread_cpu_ms() - cpu);
        if (!ok) same = false;
        if (expected[q].empty()) expected[q] = urls;
        if (urls != expected[q]) same = false;
    };
    auto on_own_connection = [&](std::size_t q) {
        timed(fresh[q], q, [&](kiv::string_list& urls) {
            kiv::db_search db;
            if (!db.open(index)) return false;
            db.run_search({}, queries[q].expression, urls);
            return db.result_code() == 0;
        });
    };
    auto kept = [&](figures& into, std::size_t q) {
        timed(into, q, [&](kiv::string_list& urls) {
            bool ok = false;
            kiv::use_search_reader([&](kiv::db_search& db) {
                db.run_search({}, queries[q].expression, urls);
                ok = db.result_code() == 0;
            });
            return ok;
        });
    };
    std::printf("Searches at %s, %d rounds, own connection and the kept one alternated (%s):\n",
                index.c_str(), rounds, "medians");
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t q = 0; q < n; ++q) {
            // The kept connection opened afresh for each query's first search, as after the start.
            kiv::close_search_reader();
            if (round % 2) on_own_connection(q);
            kept(first[q], q);
            kept(again[q], q);
            if (round % 2 == 0) on_own_connection(q);
        }
        for (std::size_t q = 0; q < n; ++q) kept(after_others[q], q);
    }
    // The kept connection as a long session has it: open through every query of a first pass
    // (not counted) and of the rounds after it.
    kiv::close_search_reader();
    for (int round = 0; round <= rounds; ++round)
        for (std::size_t q = 0; q < n; ++q) {
            figures unused;
            kept(round ? all_along[q] : unused, q);
        }
    kiv::close_search_reader();
    std::printf("  %-30s %17s %17s %17s %17s %17s   aim\n", "wall (cpu) ms", "own connection",
                "kept: first", "kept: again", "after the others", "open all along");
    for (std::size_t q = 0; q < n; ++q) {
        auto cell = [](const figures& f) {
            char text[64];
            std::snprintf(text, sizeof text, "%7.1f (%7.1f)", median(f.wall), median(f.cpu));
            return std::string(text);
        };
        const double typical = median(after_others[q].wall);
        // Processor time per photo found, after the others: what grows with the result.
        const double per_photo = median(after_others[q].cpu) * 1000 / std::max<std::size_t>(expected[q].size(), 1);
        std::printf("  %-30s %17s %17s %17s %17s %17s   under 50 ms: %s (%zu photos, %.2f us each)\n",
                    queries[q].label, cell(fresh[q]).c_str(), cell(first[q]).c_str(), cell(again[q]).c_str(),
                    cell(after_others[q]).c_str(), cell(all_along[q]).c_str(), typical < 50 ? "met" : "missed",
                    expected[q].size(), per_photo);
    }
    std::printf("  same photos in the same order every time: %s\n", same ? "yes" : "NO");
    std::printf("  (own connection: a %lld KiB cache; kept: %lld KiB)\n",
                static_cast<long long>(kiv::db_search().page_cache_kib),
                static_cast<long long>(kiv::search_reader_cache_kib));
    print_memory();
    return same ? 0 : 1;
}

// Gives an index written before the keyword texts its texts, step by step as the index
// requests do, and tells how long the opening and the steps took: a step's write transaction
// is what another connection's write may wait for (at most the step's time).
int migrate_keyword_texts(const std::string& index) {
    kiv::db_search db;
    const double cpu_start = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    if (!db.open(index)) return 1;
    std::printf("opened %s in %.3f s (texts complete: %s, earlier trigram table: %s)\n", index.c_str(),
                seconds_since(start), db.keyword_texts_complete() ? "yes" : "no",
                db.has_row_trigrams() ? "yes" : "no");
    std::vector<double> steps, locked;
    start = std::chrono::steady_clock::now();
    for (;;) {
        const auto step_start = std::chrono::steady_clock::now();
        const bool more = db.build_keyword_texts_step() || db.build_keyword_firsts_step();
        steps.push_back(seconds_since(step_start) * 1000);
        locked.push_back(db.last_step_locked_ms());
        if (!more) break;
    }
    const double total = seconds_since(start);
    std::printf("  step ms (of which the write lock held):");
    for (std::size_t i = 0; i < steps.size(); ++i) std::printf(" %.0f (%.0f)", steps[i], locked[i]);
    std::printf("\n  write lock held: longest %.0f ms, median %.0f ms\n",
                *std::max_element(locked.begin(), locked.end()), median(locked));
    std::printf("  %zu steps in %.1f s (process cpu %.1f s), longest %.0f ms, median %.0f ms; complete: %s, "
                "smallest keywords: %s\n",
                steps.size(), total, cpu_seconds() - cpu_start, *std::max_element(steps.begin(), steps.end()),
                median(steps), db.keyword_texts_complete() ? "yes" : "NO",
                db.keyword_firsts_complete() ? "yes" : "NO");
    db.close();
    print_memory();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PHOTOS] [WORK FOLDER]\n", argv[0]);
        return 2;
    }
    const long photos = argc > 2 ? std::atol(argv[2]) : 1000000;
    const std::string work = argc > 3 ? argv[3] : "/tmp";
    if (argc > 6 && std::string(argv[4]) == "dump") return dump_results(argv[5], argv[6]);
    if (argc > 5 && std::string(argv[4]) == "synthetic") {
        // Only the synthetic index of PHOTOS photos, at INDEX, with its planner statistics.
        const std::string index = argv[5];
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(index + suffix);
        kiv::db_search db;
        if (!db.open(index)) return 1;
        synthetic_source source;
        const auto start = std::chrono::steady_clock::now();
        build_synthetic(db, source, photos);
        db.refresh_statistics();
        std::printf("%ld photos in %.1f s, %.0f MB\n", photos, seconds_since(start),
                    std::filesystem::file_size(index) / 1e6);
        return 0;
    }
    if (argc > 5 && std::string(argv[4]) == "queries") {
        if (argc > 7) kiv::search_reader_cache_kib = std::atoll(argv[7]);
        if (argc > 8) kiv::search_reader_mmap_kib = std::atoll(argv[8]);
        return compare_search_connections(argv[5], argc > 6 ? std::atoi(argv[6]) : 5);
    }
    if (argc > 5 && std::string(argv[4]) == "migrate") return migrate_keyword_texts(argv[5]);
    if (argc > 5 && std::string(argv[4]) == "within")
        return compare_within(argv[5], argc > 6 ? std::atoi(argv[6]) : 5);
    if (!meta::init()) return 1;

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file() && e.path().extension() == ".jpg") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (argc > 4 && std::string(argv[4]) == "alternate") {
        alternate_indexing(files, work + "/tamor_bench_small.idx");
        meta::terminate();
        return 0;
    }
    if (argc > 4 && std::string(argv[4]) == "rounds") {
        index_rounds(files, work + "/tamor_bench_small.idx");
        meta::terminate();
        return 0;
    }
    auto digest_start = std::chrono::steady_clock::now();
    for (const std::string& f : files) kiv::make_search_digest(f, kiv::time_now());
    const double digest_rate = files.size() / seconds_since(digest_start);
    const std::string small = work + "/tamor_bench_small.idx";
    const double single_rollback = index_rate(files, small, false, true, false);
    const double single_wal = index_rate(files, small, true, true, false);
    const double rollback = index_rate(files, small, false, true);
    // The write path as the requests use it, and the same with each photo's keywords written
    // at once, alternated and best of three: on a busy machine the load moves between passes.
    double wal = 0, per_photo = 0, request = 0, request_worst = 1e30;
    for (int round = 0; round < 3; ++round) {
        wal = std::max(wal, index_rate(files, small, true, true));
        const double r = request_rate(files, small);
        request = std::max(request, r);
        request_worst = std::min(request_worst, r);
        per_photo = std::max(per_photo, index_rate(files, small, true, true, true, true, false));
    }
    const double bare = index_rate(files, small, true, false);
    const double no_trigrams = index_rate(files, small, true, true, true, false);
    std::printf("Indexing %zu small JPEGs, metadata read included:\n", files.size());
    std::printf("  metadata digest alone, no index               %8.0f photos/s\n", digest_rate);
    std::printf("  one transaction per photo, rollback journal   %8.0f photos/s\n", single_rollback);
    std::printf("  one transaction per photo, write-ahead log    %8.0f photos/s   WAL / rollback = %.2f\n",
                single_wal, single_wal / single_rollback);
    std::printf("  batches, read and written in turn, rollback   %8.0f photos/s\n", rollback);
    std::printf("  batches, in turn, write-ahead log             %8.0f photos/s   WAL / rollback = %.2f\n",
                wal, wal / rollback);
    std::printf("  batches, write-ahead log, no lookup indexes   %8.0f photos/s   with / without = %.2f\n",
                bare, wal / bare);
    std::printf("  batches, write-ahead log, no keyword trigrams %8.0f photos/s   with / without = %.2f\n",
                no_trigrams, wal / no_trigrams);
    std::printf("  batches, write-ahead log, keywords per photo  %8.0f photos/s   at commit / per photo = %.2f\n",
                per_photo, wal / per_photo);

    std::printf("  the index request, reading ahead on a helper  %8.0f photos/s   request / in turn = %.2f"
                "   (worst of three %.0f)\n", request, request / wal, request_worst);
    std::printf("  aim: over 2,000 photos/s through the index request, in every round: %s\n",
                request_worst > 2000 ? "met" : "missed");
    index_rounds(files, small);
    if (argc > 4 && std::string(argv[4]) == "indexing") {
        alternate_indexing(files, small);
        meta::terminate();
        return 0;
    }

    // The same index grown through three sizes, the queries run at each.
    std::vector<long> sizes;
    for (long n = photos; n >= 10000 && sizes.size() < 3; n /= 10) sizes.insert(sizes.begin(), n);
    if (sizes.empty()) sizes.push_back(photos);
    const std::string big = work + "/tamor_bench_big.idx";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(big + suffix);
    kiv::db_search db;
    if (!db.open(big)) return 1;
    synthetic_source source;
    const std::size_t query_count = std::size(queries);
    std::vector<std::vector<double>> ms(sizes.size(), std::vector<double>(query_count));
    std::vector<std::vector<std::size_t>> found(sizes.size(), std::vector<std::size_t>(query_count));
    double built_seconds = 0;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        auto start = std::chrono::steady_clock::now();
        build_synthetic(db, source, sizes[s]);
        built_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        db.refresh_statistics();
        const double analyse_ms = seconds_since(start) * 1000;
        std::printf("Synthetic index of %ld photos: built in %.1f s in all (%.0f photos/s in "
                    "large transactions), %.0f MB, planner statistics in %.0f ms\n",
                    sizes[s], built_seconds, sizes[s] / built_seconds,
                    std::filesystem::file_size(big) / 1e6, analyse_ms);
        for (std::size_t q = 0; q < query_count; ++q)
            ms[s][q] = time_query(db, queries[q].expression, found[s][q]);
    }
    std::printf("Typical queries, best of three, ms (photos found):\n");
    std::printf("  %-30s", "");
    for (long n : sizes) std::printf(" %21ld", n);
    std::printf("   aim at %ld: under 50 ms, growing no faster than the result\n", sizes.back());
    for (std::size_t q = 0; q < query_count; ++q) {
        std::printf("  %-30s", queries[q].label);
        for (std::size_t s = 0; s < sizes.size(); ++s)
            std::printf(" %9.1f (%9zu)", ms[s][q], found[s][q]);
        // Growth per tenfold: time against result, from the first size to the last.
        const double steps = sizes.size() > 1 ? std::log10(double(sizes.back()) / sizes.front()) : 1;
        const double time_growth = std::pow(ms.back()[q] / std::max(ms.front()[q], 1e-3), 1 / steps);
        const double result_growth =
            std::pow(double(std::max<std::size_t>(found.back()[q], 1)) /
                         std::max<std::size_t>(found.front()[q], 1), 1 / steps);
        const bool met = ms.back()[q] >= 0 && ms.back()[q] < 50 &&
                         (sizes.size() < 2 || time_growth <= result_growth * 1.25);
        std::printf("   x%.1f / x%.1f per tenfold  %s\n", time_growth, result_growth,
                    met ? "met" : "missed");
    }
    {
        const std::int64_t cache = kiv::db_search().page_cache_kib;
        std::printf("Each search on a connection of its own at %ld, as the program searches (open, "
                    "search, close; best of three), ms:\n", sizes.back());
        std::printf("  %-30s %9s %9s   %s\n", "", "cache", "64 MB", "64 MB / cache");
        for (const query_case& q : queries) {
            std::size_t count = 0, count_large = 0;
            const double t = time_fresh_query(big, cache, q.expression, count);
            const double large = time_fresh_query(big, 64 * 1024, q.expression, count_large);
            std::printf("  %-30s %9.1f %9.1f   %.2f   (%zu photos)  %s\n", q.label, t, large,
                        large / t, count, t >= 0 && t < 50 ? "under 50 ms" : "over 50 ms");
        }
        std::printf("  (cache: %lld KiB)\n", static_cast<long long>(cache));
    }
    std::printf("Query plans at %ld:\n", sizes.back());
    for (const query_case& q : queries)
        std::printf("  %-30s %s\n", q.label, plan_summary(db, q.expression).c_str());
    std::printf("  %s keyword rows\n", [&] {
        std::string n;
        db.execute("SELECT COUNT(*) FROM keywords_table;", {},
                   [&](int, const char* const* t) { n = t[0] ? t[0] : ""; });
        return n;
    }().c_str());
    const std::vector<double>& with = ms.back();
    {
        kiv::db_search scan;
        scan.keyword_trigrams = false;
        scan.open(big);
        std::printf("The same at %ld reading every keyword, without the trigram table:\n", sizes.back());
        for (std::size_t i = 0; i < query_count; ++i) {
            std::size_t count = 0;
            const double t = time_query(scan, queries[i].expression, count);
            std::printf("  %-30s %9.1f ms %8zu photos   scan / trigrams = %.1f\n", queries[i].label, t,
                        count, t / with[i]);
        }
    }
    db.drop_lookup_indexes();
    db.statement_time_limit_ms = 30000;
    std::printf("The same at %ld without the lookup indexes (interrupted after 30 s):\n", sizes.back());
    for (std::size_t i = 0; i < query_count; ++i) {
        std::size_t count = 0;
        const double t = time_query(db, queries[i].expression, count);
        if (t < 0)
            std::printf("  %-30s over 30 s\n", queries[i].label);
        else
            std::printf("  %-30s %9.1f ms   without / with = %.1f\n", queries[i].label, t, t / with[i]);
    }
    meta::terminate();
    return 0;
}
