/*
 * Answers file and folder calls by turning each path into a URL, running an FTP request for it and
 * reading the result, where code 0 means success. Browser calls go through resolve(), which yields
 * an empty URL for a place they must refuse, then through run(), which fills and executes the one
 * shared request under the lock. Listings take a longer way: walk() asks list() for one folder,
 * list() picks the reply format and its parser, and walk() hands the entries to a callback and
 * descends. Streams carry a request of their own, so their transfers don't wait for the browser's
 * lock. set_server() has to come first, since resolve() gives nothing without a server URL.
 */
#include "ingest/ftp_volume_browser.h"

#include <time.h>

#include <cctype>
#include <cstring>

#include "framework/path.h"
#include "framework/text.h"

namespace kiv {

namespace {

bool usable_name(const std::string& name) {
    // The explicit length 4 keeps the NUL in the set; built from the bare literal, the string
    // would end there and hold only '/', CR and LF.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\r\n\0", 4)) == std::string::npos;
}

// Replies are split at "\n", so a CRLF reply leaves a '\r' on each line. Left in place it would
// end up in the name, and usable_name() would then drop the entry.
std::string strip_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// "YYYYMMDDHHMMSS[.sss]" in UTC, as MLSD gives it.
time_value parse_mlsd_time(const std::string& text) {
    // The length is tested before the digits are indexed; whatever follows the 14th character,
    // such as a fraction of a second, is ignored.
    if (text.size() < 14) return no_time;
    // With 14 digits proven here, none of the std::stoi calls below can throw.
    for (size_t i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return no_time;
    tm t{};
    // tm counts years from 1900 and months from 0: "20240305..." gives tm_year 124 and tm_mon 2.
    t.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    t.tm_mday = std::stoi(text.substr(6, 2));
    t.tm_hour = std::stoi(text.substr(8, 2));
    t.tm_min = std::stoi(text.substr(10, 2));
    t.tm_sec = std::stoi(text.substr(12, 2));
    // timegm reads the fields as UTC whatever the local zone is; mktime would shift the time by
    // the zone's offset.
    time_t when = timegm(&t);
    // A negative value is either timegm's error result or a time before 1970; both count as
    // unknown.
    return when < 0 ? no_time : static_cast<time_value>(when);
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A size field; -1 when it is no number or too long for one.
std::int64_t parse_size(const std::string& text) {
    // Eighteen digits are at most 999999999999999999, which fits in 64 bits, while nineteen can
    // exceed the limit of about 9.22e18 and make std::stoll throw. Signs and blanks already fail
    // all_digits().
    return all_digits(text) && text.size() <= 18 ? std::stoll(text) : -1;
}

// The first `count` blank-separated fields of the line, and where the name after them begins:
// after one blank (Unix, where further blanks belong to the name), or after all (DOS pads).
std::vector<std::string> leading_fields(const std::string& line, size_t count, bool padded,
                                        size_t& rest) {
    std::vector<std::string> fields;
    size_t i = 0;
    // A line that runs out early gives fewer than `count` fields, which is how the callers
    // recognise a line in another layout.
    while (fields.size() < count) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t end = line.find(' ', i);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(i, end - i));
        i = end;
    }
    // In "... Jan 1 2024  a.jpg" (two blanks) the last field ends at the first blank. Skipping
    // just that one gives " a.jpg", with the second blank kept as part of the name.
    if (i < line.size() && line[i] == ' ') ++i;
    while (padded && i < line.size() && line[i] == ' ') ++i;
    // When no name follows, this equals the line's length; callers must check that before taking
    // the name.
    rest = i;
    return fields;
}

std::string authority_of(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    size_t end = url.find('/', start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' is the divider, so an '@' inside the login part does not cut the host short.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return to_lower(authority);
}

}  // namespace

std::vector<ftp_listing_entry> parse_mlsd_listing(const std::string& reply) {
    std::vector<ftp_listing_entry> entries;
    for (const std::string& raw : split(reply, "\n")) {
        std::string line = strip_line_end(raw);
        // The first blank ends the facts and later ones belong to the name: "type=file;size=5; a
        // b.jpg" gives the name "a b.jpg".
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        ftp_listing_entry e;
        e.name = line.substr(space + 1);
        std::string type;
        for (const std::string& fact : split(line.substr(0, space), ";")) {
            size_t eq = fact.find('=');
            if (eq == std::string::npos) continue;
            std::string key = to_lower(fact.substr(0, eq));
            std::string value = fact.substr(eq + 1);
            // Other facts are ignored. A missing size or time leaves the entry's defaults, -1 and
            // no_time, which mean unknown.
            if (key == "type") type = to_lower(value);
            else if (key == "size") e.size = parse_size(value);
            else if (key == "modify") e.modified = parse_mlsd_time(value);
        }
        // A line without a type fact has an empty type here and is dropped as well.
        if (type == "dir") e.folder = true;
        else if (type != "file") continue;  // the folder itself, its parent, links, devices
        if (usable_name(e.name)) entries.push_back(e);
    }
    return entries;
}

// The first character of a line picks its layout, so one reply may mix both. The dates are not
// read: entries from here keep no_time as their modification time.
std::vector<ftp_listing_entry> parse_list_listing(const std::string& reply) {
    std::vector<ftp_listing_entry> entries;
    for (const std::string& raw : split(reply, "\n")) {
        std::string line = strip_line_end(raw);
        if (line.empty()) continue;
        ftp_listing_entry e;
        size_t rest = 0;
        char kind = line[0];
        if (kind == 'd' || kind == '-') {
            // Unix: permissions, links, owner, group, size, month, day, time or year, name.
            std::vector<std::string> f = leading_fields(line, 8, false, rest);
            if (f.size() < 8 || rest >= line.size()) continue;
            e.folder = kind == 'd';
            // Field 4, counted from 0, is the size; a value that is no number becomes -1 and the
            // entry is still kept.
            e.size = parse_size(f[4]);
            e.name = line.substr(rest);
        } else if (std::isdigit(static_cast<unsigned char>(kind))) {
            // DOS: date, time, "<DIR>" or size, name.
            std::vector<std::string> f = leading_fields(line, 3, true, rest);
            if (f.size() < 3 || rest >= line.size()) continue;
            e.folder = f[2] == "<DIR>";
            // A third field that is neither "<DIR>" nor a number means the line is not in this
            // layout.
            if (!e.folder && !all_digits(f[2])) continue;
            if (!e.folder) e.size = parse_size(f[2]);
            e.name = line.substr(rest);
        } else {
            continue;  // "total", links, devices
        }
        if (usable_name(e.name)) entries.push_back(e);
    }
    return entries;
}

// ---- ftp_stream

ftp_stream::ftp_stream() { request.auto_delete = false; }

ftp_stream::~ftp_stream() = default;

bool ftp_stream::open(const std::string& url, const std::string& user, const std::string& password,
                      int open_mode) {
    request.set_url(url);
    request.auto_delete = false;
    request.verb = verb_retr;
    request.user = user;
    request.password = password;
    mode = open_mode;
    // Cleared first so that an earlier transfer's code can't pass for this one's. In write and
    // append mode it stays so until close() uploads, because opening sends nothing and a wrong
    // address or login shows only then.
    last_result = web_reponse::no_transfer;
    switch (open_mode) {
        case fs_stream::write_mode:
        case fs_stream::append_mode:
            open_empty();
            break;
        case fs_stream::read_mode:
        case fs_stream::update_mode: {
            // `base` owns the response and `r` only looks into it, so `r` is valid just to the end
            // of this block.
            std::unique_ptr<thread_reponse> base(request.execute());
            auto* r = dynamic_cast<ftp_reponse*>(base.get());
            last_result = r ? r->result.get() : web_reponse::no_transfer;
            if (last_result != 0) {
                readable.set(false);
                writable.set(false);
                opened.set(false);
                return false;
            }
            std::int64_t length = 0;
            // The capacity is read while the body still has its block; release() then gives the
            // block and its length, which take() receives.
            std::int64_t block_size = r->body.capacity;
            unsigned char* block = r->body.release(length);
            take(block, block_size, length);
            // Update mode allows changes to the downloaded bytes, and close() sends the whole
            // buffer back, changed or not.
            writable.set(open_mode == fs_stream::update_mode);
            break;
        }
        default:
            return false;
    }
    name.set(url_for_display(url));
    return true;
}

bool ftp_stream::close() {
    if (!opened.get()) return true;
    bool ok = true;
    // With nothing in the buffer no request is made, and close() reports true.
    if (mode != fs_stream::read_mode && size.get() > 0) {
        request.upload.open_empty();
        request.upload.write(data, 0, size.get());
        // The URL and login are still those set by open(); only the verb, the append flag and the
        // upload body change.
        request.verb = verb_mem;
        request.append = mode == fs_stream::append_mode;
        std::unique_ptr<thread_reponse> base(request.execute());
        auto* r = dynamic_cast<ftp_reponse*>(base.get());
        last_result = r ? r->result.get() : web_reponse::no_transfer;
        ok = last_result == 0;
        request.upload.open_empty();
    }
    // The flags are cleared after a failed upload too, so calling close() again does not retry it;
    // the failure shows only in this result and in last_result.
    readable.set(false);
    writable.set(false);
    opened.set(false);
    return ok;
}

// ---- ftp_volume_browser

ftp_volume_browser::ftp_volume_browser() {
    for (size_t i = 0; i < capabilities.size(); ++i) capabilities[i].set(i != 10);
    kind.set(ftp_kind);
    // The request is a member that run() uses again for every operation, so it must outlast each
    // execution.
    request_.auto_delete = false;
    set_ftp_browser(this);
}

ftp_volume_browser::~ftp_volume_browser() {
    // A browser created later may have registered itself since; its registration must survive this
    // one's end.
    if (ftp_browser() == this) set_ftp_browser(nullptr);
}

void ftp_volume_browser::set_server(const std::string& server_url, const std::string& user,
                                    const std::string& password) {
    std::lock_guard<std::mutex> lock(guard_);
    server_url_ = server_url;
    user_ = user;
    password_ = password;
    // The new server may know MLSD even if the previous one refused it.
    list_only_ = false;
}

std::string ftp_volume_browser::resolve(const std::string& path) const {
    if (server_url_.empty()) return {};
    if (path.find("://") != std::string::npos) {
        // Scheme and host are compared without regard to case, and a login inside the URL is
        // ignored. A matching URL is returned unchanged, so its escapes are not encoded twice.
        if (to_lower(url_scheme(path)) != to_lower(url_scheme(server_url_)) ||
            authority_of(path) != authority_of(server_url_))
            return {};
        return path;
    }
    // A plain path is names, not URL text: "#1" or "100%" in a name stay part of the name.
    std::string url = server_url_;
    for (const std::string& name : split(path, "/"))
        if (!name.empty()) url = join_url(url, name);
    // join_url() drops the closing slash, but it marks a folder and file_exists() relies on it, so
    // it is put back.
    if (!path.empty() && path.back() == '/' && url.back() != '/') url += '/';
    return url;
}

std::string ftp_volume_browser::join_url(const std::string& folder_url, const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = folder_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += '/';
    // The unsigned type matters: a negative char would be invalid for std::isalnum and as an index
    // into `hex`. Each byte is escaped by itself, so '#' (0x23) becomes "%23" and a two-byte UTF-8
    // letter becomes two escapes.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

std::unique_ptr<ftp_reponse> ftp_volume_browser::run(const std::string& verb,
                                                     const std::string& url,
                                                     const std::string& target) {
    // Held until the transfer ends, so the fields set below stay together for the whole request.
    // The mutex is not recursive: a caller must not hold it already.
    std::lock_guard<std::mutex> lock(guard_);
    request_.verb = verb;
    request_.set_url(url);
    // Set on every run, so a target left by an earlier rename is overwritten with the empty
    // default.
    request_.rename_target = target;
    request_.user = user_;
    request_.password = password_;
    std::unique_ptr<thread_reponse> base(request_.execute());
    auto* r = dynamic_cast<ftp_reponse*>(base.get());
    // Ownership passes to the returned pointer only when the cast succeeded; otherwise `base`
    // deletes the response and the caller gets null.
    if (r) base.release();
    return std::unique_ptr<ftp_reponse>(r);
}

bool ftp_volume_browser::run_ok(const std::string& verb, const std::string& path,
                                const std::string& target) {
    std::string url = resolve(path);
    if (url.empty()) return false;
    std::string target_url;
    // Both ends are resolved before anything is sent, so a rename to another server fails without
    // a request.
    if (!target.empty()) {
        target_url = resolve(target);
        if (target_url.empty()) return false;
    }
    auto r = run(verb, url, target_url);
    return r && r->result.get() == 0;
}

bool ftp_volume_browser::list(const std::string& folder_url,
                              std::vector<ftp_listing_entry>& entries) {
    if (!list_only_) {
        auto r = run(verb_mlsd, folder_url);
        if (r && r->result.get() == 0) {
            entries = parse_mlsd_listing(r->body.read_all());
            return true;
        }
        // Only a refused listing command is worth another try: a failed login or a missing
        // folder would fail again, and servers count failed logins.
        if (!r || r->result.get() != ftp_reponse::command_refused) return false;
    }
    // Servers without machine-readable listings (older cameras, card readers).
    auto r = run(verb_list, folder_url);
    if (!r || r->result.get() != 0) return false;
    // Remembered only once LIST has worked, so a failed attempt leaves MLSD to be tried next time.
    // It saves a refused request for every later folder.
    list_only_ = true;
    entries = parse_list_listing(r->body.read_all());
    return true;
}

void ftp_volume_browser::walk(
    const std::string& folder_url, bool recursive, int depth,
    const std::function<void(const std::string&, const ftp_listing_entry&)>& visit) {
    std::vector<ftp_listing_entry> entries;
    // A folder that can't be listed is passed over and its siblings go on; the caller is not told,
    // so results may be partial.
    if (!list(folder_url, entries)) return;
    for (const ftp_listing_entry& e : entries) {
        // A folder is visited before its contents. The lock is free during the visit, as each
        // request has finished by then. With the first call at depth 0 and the limit of 16, at
        // most 17 levels are listed.
        visit(folder_url, e);
        // A server's folder links can make a cycle; a photo tree is never this deep.
        if (recursive && e.folder && depth < 16)
            walk(join_url(folder_url, e.name), true, depth + 1, visit);
    }
}

open_option ftp_volume_browser::make_open_option(const std::string& url) {
    std::string address = resolve(url);
    // A place on another server gets no credentials of this one.
    if (address.empty()) return open_option(path_to_url(url), "", "");
    return open_option(address, user_, password_);
}

bool ftp_volume_browser::list_roots(string_list& out) {
    if (server_url_.empty()) return false;
    out.push_back(server_url_);
    return true;
}

bool ftp_volume_browser::list_folders(const std::string& folder, bool recursive, string_list& out) {
    std::string url = resolve(folder);
    if (url.empty()) return false;
    // `out` may already hold entries of the caller, so success is judged by growth: an empty
    // folder, one without matches and a failed listing all return false.
    size_t before = out.size();
    walk(url, recursive, 0, [&](const std::string& at, const ftp_listing_entry& e) {
        if (e.folder) out.push_back(join_url(at, e.name));
    });
    return out.size() > before;
}

namespace {

bool matches_extension(const std::string& name, const string_list& extensions) {
    std::string extension;
    // A name without an extension never matches, and an empty extension list matches nothing.
    if (!path_extension(name, extension)) return false;
    for (const std::string& e : extensions)
        if (e == extension) return true;
    return false;
}

}  // namespace

bool ftp_volume_browser::list_files(const std::string& folder, bool recursive,
                                    const string_list& extensions, string_list& out) {
    std::string url = resolve(folder);
    if (url.empty()) return false;
    size_t before = out.size();
    walk(url, recursive, 0, [&](const std::string& at, const ftp_listing_entry& e) {
        if (!e.folder && matches_extension(e.name, extensions)) out.push_back(join_url(at, e.name));
    });
    return out.size() > before;
}

bool ftp_volume_browser::list_file_infos(const std::string& folder, bool recursive,
                                         const string_list& extensions, file_info_list& out) {
    std::string url = resolve(folder);
    if (url.empty()) return false;
    size_t before = out.size();
    walk(url, recursive, 0, [&](const std::string&, const ftp_listing_entry& e) {
        if (e.folder || !matches_extension(e.name, extensions)) return;
        kiv::file_info record;
        // Only the bare name is stored, where list_files() gives the whole URL.
        record.name = e.name;
        // Unknown values are not copied, so the record keeps its own defaults instead of a -1
        // size.
        if (e.size >= 0) record.size = e.size;
        if (e.modified != no_time) record.modified = e.modified;
        out.push_back(record);
    });
    return out.size() > before;
}

bool ftp_volume_browser::create_folder(const std::string& path) { return run_ok(verb_mkd, path); }

bool ftp_volume_browser::delete_folder(const std::string& path) { return run_ok(verb_rmd, path); }

bool ftp_volume_browser::rename_folder(const std::string& from, const std::string& to) {
    return run_ok(verb_rename, from, to);
}

bool ftp_volume_browser::folder_exists(const std::string& path) {
    std::string url = resolve(path);
    if (url.empty()) return false;
    // The closing slash makes the URL name a folder, so that a file of the same name is not what
    // is asked for.
    if (url.back() != '/') url += '/';
    auto r = run(verb_exist, url);
    return r && r->result.get() == 0;
}

std::unique_ptr<stream> ftp_volume_browser::open_write_stream(const std::string& url) {
    auto s = std::make_unique<ftp_stream>();
    std::string address = resolve(url);
    // A refused address still returns a stream, just one never opened; callers must check its
    // state, not the pointer.
    if (!address.empty()) s->open(address, user_, password_, fs_stream::write_mode);
    return s;
}

std::unique_ptr<stream> ftp_volume_browser::open_read_stream(const std::string& url) {
    auto s = std::make_unique<ftp_stream>();
    std::string address = resolve(url);
    // The whole file is downloaded here. A failure is not returned but leaves the stream closed,
    // with the code in its last_result.
    if (!address.empty()) s->open(address, user_, password_, fs_stream::read_mode);
    return s;
}

bool ftp_volume_browser::delete_file(const std::string& path) { return run_ok(verb_dele, path); }

bool ftp_volume_browser::rename_file(const std::string& from, const std::string& to) {
    return run_ok(verb_rename, from, to);
}

bool ftp_volume_browser::file_exists(const std::string& path) {
    std::string url = resolve(path);
    if (url.empty() || url.back() == '/') return false;
    auto r = run(verb_exist, url);
    return r && r->result.get() == 0;
}

time_value ftp_volume_browser::file_time(const std::string& path) {
    std::string url = resolve(path);
    if (url.empty()) return time_now();
    auto r = run(verb_mdtm, url);
    // A refused path, a failed request and a reply without a time all end in the current time, so
    // the caller can't tell this fallback from a real answer.
    return r && r->result.get() == 0 && r->file_time != no_time ? r->file_time : time_now();
}

std::int64_t ftp_volume_browser::file_size(const std::string& path) {
    std::string url = resolve(path);
    if (url.empty()) return -1;
    auto r = run(verb_size, url);
    // Zero is a real size, that of an empty file; only -1 means unknown.
    return r && r->result.get() == 0 ? r->length : -1;
}

}  // namespace kiv
