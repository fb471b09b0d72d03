// FTP and HTTP transfers over libcurl's easy interface.
//
// A request is a background request that can also run synchronously through `execute` on the
// calling thread (the FTP browser, FTP streams and the update check do so). Each request owns one
// libcurl handle for its life and resets it before every transfer, so nothing of one operation
// (no-body, callbacks, command lists) leaks into the next; connections and cookies stay.
//
// Safety rules that every transfer keeps:
//  - Only ftp/ftps (FTP requests) and http/https (HTTP requests) are spoken; redirects go only to
//    http or https, at most `max_redirects` times. Certificates and host names are verified.
//  - FTP commands carry the URL's path, percent-decoded, relative to the login folder; a path
//    holding CR, LF or NUL would smuggle in commands and is refused before anything is sent.
//  - The password goes to libcurl as a credential only: it is never part of a URL text that is
//    printed or stored, and verbose output stays off.
#pragma once

#include <cstdint>
#include <string>

#include "framework/date.h"
#include "framework/stream.h"
#include "framework/thread_request.h"

namespace kiv {

// The system's vocabulary.
extern const char* const scheme_file;
extern const char* const scheme_ftp;
extern const char* const scheme_http;
extern const char* const verb_retr;
extern const char* const verb_mem;
extern const char* const verb_dele;
extern const char* const verb_mdtm;
extern const char* const verb_size;
extern const char* const verb_nlist;
extern const char* const verb_list;
extern const char* const verb_mlsd;
extern const char* const verb_mkd;
extern const char* const verb_rmd;
extern const char* const verb_rename;
extern const char* const verb_exist;
extern const char* const verb_get;

// `result` is libcurl's code of the last transfer: 0 for success, `no_transfer` before any.
class web_reponse : public thread_reponse {
public:
    static constexpr int no_transfer = -1;
    web_reponse();
    virtual mem_stream* body_stream() { return &body; }

    pint result;
    mem_stream body;
};

class ftp_reponse : public web_reponse {
public:
    // libcurl's code when the server refuses the download or listing command itself.
    static constexpr int command_refused = 19;

    // From "MDTM": the server's file time (no_time when it gave none).
    time_value file_time = no_time;
    // From "SIZE": the file's length (-1 when the server gave none).
    std::int64_t length = -1;
};

class http_reponse : public web_reponse {
public:
    long status = 0;  // the HTTP status of the last answer
};

class web_request : public thread_request {
public:
    static constexpr int max_redirects = 5;

    web_request() = default;
    virtual void set_url(const std::string& text) {
        url.set(text);
        cancelled.set(false);
    }
    virtual mem_stream* upload_stream() { return nullptr; }

    pstring url;
    std::string verb;
    pint timeout;  // seconds; 0 means no limit

protected:
    // The response of one run: a threaded run keeps it as the request's own response; a direct
    // run hands it to the caller and first clears a cancel left from an earlier run.
    template <typename R>
    R* start_response() {
        auto* r = new R;
        if (threaded) {
            delete response;
            response = r;
        } else {
            cancelled.set(false);
        }
        return r;
    }
};

class ftp_request : public web_request {
public:
    ftp_request();
    ~ftp_request() override;

    void set_url(const std::string& text) override { url.set(text); }
    mem_stream* upload_stream() override { return &upload; }
    // Runs the transfer that `verb` names and returns its response, which the caller owns.
    thread_reponse* execute() override;

    std::string user;
    std::string password;
    std::string rename_target;  // "RENAME": the new path or URL
    bool append = false;        // "MEM": add to the end of the remote file instead of replacing it
    mem_stream upload;          // "MEM": the bytes to send

private:
    void* handle_ = nullptr;
};

class http_request : public web_request {
public:
    http_request();
    ~http_request() override;

    void set_url(const std::string& text) override { url.set(text); }
    mem_stream* upload_stream() override { return &request_body; }
    thread_reponse* execute() override;

    pstring user_agent;
    mem_stream request_body;

private:
    void* handle_ = nullptr;
};

// The path an FTP command carries for a URL (or a bare path): the part after the host,
// percent-decoded, relative to the login folder. False for a text that decodes to CR, LF or NUL.
bool ftp_command_path(const std::string& text, std::string& path);

}  // namespace kiv
