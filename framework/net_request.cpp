#include "framework/net_request.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "framework/text.h"

namespace kiv {

static_assert(ftp_reponse::command_refused == CURLE_FTP_COULDNT_RETR_FILE);

const char* const scheme_file = "file";
const char* const scheme_ftp = "ftp";
const char* const scheme_http = "http";
const char* const verb_retr = "RETR";
const char* const verb_mem = "MEM";
const char* const verb_dele = "DELE";
const char* const verb_mdtm = "MDTM";
const char* const verb_size = "SIZE";
const char* const verb_nlist = "NLIST";
const char* const verb_list = "LIST";
const char* const verb_mlsd = "MLSD";
const char* const verb_mkd = "MKD";
const char* const verb_rmd = "RMD";
const char* const verb_rename = "RENAME";
const char* const verb_exist = "EXIST";
const char* const verb_get = "GET";

namespace {

// libcurl is opened by the first request, not linked: with the TLS, SSH, LDAP and Kerberos
// libraries it brings, it is about a third of the libraries every process of ours would otherwise
// load and relocate at start, and most of them never make a transfer. "libcurl.so.4" is the
// interface these headers describe; libcurl has kept that number since 7.16.
#define TAMOR_CURL_FUNCTIONS(X)                                                                      \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_perform) X(easy_getinfo) \
    X(slist_append) X(slist_free_all)

struct curl_api {
#define TAMOR_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    TAMOR_CURL_FUNCTIONS(TAMOR_CURL_POINTER)
#undef TAMOR_CURL_POINTER
};

curl_api libcurl;

// Opens the library, finds every function and sets libcurl up, once; false when any of it
// failed. The library stays loaded for the life of the process.
bool load_libcurl() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        bool all = true;
#define TAMOR_CURL_FIND(name)                                                                \
    libcurl.name = reinterpret_cast<decltype(&::curl_##name)>(dlsym(library, "curl_" #name)); \
    all = all && libcurl.name;
        TAMOR_CURL_FUNCTIONS(TAMOR_CURL_FIND)
#undef TAMOR_CURL_FIND
        loaded = all && libcurl.global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    });
    return loaded;
}

// Null when libcurl cannot be had: the request then reports that no transfer was made.
CURL* new_handle() { return load_libcurl() ? libcurl.easy_init() : nullptr; }

bool holds_line_break(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Start of the path part of a URL (its first '/' after "://"), or npos.
size_t path_start(const std::string& url) {
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return std::string::npos;
    return url.find('/', scheme_end + 3);
}

// Writes spaces, control bytes and non-ASCII bytes of the path as %XX, so names typed or listed
// with them ("Summer 2026/Ærø.jpg") make a URL libcurl accepts. '%' stays: it already escapes.
std::string escape_url_path(const std::string& url) {
    size_t start = path_start(url);
    if (start == std::string::npos) return url;
    static const char hex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, start);
    for (size_t i = start; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// scheme://authority/ : the login folder, where command paths start.
std::string login_root(const std::string& url) {
    size_t start = path_start(url);
    return (start == std::string::npos ? url : url.substr(0, start)) + "/";
}

size_t write_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<mem_stream*>(target);
    std::int64_t n = static_cast<std::int64_t>(size * count);
    return static_cast<size_t>(body->write(data, 0, n));
}

size_t drop_headers(char*, size_t size, size_t count, void*) { return size * count; }  // and bodies

// A threaded transfer stops as soon as its request is cancelled.
int abort_when_cancelled(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<web_request*>(request)->is_cancelled() ? 1 : 0;
}

void watch_cancel(CURL* h, web_request* request) {
    libcurl.easy_setopt(h, CURLOPT_NOPROGRESS, request->threaded ? 0L : 1L);
    libcurl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, request->threaded ? abort_when_cancelled : nullptr);
    libcurl.easy_setopt(h, CURLOPT_XFERINFODATA, request);
}

struct upload_cursor {
    const mem_stream* source;
    std::int64_t sent = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* cursor_ptr) {
    auto* cursor = static_cast<upload_cursor*>(cursor_ptr);
    std::int64_t left = cursor->source->size.get() - cursor->sent;
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(size * count));
    if (n <= 0) return 0;
    std::memcpy(buffer, cursor->source->bytes() + cursor->sent, static_cast<size_t>(n));
    cursor->sent += n;
    return static_cast<size_t>(n);
}

// Frees libcurl's command list when the transfer is over, however it ended.
struct command_list {
    curl_slist* list = nullptr;
    ~command_list() {
        if (list) libcurl.slist_free_all(list);
    }
    void add(const std::string& command) { list = libcurl.slist_append(list, command.c_str()); }
};

}  // namespace

bool ftp_command_path(const std::string& text, std::string& path) {
    std::string raw;
    if (text.find("://") != std::string::npos) {
        size_t start = path_start(text);
        raw = start == std::string::npos ? std::string() : text.substr(start + 1);
        size_t type = raw.find(";type=");
        if (type != std::string::npos) raw.resize(type);
        raw = percent_decode(raw);
    } else {
        raw = text;
    }
    if (holds_line_break(raw) || holds_line_break(text)) return false;
    path = raw;
    return true;
}

web_reponse::web_reponse() {
    result.set(no_transfer);
    body.open_empty();
}

// ---- ftp_request

ftp_request::ftp_request() {
    verb = verb_nlist;
    upload.open_empty();
    handle_ = new_handle();
}

ftp_request::~ftp_request() {
    if (handle_) libcurl.easy_cleanup(static_cast<CURL*>(handle_));
}

thread_reponse* ftp_request::execute() {
    auto* r = start_response<ftp_reponse>();
    CURL* h = static_cast<CURL*>(handle_);
    if (!h) return r;

    const std::string s = path_to_url(url.get());
    const std::string scheme = to_lower(url_scheme(s));
    std::string path, target_path;
    if (scheme != "ftp" && scheme != "ftps") {
        r->result.set(CURLE_UNSUPPORTED_PROTOCOL);
        return r;
    }
    // Refused before a connection is made: a line break would end the command and start another.
    if (!ftp_command_path(s, path) ||
        (verb == verb_rename && !ftp_command_path(rename_target, target_path))) {
        r->result.set(CURLE_URL_MALFORMAT);
        return r;
    }
    const std::string address = escape_url_path(s);
    const std::string folder_address =
        address.empty() || address.back() == '/' ? address : address + "/";

    libcurl.easy_reset(h);
    libcurl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    libcurl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    watch_cancel(h, this);
    if (timeout.get() > 0) libcurl.easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout.get()));
    // Nothing goes to standard output: what a verb does not collect is dropped.
    libcurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, drop_headers);
    libcurl.easy_setopt(h, CURLOPT_HEADERFUNCTION, drop_headers);
    command_list commands;
    upload_cursor cursor{&upload};

    if (verb == verb_retr) {
        libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());
        libcurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        libcurl.easy_setopt(h, CURLOPT_WRITEDATA, &r->body);
    } else if (verb == verb_mem) {
        if (upload.size.get() <= 0) return r;
        libcurl.easy_setopt(h, CURLOPT_UPLOAD, 1L);
        libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());
        libcurl.easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
        libcurl.easy_setopt(h, CURLOPT_READDATA, &cursor);
        libcurl.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.size.get()));
        if (append) libcurl.easy_setopt(h, CURLOPT_APPEND, 1L);
    } else if (verb == verb_dele || verb == verb_mkd || verb == verb_rmd) {
        commands.add(verb + " " + path);
    } else if (verb == verb_rename) {
        commands.add("RNFR " + path);
        commands.add("RNTO " + target_path);
    } else if (verb == verb_mdtm) {
        libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());
        libcurl.easy_setopt(h, CURLOPT_NOBODY, 1L);
        libcurl.easy_setopt(h, CURLOPT_FILETIME, 1L);
    } else if (verb == verb_size) {
        libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());
        libcurl.easy_setopt(h, CURLOPT_NOBODY, 1L);
        libcurl.easy_setopt(h, CURLOPT_HEADERFUNCTION, drop_headers);
        libcurl.easy_setopt(h, CURLOPT_HEADER, 0L);
    } else if (verb == verb_nlist || verb == verb_list || verb == verb_mlsd) {
        libcurl.easy_setopt(h, CURLOPT_URL, folder_address.c_str());
        libcurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        libcurl.easy_setopt(h, CURLOPT_WRITEDATA, &r->body);
        if (verb == verb_nlist)
            libcurl.easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
        else
            libcurl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else if (verb == verb_exist) {
        libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());
        libcurl.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        return r;
    }
    if (commands.list) {
        // Command paths are relative to the login folder. Commands sent before the transfer
        // would run wherever a reused connection was left, so they go after it: the transfer of
        // the login folder's URL takes the connection back there first.
        const std::string root = login_root(address);
        libcurl.easy_setopt(h, CURLOPT_URL, root.c_str());
        libcurl.easy_setopt(h, CURLOPT_NOBODY, 1L);
        libcurl.easy_setopt(h, CURLOPT_POSTQUOTE, commands.list);
    }
    if (!user.empty()) {
        libcurl.easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        libcurl.easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }

    CURLcode code = libcurl.easy_perform(h);
    r->result.set(code);
    if (code == CURLE_OK && verb == verb_mdtm) {
        curl_off_t when = -1;
        if (libcurl.easy_getinfo(h, CURLINFO_FILETIME_T, &when) == CURLE_OK && when >= 0) {
            r->file_time = static_cast<time_value>(when);
            std::string text = format_time(r->file_time, "%a %b %d %H:%M:%S %Y") + "\n";
            r->body.write(text.data(), 0, static_cast<std::int64_t>(text.size()));
        }
    } else if (code == CURLE_OK && verb == verb_size) {
        curl_off_t length = -1;
        if (libcurl.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            r->length = static_cast<std::int64_t>(length);
            if (length > 0) {
                std::string text = std::to_string(static_cast<long long>(length));
                r->body.write(text.data(), 0, static_cast<std::int64_t>(text.size()));
            }
        }
    }
    // The command list dies with this call; the handle must not point at it afterwards.
    libcurl.easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
    r->body.seek(0, seek_begin);
    return r;
}

// ---- http_request

http_request::http_request() {
    verb = verb_get;
    user_agent.set(
        "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.1) Gecko/20061204 "
        "Firefox/2.0.0.1");
    request_body.open_empty();
    handle_ = new_handle();
    if (CURL* h = static_cast<CURL*>(handle_)) {
        libcurl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        libcurl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        libcurl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        libcurl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        libcurl.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects));
        // Cookies set by an answer (a redirect's among them) go back with later requests.
        libcurl.easy_setopt(h, CURLOPT_COOKIEFILE, "");
        // An error page is not the document asked for.
        libcurl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        libcurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    }
}

http_request::~http_request() {
    if (handle_) libcurl.easy_cleanup(static_cast<CURL*>(handle_));
}

thread_reponse* http_request::execute() {
    auto* r = start_response<http_reponse>();
    CURL* h = static_cast<CURL*>(handle_);
    if (!h || verb != verb_get) return r;
    if (holds_line_break(url.get())) {
        r->result.set(CURLE_URL_MALFORMAT);
        return r;
    }

    // The handle keeps the settings made when it was made (the cookie engine among them: libcurl
    // loses track of the cookie setting when a handle is reset); only these change per transfer.
    libcurl.easy_setopt(h, CURLOPT_WRITEDATA, &r->body);
    watch_cancel(h, this);
    libcurl.easy_setopt(h, CURLOPT_USERAGENT,
                     user_agent.get().empty() ? nullptr : user_agent.get().c_str());
    libcurl.easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(std::max(timeout.get(), 0)));
    libcurl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    const std::string address = url.get();
    libcurl.easy_setopt(h, CURLOPT_URL, address.c_str());

    CURLcode code = libcurl.easy_perform(h);
    r->result.set(code);
    long status = 0;
    libcurl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    r->status = status;
    r->body.seek(0, seek_begin);
    return r;
}

}  // namespace kiv
