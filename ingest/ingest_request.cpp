#include "ingest/ingest_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "catalog/db_search.h"
#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "framework/transfer_temp.h"
#include "meta/writer.h"

namespace kiv {

// ---- texts

static std::mutex text_lock;
static transfer_text_lookup& text_lookup() {
    static transfer_text_lookup lookup;
    return lookup;
}

void set_transfer_text_lookup(transfer_text_lookup lookup) {
    std::lock_guard<std::mutex> hold(text_lock);
    text_lookup() = std::move(lookup);
}

std::string transfer_text(const std::string& key) {
    {
        std::lock_guard<std::mutex> hold(text_lock);
        if (text_lookup()) {
            std::string t = text_lookup()(key);
            if (!t.empty()) return t;
        }
    }
    static const std::map<std::string, std::string> built_in = {
        {"str_success", "success"},
        {"str_source_file_not_exist", "source file not exist"},
        {"str_source_file_cant_open", "source file cant open"},
        {"str_destination_file_not_created", "destination file not created"},
        {"str_destination_file_already_exist", "destination file already exist"},
        {"str_destination_file_no_name", "destination file no name"},
        {"str_backup_file_not_created", "backup file not created"},
        {"str_copy_uncompleted", "copy uncompleted"},
        {"str_backup_uncompleted", "backup uncompleted"},
        {"str_sidecar_file_not_copied", "sidecar file not copied"},
        {"str_destination_file_outside_folder", "destination file outside destination folder"},
        {"str_source_file_not_removed", "source file not removed"},
        {"str_copy", "Copy"},
        {"str_move", "Move"},
        {"str_source_file", "Source file"},
        {"str_destination_file", "Destination file"},
        {"str_backup_file", "Backup file"},
    };
    auto it = built_in.find(key);
    return it == built_in.end() ? std::string() : it->second;
}

std::string transfer_result_text(int status) {
    static const char* const keys[] = {nullptr,
                                       "str_success",
                                       "str_source_file_not_exist",
                                       "str_source_file_cant_open",
                                       "str_destination_file_not_created",
                                       "str_destination_file_already_exist",
                                       "str_destination_file_no_name",
                                       "str_backup_file_not_created",
                                       "str_copy_uncompleted",
                                       "str_backup_uncompleted",
                                       "str_sidecar_file_not_copied",
                                       "str_destination_file_outside_folder",
                                       "str_source_file_not_removed"};
    if (status < 1 || status > 12) return {};
    return transfer_text(keys[status]);
}

std::string transfer_log_line(const transfer_entry& e) {
    std::string line = transfer_result_text(e.status);
    line += " : " + transfer_text(e.modes[0] == 1 ? "str_copy" : "str_move");
    line += " : " + transfer_text("str_source_file") + " (" + url_to_path(e.source.url) + ")";
    if (!e.destination.url.empty())
        line += " : " + transfer_text("str_destination_file") + " (" +
                url_to_path(e.destination.url) + ")";
    if (!e.second_destination.url.empty())
        line += " : " + transfer_text("str_backup_file") + " (" +
                url_to_path(e.second_destination.url) + ")";
    if (e.status != transfer_code::success && !e.reason.empty()) line += " : " + e.reason;
    return line;
}

std::string transfer_log_path(const std::string& destination_folder) {
    return join_path(normalize_path(destination_folder), "tamor_ingest_log.txt");
}

bool write_transfer_log(const std::string& log_path, const std::vector<transfer_entry>& entries,
                        std::string* why) {
    std::FILE* f = std::fopen(log_path.c_str(), "w+");
    int error = f ? 0 : errno;
    if (f) {
        for (const transfer_entry& e : entries)
            if (std::fprintf(f, "%s\n", transfer_log_line(e).c_str()) < 0 && error == 0) error = errno;
        // A full disk shows itself only when the buffer goes out.
        if (std::fflush(f) != 0 && error == 0) error = errno;
        if (std::fclose(f) != 0 && error == 0) error = errno;
    }
    if (error != 0 && why) *why = std::strerror(error);
    return error == 0;
}

// ---- the copy

namespace {

// A 64-bit digest of the content, word by word; strong enough to tell a damaged copy from a
// whole one, fast enough to run at disk speed.
struct content_digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::uint64_t length = 0;
    void add(const unsigned char* p, std::size_t n) {
        length += n;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    bool operator==(const content_digest& o) const { return h == o.h && length == o.length; }
};

struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool copy_verified(const std::string& source, const std::string& target, const copy_options& o) {
    std::string ignored;
    return copy_verified(source, target, o, ignored);
}

bool copy_verified(const std::string& source, const std::string& target, const copy_options& o,
                   std::string& why) {
    why.clear();
    auto fail_with = [&](int error) {
        why = std::strerror(error);
        return false;
    };
    fd_closer in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return fail_with(errno);
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return fail_with(errno);
    if (!S_ISREG(st.st_mode)) {
        why = "not a file";
        return false;
    }
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::string folder, name;
    if (!split_path(target, folder, name) || name.empty()) {
        why = "no file name";
        return false;
    }
    std::string temp;
    fd_closer out;
    out.fd = create_transfer_temp(folder, temp);
    if (out.fd < 0) return fail_with(errno);
    int error = 0;
    bool ok = true;
    content_digest written;
    bool copied_by_kernel = false;
    if (!o.verify && o.copy_fault_after == 0) {
        // Nothing to check afterwards: the kernel copies without a trip through this process.
        off_t left = st.st_size;
        while (left > 0) {
            ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr,
                                          static_cast<std::size_t>(left), 0);
            if (n <= 0) break;
            left -= n;
        }
        copied_by_kernel = left == 0;
        written.length = static_cast<std::uint64_t>(st.st_size - left);
        if (!copied_by_kernel && (::lseek(in.fd, 0, SEEK_SET) != 0 || ::ftruncate(out.fd, 0) != 0 ||
                                  ::lseek(out.fd, 0, SEEK_SET) != 0)) {
            error = errno;
            ok = false;
        }
    }
    if (ok && !copied_by_kernel) {
        written = content_digest();
        std::vector<unsigned char> buffer(1 << 20);
        long long total = 0;
        for (;;) {
            ssize_t r = ::read(in.fd, buffer.data(), buffer.size());
            if (r < 0) {
                if (errno == EINTR) continue;
                error = errno;
                ok = false;
                break;
            }
            if (r == 0) break;
            std::size_t n = static_cast<std::size_t>(r);
            if (o.copy_fault_after > 0 && total + static_cast<long long>(n) > o.copy_fault_after) {
                // The hook stands for a medium that filled up.
                error = ENOSPC;
                ok = false;
                break;
            }
            written.add(buffer.data(), n);
            if (!write_all(out.fd, buffer.data(), n)) {
                error = errno;
                ok = false;
                break;
            }
            total += static_cast<long long>(n);
        }
    }
    // mkstemp made the file private; the copy gets the source's permissions.
    if (ok && ::fchmod(out.fd, st.st_mode & 07777) != 0) {
        error = errno;
        ok = false;
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.fd, times) != 0) {
            error = errno;
            ok = false;
        }
    }
    if (ok && ::fsync(out.fd) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && o.verify) {
        // Read what the medium holds, not what the page cache remembers writing.
        ::posix_fadvise(out.fd, 0, 0, POSIX_FADV_DONTNEED);
        content_digest back;
        std::vector<unsigned char> buffer(1 << 20);
        off_t at = 0;
        for (;;) {
            ssize_t r = ::pread(out.fd, buffer.data(), buffer.size(), at);
            if (r < 0) {
                if (errno == EINTR) continue;
                error = errno;
                ok = false;
                break;
            }
            if (r == 0) break;
            back.add(buffer.data(), static_cast<std::size_t>(r));
            at += r;
        }
        // The source may have changed while it was read: its size must still be what was copied.
        struct stat now{};
        if (ok && !(back == written && ::fstat(in.fd, &now) == 0 &&
                    static_cast<std::uint64_t>(now.st_size) == written.length)) {
            why = "the copy differs from the original";
            ok = false;
        }
    }
    // The descriptor, and with it the owner's lock, stays open until the name is settled.
    if (ok) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            ok = false;
            struct stat there{};
            // Only a file is ever replaced; a folder of that name stays and the copy fails.
            if (error == EEXIST && o.replace && ::lstat(target.c_str(), &there) == 0 &&
                S_ISREG(there.st_mode)) {
                // The new copy is whole beside the old one: only now may the old one go.
                recycle_file(target);
                ok = ::rename(temp.c_str(), target.c_str()) == 0;
                if (!ok) error = errno;
            }
        }
    }
    if (!ok) ::unlink(temp.c_str());
    ::close(out.fd);
    out.fd = -1;
    release_transfer_temp(temp);
    if (!ok) {
        if (why.empty()) why = error == EEXIST ? "the destination exists" : std::strerror(error ? error : EIO);
        return false;
    }
    if (o.sync_name) sync_folder(folder);
    return true;
}

bool on_removable_medium(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    char base[96];
    std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream f(std::string(base) + rel);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

// ---- settings

void ingest_settings::set_token_everywhere(const std::string& token, const std::string& value) {
    file_template.set_token(token, value);
    folder_template.set_token(token, value);
    second_file_template.set_token(token, value);
    second_folder_template.set_token(token, value);
}

static std::string collapse_slashes(const std::string& path) {
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

std::string ingest_settings::make_destination(rename_template& file_t, rename_template& folder_t,
                                              const std::string& root,
                                              const std::string& source_path, int i,
                                              bool& outside) {
    outside = false;
    time_value now = clock();
    folder_t.fill_ingest_tokens(source_path, custom_name, created, modified, now);
    file_t.fill_ingest_tokens(source_path, custom_name, created, modified, now);
    file_t.separator = separator;
    std::string clean_root = normalize_path(root);
    std::string folder = collapse_slashes(clean_root + "/" + folder_t.expand() + "/");
    folder = normalize_path(folder);
    const std::string counter =
        format_counter(static_cast<long long>(clamp_counter_start(counter_start)) + i, counter_digits);
    file_t.set_token("<counter>", counter);
    std::string extension;
    path_extension(source_path, extension);
    std::string path = collapse_slashes(folder + "/" + file_t.expand() + extension);
    if (!path_stays_under(clean_root, path)) {
        outside = true;
        return path;
    }
    std::string parent, name;
    if (split_path(path, parent, name)) create_folder_path(parent);
    return path;
}

// ---- the request

void ingest_file_request::prepare_file(const open_option&) {}

void ingest_file_request::build_entries() {
    entries.clear();
    source_created.clear();
    for (std::size_t i = 0; i < settings.sources.size(); ++i) {
        const open_option& source = settings.sources[i];
        std::string path = url_to_path(source.url);
        time_value created = no_time, modified = no_time, accessed = no_time;
        std::int64_t size = 0;
        if (get_file_info(path, created, modified, accessed, size)) {
            settings.created = created;
            settings.modified = modified;
        }
        time_value file_created = created;
        prepare_file(source);
        transfer_entry e;
        e.source.assign(source);
        e.source.url = path_to_url(path);
        bool outside = false;
        std::string dest = settings.make_destination(settings.file_template, settings.folder_template,
                                                     settings.destination_folder, path,
                                                     static_cast<int>(i), outside);
        e.destination.url = path_to_url(dest);
        if (outside) e.status = transfer_code::destination_outside;
        if (!settings.second_folder.empty() && settings.second_copy) {
            bool second_outside = false;
            std::string second = settings.make_destination(
                settings.second_file_template, settings.second_folder_template,
                settings.second_folder, path, static_cast<int>(i), second_outside);
            e.second_destination.url = path_to_url(second);
            if (second_outside) e.status = transfer_code::destination_outside;
        }
        e.modes[0] = settings.transfer_mode;
        e.modes[1] = settings.destination_rule;
        e.modes[2] = settings.second_rule;
        e.companions = settings.companions;
        entries.push_back(std::move(e));
        source_created.push_back(file_created);
    }
}

static std::string scheme_of(const std::string& url) {
    std::size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

static bool same_file(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

static std::string folder_of(const std::string& path) {
    std::string folder, name;
    split_path(path, folder, name);
    return folder.empty() ? std::string(".") : folder;
}

static std::string file_name_or_path(const std::string& path) {
    std::string folder, name;
    return split_path(path, folder, name) && !name.empty() ? name : path;
}

static bool exists_at(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// stem_<stamp><ext>, then stem_<stamp>_2<ext> ... until the name is free in the folder and in
// the batch.
static std::string stamped_path(const std::string& path, const std::set<std::string>& taken) {
    std::string folder, name, stem, extension;
    split_path(path, folder, name);
    path_stem(path, stem);
    path_extension(path, extension);
    std::string base = folder + "/" + stem + "_" + timestamp_text();
    std::string candidate = base + extension;
    for (int n = 2; exists_at(candidate) || taken.count(candidate); ++n)
        candidate = base + "_" + std::to_string(n) + extension;
    return candidate;
}

// Decides the name of one copy under its rule; false when the rule refuses.
static bool apply_rule(std::string& path, int rule, const std::set<std::string>& taken) {
    bool in_batch = taken.count(path) != 0;
    if (!in_batch && !exists_at(path)) return true;
    if (rule == 2) return false;
    // An earlier entry of this batch wrote that name: never write over it.
    if (rule == 3 || in_batch) path = stamped_path(path, taken);
    return true;
}

void ingest_file_request::transfer(transfer_entry& e) {
    if (e.status != 0) return;
    const std::string source_scheme = scheme_of(e.source.url);
    const std::string source = url_to_path(e.source.url);
    if (source_scheme == "ftp") {
        e.status = transfer_code::source_cant_open;
        return;
    }
    if (source_scheme == "file" && !file_exists(source)) {
        e.status = transfer_code::source_missing;
        return;
    }
    if (scheme_of(e.destination.url) == "ftp") {
        e.status = transfer_code::destination_not_created;
        return;
    }
    std::string dest = url_to_path(e.destination.url);
    std::string stem;
    path_stem(dest, stem);
    if (stem.empty()) {
        e.status = transfer_code::destination_no_name;
        return;
    }
    if (!e.second_destination.url.empty() && scheme_of(e.second_destination.url) == "ftp") {
        e.status = transfer_code::backup_not_created;
        return;
    }
    // Reorganising in place: the photo already is where it belongs.
    if (same_file(source, dest)) {
        taken_.insert(dest);
        e.status = transfer_code::success;
        return;
    }
    sweeper_.sweep(folder_of(dest));
    // The same bytes already at the destination (a transfer killed after its copy was named):
    // the copy is done; the rules are only for other files.
    const bool dest_there = !taken_.count(dest) && already_transferred(source, dest);
    if (!dest_there && !apply_rule(dest, e.modes[1], taken_)) {
        e.status = transfer_code::destination_exists;
        return;
    }
    e.destination.url = path_to_url(dest);

    copy_options o;
    o.verify = settings.verify;
    o.copy_fault_after = settings.copy_fault_after;
    o.sync_name = e.modes[0] == 2;
    std::string why;
    if (!e.second_destination.url.empty()) {
        std::string second = url_to_path(e.second_destination.url);
        sweeper_.sweep(folder_of(second));
        if (!same_file(source, second)) {
            const bool second_there = !taken_.count(second) && already_transferred(source, second);
            if (second_there) {
                taken_.insert(second);
            } else if (apply_rule(second, e.modes[2], taken_)) {
                e.second_destination.url = path_to_url(second);
                o.replace = e.modes[2] == 1;
                if (!copy_verified(source, second, o, why)) {
                    e.status = transfer_code::backup_uncompleted;
                    e.reason = why;
                    return;
                }
                taken_.insert(second);
            }
            // A refused second copy keeps the one already there; the main copy goes on.
        }
    }
    o.replace = e.modes[1] == 1;
    if (!dest_there && !copy_verified(source, dest, o, why)) {
        e.status = transfer_code::copy_uncompleted;
        e.reason = why;
        return;
    }
    taken_.insert(dest);
    e.status = transfer_code::success;

    const bool move = e.modes[0] == 2 && source_scheme == "file";
    const bool remove_by_delete = settings.delete_moved_sources >= 0
                                      ? settings.delete_moved_sources == 1
                                      : on_removable_medium(source);
    auto let_go = [&](const std::string& path) {
        return remove_by_delete ? delete_file(path) : recycle_file(path);
    };
    // Companions follow their photo only once its copy is whole and checked; one already there
    // byte for byte counts as copied.
    string_list found = companion_paths(source, e.companions);
    std::vector<std::string> copied;
    for (const std::string& companion : found) {
        std::string extension;
        path_extension(companion, extension);
        std::string target = replace_extension(extension, dest);
        o.replace = true;
        std::string companion_why;
        if (already_transferred(companion, target) || copy_verified(companion, target, o, companion_why)) {
            taken_.insert(target);
            copied.push_back(companion);
        } else {
            e.status = transfer_code::sidecar_not_copied;
            if (e.reason.empty()) e.reason = file_name_or_path(companion) + ": " + companion_why;
        }
    }
    // A move is one unit: its sources go only when the photo and every companion are in place,
    // the companions first, so a photo left at its source still has its unmoved companions.
    if (move && e.status == transfer_code::success) {
        for (const std::string& c : copied) {
            if (!let_go(c)) {
                e.status = transfer_code::source_not_removed;
                e.reason = last_file_error();
                return;
            }
        }
        if (!let_go(source)) {
            e.status = transfer_code::source_not_removed;
            e.reason = last_file_error();
        }
    }
}

thread_reponse* ingest_file_request::execute() {
    thread_reponse* r = thread_request::execute();
    taken_.clear();
    sweeper_.clear();
    build_entries();
    entry_count = static_cast<int>(entries.size());
    successes = 0;
    for (transfer_entry& e : entries) {
        transfer(e);
        if (e.status == transfer_code::success) ++successes;
    }
    r->value.set(successes);
    return r;
}

ingest_media_file_request::ingest_media_file_request() {
    settings.companions = {".THM", ".xmp"};
}

void ingest_media_file_request::prepare_file(const open_option& source) {
    std::string path = url_to_path(source.url);
    photo_token_values v = read_photo_tokens(path, "_");
    if (v.original_time != no_time) settings.created = v.original_time;
    settings.set_token_everywhere("<model>", v.model);
    settings.set_token_everywhere("<iso>", v.iso);
    settings.set_token_everywhere("<focal>", v.focal);
    settings.set_token_everywhere("<aperture>", v.aperture);
    settings.set_token_everywhere("<speed>", v.speed);
    settings.set_token_everywhere("<rating>", v.rating);
    settings.set_token_everywhere("<coloring>", v.coloring);
    settings.set_token_everywhere("<gps>", v.gps);
    settings.second_copy = static_cast<std::int8_t>(v.rating_value) >= settings.minimum_second_rating;
    float step = denominator > 0 ? 100.0f / static_cast<float>(denominator) : 0.0f;
    progress.set(static_cast<float>(prepared + 1) * step);
    ++prepared;
}

bool ingest_media_file_request::write_log_and_record() {
    std::vector<transfer_entry> done;
    for (const transfer_entry& e : entries)
        if (e.status != 0) done.push_back(e);
    const std::string log = transfer_log_path(settings.destination_folder);
    std::string why;
    log_error.clear();
    const bool logged = write_transfer_log(log, done, &why);
    if (!logged) log_error = "The transfer log \"" + log + "\" could not be written: " + why;
    if (transfered_record_path.empty()) return logged;
    db_transfered_file record;
    if (!record.open_at(transfered_record_path)) return logged;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].status == transfer_code::success)
            record.add(url_to_path(entries[i].source.url), source_created[i]);
    return logged;
}

thread_reponse* ingest_media_file_request::execute() {
    thread_reponse* r = thread_request::execute();
    taken_.clear();
    sweeper_.clear();
    progress.set(0.0f);
    prepared = 0;
    denominator = 2 * static_cast<int>(settings.sources.size());
    build_entries();
    entry_count = static_cast<int>(entries.size());
    successes = 0;
    db_search index;
    bool indexing = !search_index.empty() && (index_destination || index_second) &&
                    index.open(search_index);
    float step = denominator > 0 ? 100.0f / static_cast<float>(denominator) : 0.0f;
    bool stopped = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (is_cancelled()) {
            stopped = true;
            break;
        }
        transfer_entry& e = entries[k];
        transfer(e);
        if (e.status == transfer_code::success) {
            ++successes;
            std::string dest = url_to_path(e.destination.url);
            if (file_exists(dest)) {
                if (write_iptc_destination) meta::write_tags(dest, iptc_tags);
                if (index_destination && indexing) index.index(dest, false);
            }
            if (!e.second_destination.url.empty()) {
                std::string second = url_to_path(e.second_destination.url);
                if (file_exists(second)) {
                    if (write_iptc_second) meta::write_tags(second, iptc_tags);
                    if (index_second && indexing) index.index(second, false);
                }
            }
        }
        progress.set(k + 1 == entries.size()
                         ? 100.0f
                         : static_cast<float>(static_cast<int>(k) + prepared + 1) * step);
        after_entry(static_cast<int>(k));
    }
    index.close();
    // A cancelled run is never handed to its dialog: what was transferred is logged and recorded
    // here, so that the next ingest does not bring the same files in again.
    if (stopped || is_cancelled()) write_log_and_record();
    r->value.set(successes == entry_count ? 1 : 0);
    return r;
}

}  // namespace kiv
