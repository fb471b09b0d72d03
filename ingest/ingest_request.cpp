#include "ingest/ingest_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
                        std::string* why, const std::string& closing_line) {
    // The log's name may be taken by a pipe or a device: refused at once, never waited on.
    std::string refused;
    const int fd = open_regular_file_to_write(log_path, "w+", &refused);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
    int error = f ? 0 : errno;
    if (fd >= 0 && !f) ::close(fd);
    if (f) {
        for (const transfer_entry& e : entries)
            if (std::fprintf(f, "%s\n", transfer_log_line(e).c_str()) < 0 && error == 0) error = errno;
        if (!closing_line.empty() && std::fprintf(f, "%s\n", closing_line.c_str()) < 0 && error == 0) error = errno;
        // A full disk shows itself only when the buffer goes out.
        if (std::fflush(f) != 0 && error == 0) error = errno;
        struct stat st{};
        const bool plain_file = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        if (std::fclose(f) != 0 && error == 0) error = errno;
        // A log cut short (empty on a disk full from the start) would read as a transfer of
        // fewer files: none is left, and the caller says why.
        if (error != 0 && plain_file) ::unlink(log_path.c_str());
    }
    if (error != 0 && why) *why = refused.empty() ? std::strerror(error) : refused;
    return error == 0;
}

std::string replaced_copies_text(int count, const std::string& whose) {
    if (count <= 0) return {};
    return count == 1 ? "1 existing copy differed from " + whose + " and was moved to the Trash and replaced."
                      : std::to_string(count) + " existing copies differed from " + whose +
                            " and were moved to the Trash and replaced.";
}

// ---- the copy

namespace {

// A digest of the content, word by word; strong enough to tell a damaged copy from a whole one,
// fast enough to run at disk speed. Eight lanes take turns by word, so that their
// multiplications run side by side, kept in registers for a whole piece (four lanes waited on
// each other's results: half the speed). Each step is invertible for a given word, so one changed
// word always changes its lane's end value, and the order of the words counts. Bytes are taken in
// groups of 64 whatever the pieces they come in; the last partial group is compared as it is.
struct content_digest {
    static constexpr std::size_t lanes = 8, group_bytes = lanes * 8;
    std::uint64_t h[lanes] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9ce484222325cbf2ull,
                              0x2325cbf29ce48422ull, 0xf29ce484222325cbull, 0x4222325cbf29ce48ull,
                              0xe484222325cbf29cull, 0x25cbf29ce4842223ull};
    std::uint64_t length = 0;
    unsigned char tail[group_bytes] = {};
    std::size_t held = 0;
    void groups(const unsigned char* p, std::size_t count) {
        std::uint64_t s[lanes];
        std::memcpy(s, h, sizeof s);
        for (; count > 0; --count, p += group_bytes) {
            std::uint64_t w[lanes];
            std::memcpy(w, p, group_bytes);
            for (std::size_t k = 0; k < lanes; ++k) {
                s[k] = (s[k] ^ w[k]) * 0x100000001b3ull;
                s[k] ^= s[k] >> 29;
            }
        }
        std::memcpy(h, s, sizeof s);
    }
    void add(const unsigned char* p, std::size_t n) {
        length += n;
        if (held) {
            const std::size_t take = std::min(group_bytes - held, n);
            std::memcpy(tail + held, p, take);
            held += take, p += take, n -= take;
            if (held < group_bytes) return;
            groups(tail, 1);
            held = 0;
        }
        groups(p, n / group_bytes);
        p += n / group_bytes * group_bytes;
        n %= group_bytes;
        std::memcpy(tail, p, n);
        held = n;
    }
    bool operator==(const content_digest& o) const {
        return length == o.length && std::memcmp(h, o.h, sizeof h) == 0 && held == o.held &&
               std::memcmp(tail, o.tail, held) == 0;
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

constexpr std::size_t copy_buffer_size = 1 << 20;

}  // namespace

// One copy on its way: written under a temporary name, flushed and checked (possibly on a helper
// thread), then given its name or removed.
struct pending_copy {
    std::string source, target, folder, temp;
    copy_options o;
    int in = -1, out = -1;
    struct stat st{};
    content_digest written;
    bool ok = true;
    int error = 0;
    std::string why;
    bool settled = false;  // under the settler's lock
    bool replaced = false;  // an existing, different file went to the trash for this copy
};

namespace {

void close_copy(pending_copy& p) {
    if (p.out >= 0) {
        if (!p.ok) ::unlink(p.temp.c_str());
        ::close(p.out);
        p.out = -1;
        release_transfer_temp(p.temp);
    }
    if (p.in >= 0) {
        ::close(p.in);
        p.in = -1;
    }
    if (!p.ok && p.why.empty())
        p.why = p.error == EEXIST ? "the destination exists" : std::strerror(p.error ? p.error : EIO);
}

bool fail_copy(pending_copy& p, int error) {
    p.ok = false;
    if (p.error == 0) p.error = error;
    return false;
}

// Writes the source's bytes under a temporary name in the target's folder, with the source's
// permissions and times, and starts them on their way to the disk; false (nothing left behind)
// when that fails.
bool begin_copy(pending_copy& p) {
    std::string refused;
    p.in = open_regular_file(p.source, false, &refused);
    bool ok = p.in >= 0;
    if (!ok) {
        fail_copy(p, errno);
        p.why = refused;
    }
    if (ok && ::fstat(p.in, &p.st) != 0) ok = fail_copy(p, errno);
    std::string name;
    if (ok && (!split_path(p.target, p.folder, name) || name.empty())) {
        p.why = "no file name";
        ok = fail_copy(p, 0);
    }
    if (ok) {
        ::posix_fadvise(p.in, 0, 0, POSIX_FADV_SEQUENTIAL);
        p.out = create_transfer_temp(p.folder, p.temp);
        if (p.out < 0) ok = fail_copy(p, errno);
    }
    bool copied_by_kernel = false;
    if (ok && !p.o.verify && p.o.copy_fault_after == 0) {
        // Nothing to check afterwards: the kernel copies without a trip through this process.
        off_t left = p.st.st_size;
        while (left > 0) {
            ssize_t n = ::copy_file_range(p.in, nullptr, p.out, nullptr, static_cast<std::size_t>(left), 0);
            if (n <= 0) break;
            left -= n;
        }
        copied_by_kernel = left == 0;
        p.written.length = static_cast<std::uint64_t>(p.st.st_size - left);
        if (!copied_by_kernel && (::lseek(p.in, 0, SEEK_SET) != 0 || ::ftruncate(p.out, 0) != 0 ||
                                  ::lseek(p.out, 0, SEEK_SET) != 0))
            ok = fail_copy(p, errno);
    }
    if (ok && !copied_by_kernel) {
        p.written = content_digest();
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[copy_buffer_size]);
        long long total = 0;
        for (;;) {
            ssize_t r = ::read(p.in, buffer.get(), copy_buffer_size);
            if (r < 0) {
                if (errno == EINTR) continue;
                ok = fail_copy(p, errno);
                break;
            }
            if (r == 0) break;
            std::size_t n = static_cast<std::size_t>(r);
            if (p.o.copy_fault_after > 0 && total + static_cast<long long>(n) > p.o.copy_fault_after) {
                // The hook stands for a medium that filled up.
                ok = fail_copy(p, ENOSPC);
                break;
            }
            p.written.add(buffer.get(), n);
            if (!write_all(p.out, buffer.get(), n)) {
                ok = fail_copy(p, errno);
                break;
            }
            total += static_cast<long long>(n);
        }
    }
    // mkstemp made the file private; the copy gets the source's permissions.
    if (ok && ::fchmod(p.out, p.st.st_mode & 07777) != 0) ok = fail_copy(p, errno);
    if (ok) {
        struct timespec times[2] = {p.st.st_atim, p.st.st_mtim};
        if (::futimens(p.out, times) != 0) ok = fail_copy(p, errno);
    }
    // Writing back starts now, while the next file is copied; the flush only waits for the end.
    if (ok) ::sync_file_range(p.out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!ok) close_copy(p);
    return ok;
}

// Flushes the copy to the medium and, with verification, reads it back from there.
// The digest of a whole file read from its start; false (errno set) when a read fails.
bool digest_file(int fd, content_digest& d, unsigned char* buffer) {
    off_t at = 0;
    for (;;) {
        ssize_t r = ::pread(fd, buffer, copy_buffer_size, at);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        d.add(buffer, static_cast<std::size_t>(r));
        at += r;
    }
}

void settle_copy(pending_copy& p) {
    if (!p.ok) return;
    if (p.o.before_check) p.o.before_check(p.temp);
    if (::fsync(p.out) != 0) {
        fail_copy(p, errno);
        return;
    }
    if (!p.o.verify) return;
    // Read what the medium holds, not what the page cache remembers writing.
    ::posix_fadvise(p.out, 0, 0, POSIX_FADV_DONTNEED);
    content_digest back;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[copy_buffer_size]);
    if (!digest_file(p.out, back, buffer.get())) {
        fail_copy(p, errno);
        return;
    }
    // The source may have changed while it was read: its size must still be what was copied.
    struct stat now{};
    if (!(back == p.written && ::fstat(p.in, &now) == 0 &&
          static_cast<std::uint64_t>(now.st_size) == p.written.length)) {
        p.why = "the copy differs from the original";
        fail_copy(p, 0);
    }
}

// Gives a settled copy its name; false, with the temporary removed, when it failed anywhere.
bool finish_copy(pending_copy& p) {
    // The descriptor, and with it the owner's lock, stays open until the name is settled.
    if (p.ok && ::renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.target.c_str(), RENAME_NOREPLACE) != 0) {
        fail_copy(p, errno);
        struct stat there{};
        // Only a file is ever replaced; a folder of that name stays and the copy fails.
        if (p.error == EEXIST && p.o.replace && ::lstat(p.target.c_str(), &there) == 0 &&
            S_ISREG(there.st_mode)) {
            // The new copy is whole beside the old one: only now may the old one go, and only
            // into the trash: an old file that can't go there is never written over.
            if (!recycle_file(p.target)) {
                p.why = last_file_error();
            } else {
                p.ok = ::rename(p.temp.c_str(), p.target.c_str()) == 0;
                p.error = p.ok ? 0 : errno;
                p.replaced = p.ok;
            }
        }
    }
    close_copy(p);
    if (p.ok && p.o.sync_name) sync_folder(p.folder);
    return p.ok;
}

}  // namespace

// Helper threads that flush and check copies while the next ones are written. Each flush waits
// for the disk, and the file system commits its journal once for the flushes waiting together,
// where a write-flush-name per file waits for a commit of its own; the read-back of one copy
// overlaps the writing of the next. Without threads a copy is settled as it is handed over.
class copy_settler {
public:
    explicit copy_settler(unsigned threads) {
        try {
            for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer helpers (or none: each copy is settled where it is handed over).
        }
    }
    ~copy_settler() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    copy_settler(const copy_settler&) = delete;
    copy_settler& operator=(const copy_settler&) = delete;

    void submit(pending_copy& p) {
        if (workers_.empty()) {
            settle_copy(p);
            p.settled = true;
            return;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(&p);
        }
        work_.notify_one();
    }
    void wait(pending_copy& p) {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return p.settled; });
    }

private:
    void run() {
        for (;;) {
            pending_copy* p = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock_);
                work_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                p = queue_.front();
                queue_.pop_front();
            }
            settle_copy(*p);
            {
                std::lock_guard<std::mutex> hold(lock_);
                p->settled = true;
            }
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_, done_;
    std::deque<pending_copy*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

bool copy_verified(const std::string& source, const std::string& target, const copy_options& o) {
    std::string ignored;
    return copy_verified(source, target, o, ignored);
}

bool copy_verified(const std::string& source, const std::string& target, const copy_options& o,
                   std::string& why) {
    pending_copy p;
    p.source = source;
    p.target = target;
    p.o = o;
    if (begin_copy(p)) {
        settle_copy(p);
        finish_copy(p);
    }
    why = p.why;
    return p.ok;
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
    if (split_path(path, parent, name)) create_folder_path(parent, made_folders);
    return path;
}

// ---- the request

void ingest_file_request::prepare_file(const open_option&) {}

void ingest_file_request::build_entries() {
    entries.clear();
    settings.made_folders.clear();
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
    for (transfer_entry e : skipped) {
        e.modes[0] = settings.transfer_mode;
        e.modes[1] = settings.destination_rule;
        e.modes[2] = settings.second_rule;
        entries.push_back(std::move(e));
        source_created.push_back(no_time);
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

// A transfer entry on its way: its copies begun, to be named once all of them are settled.
struct ingest_file_request::flight {
    std::size_t index = 0;
    transfer_entry* entry = nullptr;
    std::string source, dest;
    bool move = false;
    std::unique_ptr<pending_copy> second, main;
    std::string main_failure;  // the main copy could not even begin
    struct companion {
        std::string path;
        std::unique_ptr<pending_copy> copy;  // none: already in place, or failed (`why`)
        std::string why;
    };
    std::vector<companion> companions;
    long long bytes = 0;

    std::vector<pending_copy*> copies() const {
        std::vector<pending_copy*> all;
        if (second) all.push_back(second.get());
        if (main) all.push_back(main.get());
        for (const companion& c : companions)
            if (c.copy) all.push_back(c.copy.get());
        return all;
    }
};

void ingest_file_request::begin_entry(transfer_entry& e, flight& f, copy_settler& settler) {
    f.entry = &e;
    if (e.status != 0) return;
    const std::string source_scheme = scheme_of(e.source.url);
    const std::string source = url_to_path(e.source.url);
    if (source_scheme == "ftp") {
        e.status = transfer_code::source_cant_open;
        return;
    }
    if (source_scheme == "file") {
        struct stat st{}, own{};
        const bool link = ::lstat(source.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        if (::stat(source.c_str(), &st) != 0) {
            e.status = transfer_code::source_missing;
            if (link) e.reason = "the file is a link to a file that does not exist";
            return;
        }
        // A folder is there, but it is no photo to copy: its own reason, not a missing file.
        if (S_ISDIR(st.st_mode)) {
            e.status = transfer_code::source_cant_open;
            e.reason = link ? "it is a link to a folder" : "it is a folder";
            return;
        }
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
    f.source = source;
    f.dest = dest;
    f.move = e.modes[0] == 2 && source_scheme == "file";

    // The names are taken from here on: the copies of the entries after this one are decided
    // before this one's stand on the disk.
    auto begin = [&](std::unique_ptr<pending_copy>& slot, const std::string& from, const std::string& to,
                     bool replace) {
        slot = std::make_unique<pending_copy>();
        slot->source = from;
        slot->target = to;
        // A pipe, device or folder under the target's name: refused before a byte is copied.
        if (std::string reason = non_regular_target(to); !reason.empty()) {
            slot->ok = false;
            slot->why = std::move(reason);
            return false;
        }
        slot->o.verify = settings.verify;
        slot->o.copy_fault_after = settings.copy_fault_after;
        slot->o.replace = replace;
        // A move flushes its folders once all its copies are named, before its sources go.
        slot->o.sync_name = false;
        if (!begin_copy(*slot)) return false;
        f.bytes += static_cast<long long>(slot->st.st_size);
        settler.submit(*slot);
        return true;
    };
    if (!e.second_destination.url.empty()) {
        std::string second = url_to_path(e.second_destination.url);
        sweeper_.sweep(folder_of(second));
        if (!same_file(source, second)) {
            const bool second_there = !taken_.count(second) && already_transferred(source, second);
            if (second_there) {
                taken_.insert(second);
            } else if (apply_rule(second, e.modes[2], taken_)) {
                e.second_destination.url = path_to_url(second);
                if (!begin(f.second, source, second, e.modes[2] == 1)) {
                    e.status = transfer_code::backup_uncompleted;
                    e.reason = f.second->why;
                    f.second.reset();
                    return;
                }
                taken_.insert(second);
            }
            // A refused second copy keeps the one already there; the main copy goes on.
        }
    }
    if (!dest_there && !begin(f.main, source, dest, e.modes[1] == 1)) {
        f.main_failure = f.main->why;
        f.main.reset();
        return;
    }
    taken_.insert(dest);
    // Companions follow their photo (named only once its copy is whole and checked); one already
    // there byte for byte counts as copied.
    for (const std::string& companion : companion_paths(source, e.companions)) {
        std::string extension;
        path_extension(companion, extension);
        const std::string target = replace_extension(extension, dest);
        flight::companion c;
        c.path = companion;
        if (!already_transferred(companion, target)) {
            if (begin(c.copy, companion, target, true)) {
                taken_.insert(target);
            } else {
                c.why = file_name_or_path(companion) + ": " + c.copy->why;
                c.copy.reset();
            }
        } else {
            taken_.insert(target);
        }
        f.companions.push_back(std::move(c));
    }
}

void ingest_file_request::drop_entry(flight& f, copy_settler& settler) {
    for (pending_copy* p : f.copies()) {
        settler.wait(*p);
        p->ok = false;
        close_copy(*p);
    }
}

void ingest_file_request::finish_entry(flight& f, copy_settler& settler) {
    for (pending_copy* p : f.copies()) settler.wait(*p);
    transfer_entry& e = *f.entry;
    if (e.status != 0) return;
    // Counted whatever becomes of the entry: an old file in the trash is news either way.
    auto finish = [&](pending_copy& p) {
        const bool named = finish_copy(p);
        if (p.replaced) ++replaced;
        return named;
    };
    // The photo's own copy could not even begin: its second copy is never named.
    if (!f.main_failure.empty() && f.second) {
        f.second->ok = false;
        close_copy(*f.second);
        f.second.reset();
    }
    if (f.second && !finish(*f.second)) {
        e.status = transfer_code::backup_uncompleted;
        e.reason = f.second->why;
        f.second.reset();
        drop_entry(f, settler);
        return;
    }
    if (!f.main_failure.empty() || (f.main && !finish(*f.main))) {
        e.status = transfer_code::copy_uncompleted;
        e.reason = f.main ? f.main->why : f.main_failure;
        // The second copy named just before goes with the photo's: a backup of a photo that was
        // not transferred would be its only copy, and the end box says nothing of it. One that
        // replaced an older copy there stays, and the reason says so.
        if (f.second && f.second->ok && f.second->replaced)
            e.reason += "; its second copy replaced the older one at " + f.second->target;
        else if (f.second && f.second->ok && ::unlink(f.second->target.c_str()) != 0)
            e.reason += "; its second copy stays at " + f.second->target;
        f.second.reset();
        f.main.reset();
        drop_entry(f, settler);
        return;
    }
    e.status = transfer_code::success;
    std::vector<std::string> copied;
    std::set<std::string> folders{folder_of(f.dest)};
    if (f.second) folders.insert(f.second->folder);
    for (flight::companion& c : f.companions) {
        if (c.copy ? finish(*c.copy) : c.why.empty()) {
            copied.push_back(c.path);
            continue;
        }
        e.status = transfer_code::sidecar_not_copied;
        if (e.reason.empty()) e.reason = c.copy ? file_name_or_path(c.path) + ": " + c.copy->why : c.why;
    }
    if (!f.move || e.status != transfer_code::success) return;
    // A move is one unit: its sources go only when the photo and every companion are in place,
    // their names flushed, the companions first, so a photo left at its source still has its
    // unmoved companions.
    for (const std::string& folder : folders) sync_folder(folder);
    const bool remove_by_delete = settings.delete_moved_sources >= 0
                                      ? settings.delete_moved_sources == 1
                                      : on_removable_medium(f.source);
    auto let_go = [&](const std::string& path) {
        return remove_by_delete ? delete_file(path) : recycle_file(path);
    };
    for (const std::string& c : copied) {
        if (!let_go(c)) {
            e.status = transfer_code::source_not_removed;
            e.reason = last_file_error();
            return;
        }
    }
    if (!let_go(f.source)) {
        e.status = transfer_code::source_not_removed;
        e.reason = last_file_error();
    }
}

void ingest_file_request::transfer(transfer_entry& e) {
    copy_settler inline_settler(0);
    flight f;
    begin_entry(e, f, inline_settler);
    finish_entry(f, inline_settler);
}

bool ingest_file_request::transfer_all(const std::function<void(std::size_t)>& done,
                                       const std::function<bool()>& stop) {
    // How far the copies run ahead of the entries being named: enough to keep the disk busy
    // while the earliest are flushed and read back, little enough that a cancel stops soon.
    constexpr std::size_t most_entries = 16;
    constexpr long long most_bytes = 256ll << 20;
    constexpr unsigned helpers = 4;
    copy_settler settler(entries.size() > 1 ? helpers : 0);
    std::deque<flight> flying;
    long long bytes = 0;
    bool stopped = false;
    auto land = [&] {
        flight& f = flying.front();
        finish_entry(f, settler);
        bytes -= f.bytes;
        const std::size_t k = f.index;
        flying.pop_front();
        done(k);
        if (stop()) stopped = true;
    };
    for (std::size_t k = 0; k < entries.size() && !stopped; ++k) {
        if (stop()) {
            stopped = true;
            break;
        }
        flying.emplace_back();
        flying.back().index = k;
        begin_entry(entries[k], flying.back(), settler);
        bytes += flying.back().bytes;
        while (!stopped && !flying.empty() && (flying.size() >= most_entries || bytes >= most_bytes)) land();
    }
    while (!stopped && !flying.empty()) land();
    // Entries begun after a stop are not transferred: their copies go, and they stay unreached.
    for (flight& f : flying) {
        drop_entry(f, settler);
        f.entry->status = 0;
        f.entry->reason.clear();
    }
    return !stopped;
}

void ingest_file_request::remove_empty_made_folders() {
    // Innermost first: a dated folder empties its month's folder. A folder that holds anything,
    // a file the person put there meanwhile included, stays (rmdir removes empty folders only);
    // the roots stay for the log.
    const std::string roots[] = {normalize_path(settings.destination_folder), normalize_path(settings.second_folder)};
    for (auto it = settings.made_folders.rbegin(); it != settings.made_folders.rend(); ++it)
        if (*it != roots[0] && *it != roots[1]) ::rmdir(it->c_str());
    settings.made_folders.clear();
}

thread_reponse* ingest_file_request::execute() {
    thread_reponse* r = thread_request::execute();
    taken_.clear();
    sweeper_.clear();
    build_entries();
    entry_count = static_cast<int>(entries.size());
    successes = 0;
    replaced = 0;
    transfer_all(
        [&](std::size_t k) {
            if (entries[k].status == transfer_code::success) ++successes;
        },
        [] { return false; });
    remove_empty_made_folders();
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
    const bool logged = write_transfer_log(log, done, &why, replaced_copies_text(replaced, replaced_whose));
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
    replaced = 0;
    db_search index;
    bool indexing = !search_index.empty() && (index_destination || index_second) &&
                    index.open(search_index);
    float step = denominator > 0 ? 100.0f / static_cast<float>(denominator) : 0.0f;
    const bool stopped = !transfer_all(
        [&](std::size_t k) {
            transfer_entry& e = entries[k];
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
        },
        [&] { return is_cancelled(); });
    index.close();
    remove_empty_made_folders();
    // A cancelled run is never handed to its dialog: what was transferred is logged and recorded
    // here, so that the next ingest does not bring the same files in again.
    if (stopped || is_cancelled()) write_log_and_record();
    r->value.set(successes == entry_count ? 1 : 0);
    return r;
}

}  // namespace kiv
