// The volume browser of one FTP server, and the stream it hands out for the server's files.
//
// Every browser operation is one FTP request run at once on the caller's thread, with the
// server's URL and credentials. The browser has one request; a lock keeps two threads from using
// it at the same time (the second waits). Paths are URLs on the browser's server, or paths
// relative to the server URL; a URL of another server is refused, so the browser's password never
// goes to a host it was not given for.
//
// Listings come from the server's machine-readable listing (MLSD) or, where the server has none,
// from its LIST lines: whether an entry is a folder is what the server says, never a guess from
// the name. Names that could not be one path component ("", ".", "..", names holding '/', CR, LF
// or NUL) are left out, so a hostile listing cannot make a caller write outside its folder.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/net_request.h"
#include "framework/volume_browser.h"

namespace kiv {

// A file on an FTP server, held in memory: downloaded when opened for reading, uploaded once when
// a writable stream is closed (appended to the remote file in append mode).
class ftp_stream : public mem_stream {
public:
    ftp_stream();
    ~ftp_stream() override;

    // Uploads what was written unless the stream was opened for reading only; the result is the
    // upload's. The stream is closed afterwards, so a second close sends nothing.
    bool close() override;

    // Modes as for files: 0 write (replace), 1 append, 2 read, 3 read and write. Reading modes
    // download at once; false, and the stream stays closed, when the download fails.
    virtual bool open(const std::string& url, const std::string& user,
                      const std::string& password, int open_mode);

    int mode = fs_stream::read_mode;
    ftp_request request;
    // libcurl's code of the last transfer (web_reponse::no_transfer before any).
    int last_result = web_reponse::no_transfer;
};

// One entry of a server listing.
struct ftp_listing_entry {
    std::string name;
    bool folder = false;
    std::int64_t size = -1;
    time_value modified = no_time;
};

// Entries of an MLSD reply, or of a LIST reply in the Unix or DOS layout; the unusable names
// described above are dropped.
std::vector<ftp_listing_entry> parse_mlsd_listing(const std::string& reply);
std::vector<ftp_listing_entry> parse_list_listing(const std::string& reply);

class ftp_volume_browser : public volume_browser {
public:
    ftp_volume_browser();
    ~ftp_volume_browser() override;

    // The server (an ftp:// or ftps:// URL of its top folder) and the credentials for it.
    void set_server(const std::string& server_url, const std::string& user,
                    const std::string& password);

    // The descriptor of a place on this server (a plain path is taken below the server URL),
    // with the browser's credentials; a URL of another server gets none.
    open_option make_open_option(const std::string& url) override;
    // The server URL; false before a server is set.
    bool list_roots(string_list& out) override;
    bool list_folders(const std::string& folder, bool recursive, string_list& out) override;
    bool list_files(const std::string& folder, bool recursive, const string_list& extensions,
                    string_list& out) override;
    bool list_file_infos(const std::string& folder, bool recursive, const string_list& extensions,
                         file_info_list& out) override;
    bool create_folder(const std::string& path) override;
    bool delete_folder(const std::string& path) override;
    bool rename_folder(const std::string& from, const std::string& to) override;
    bool folder_exists(const std::string& path) override;
    std::unique_ptr<stream> open_write_stream(const std::string& url) override;
    std::unique_ptr<stream> open_read_stream(const std::string& url) override;
    bool delete_file(const std::string& path) override;
    bool rename_file(const std::string& from, const std::string& to) override;
    bool file_exists(const std::string& path) override;
    // The server's modification time of the file; the current time when it gives none.
    time_value file_time(const std::string& path) override;
    // The size in bytes; -1 when the server gives none.
    std::int64_t file_size(const std::string& path) override;

    // The URL of a path on this server: a URL of this server as it is, a plain path (names
    // separated by '/') below the server URL; empty for a URL of another server.
    std::string resolve(const std::string& path) const;
    // The folder URL with one more component, the name written as a URL path segment.
    static std::string join_url(const std::string& folder_url, const std::string& name);

    const std::string& server_url() const { return server_url_; }

private:
    std::unique_ptr<ftp_reponse> run(const std::string& verb, const std::string& url,
                                     const std::string& target = "");
    bool run_ok(const std::string& verb, const std::string& path, const std::string& target = "");
    bool list(const std::string& folder_url, std::vector<ftp_listing_entry>& entries);
    void walk(const std::string& folder_url, bool recursive, int depth,
              const std::function<void(const std::string&, const ftp_listing_entry&)>& visit);

    std::string server_url_;
    std::string user_;
    std::string password_;  // in memory only: never logged, shown or stored
    std::mutex guard_;      // the one request serves one operation at a time
    std::atomic<bool> list_only_{false};  // the server refused MLSD: ask with LIST only
    ftp_request request_;
};

}  // namespace kiv
