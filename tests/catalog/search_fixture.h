// Photo folders for the search-index tests: small JPEGs written by the imaging core, their
// metadata written by exiftool (one run for a whole folder), and a look into the index file.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/db_search.h"
#include "pix/picture.h"

extern char** environ;

namespace search_test {

// A folder under the system temp folder, removed with the object.
class temp_folder {
public:
    explicit temp_folder(const std::string& base = std::filesystem::temp_directory_path().string()) {
        std::string pattern = base + "/tamor_search_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) root = made;
    }
    ~temp_folder() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

// An 8 x 8 grey JPEG without metadata.
inline bool write_plain_jpeg(const std::string& path) {
    pix::write_image_options options;
    if (!options.bitmap.allocate(8, 3, 8)) return false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) options.bitmap.row(y)[x] = static_cast<std::uint8_t>(40 + 8 * y);
    return pix::write_image(options, path);
}

// One photo to make: its path and the exiftool assignments ("-Model=X5") for it.
struct photo_spec {
    std::string path;
    std::vector<std::string> tags;
};

// Writes every JPEG, then runs exiftool once for all of them (an argument file with one
// -execute per photo), without a shell. False when anything failed.
inline bool make_photos(const std::vector<photo_spec>& photos, const std::string& work_folder) {
    bool any_tags = false;
    for (const photo_spec& p : photos) {
        std::filesystem::create_directories(std::filesystem::path(p.path).parent_path());
        if (!write_plain_jpeg(p.path)) return false;
        any_tags = any_tags || !p.tags.empty();
    }
    if (!any_tags) return true;
    const std::string args_path = work_folder + "/exiftool.args";
    {
        std::ofstream args(args_path);
        bool first = true;
        for (const photo_spec& p : photos) {
            if (p.tags.empty()) continue;
            if (!first) args << "-execute\n";
            first = false;
            args << "-overwrite_original\n-q\n-m\n-charset\nutf8\n-codedcharacterset=utf8\n";
            for (const std::string& t : p.tags) args << t << "\n";
            args << p.path << "\n";
        }
    }
    std::vector<std::string> words{"/usr/bin/exiftool", "-@", args_path};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    std::filesystem::remove(args_path);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of photos made once per build and reused by later test processes (ctest runs each
// test in a process of its own, and exiftool costs most of a test's time). `names` are relative
// paths; the folder is named after a digest of the photo descriptions, so a changed description
// makes a new folder.
// Empty when the photos could not be made.
inline std::string shared_photo_folder(const std::vector<photo_spec>& relative) {
    std::string key;
    for (const photo_spec& p : relative) {
        key += p.path + '\n';
        for (const std::string& t : p.tags) key += t + '\n';
    }
    const std::string shared = TAMOR_TEST_SHARED_DIR;
    std::error_code made;
    std::filesystem::create_directories(shared, made);
    const std::string folder = shared + "/search_photos_" + std::to_string(std::hash<std::string>{}(key));
    if (std::filesystem::exists(folder + "/.complete")) return folder;
    temp_folder work(shared);  // beside it, so that it can be renamed into place
    std::vector<photo_spec> specs;
    for (const photo_spec& p : relative) specs.push_back({work.path(p.path), p.tags});
    if (!make_photos(specs, work.root)) return {};
    std::ofstream(work.path(".complete")).close();
    std::error_code ec;
    std::filesystem::rename(work.root, folder, ec);  // another process may have won: use its folder
    if (!ec) work.root.clear();
    return std::filesystem::exists(folder + "/.complete") ? folder : std::string();
}

// The rows of a query on the index, each row's columns joined by '|' (NULL as "~").
inline std::vector<std::string> rows(kiv::db_search& db, const std::string& sql,
                                     const kiv::sql_values& values = {}) {
    std::vector<std::string> out;
    db.execute(sql, values, [&](int n, const char* const* texts) {
        std::string row;
        for (int i = 0; i < n; ++i) {
            if (i) row += "|";
            row += texts[i] ? texts[i] : "~";
        }
        out.push_back(row);
    });
    return out;
}

inline std::string one(kiv::db_search& db, const std::string& sql, const kiv::sql_values& values = {}) {
    std::vector<std::string> r = rows(db, sql, values);
    return r.empty() ? std::string("<none>") : r.front();
}

// Rows of every table that belong to a path, as "table:count".
inline std::string detail_counts(kiv::db_search& db, const std::string& path) {
    std::string id = db.find_url_id(path);
    std::string out;
    for (const char* table : {"keywords_table", "info_table", "exif_table", "gps_table",
                              "iptc_contact_table", "iptc_content_table", "iptc_image_table",
                              "iptc_status_table"}) {
        if (!out.empty()) out += " ";
        out += std::string(table) + ":" +
               one(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE url_id = ?", {id});
    }
    return out;
}

// Runs each expression through both connections, expects the same photos in the same order,
// and gives how many the second found in all (a comparison of nothing proves nothing).
template <std::size_t count>
std::size_t expect_same_results(kiv::db_search& db, kiv::db_search& plain, const char* const (&expressions)[count],
                                const std::string& when) {
    std::size_t found = 0;
    for (const char* expression : expressions) {
        kiv::string_list narrowed, scanned;
        db.run_search({}, expression, narrowed);
        plain.run_search({}, expression, scanned);
        EXPECT_EQ(narrowed, scanned) << when << ": " << expression;
        found += scanned.size();
    }
    return found;
}

}  // namespace search_test
