// The update check: asks the update server for its update description "TAMOR_update.xml" and
// compares the version in it with this build's.
//
// The request runs on a worker of its own (an HTTP request of the framework) with a time limit,
// so the interface never waits for the server; the answer is taken on the interface thread,
// where `finished` fires. Nothing is ever asked while the server address is empty or the check
// is switched off. A description is accepted only from a 200 answer no larger than `max_body`;
// the local copy is replaced whole through a temporary file, so a failed or refused check never
// leaves a half-written copy behind.
//
// States: idle -> (start) running -> (answer handed over) idle with `last` set. Only one check
// runs at a time; destroying the checker while one runs cancels it and nothing is delivered.
#pragma once

#include <cstdint>
#include <string>

#include "framework/event.h"

namespace kiv {

class http_request;

// The six values of an update description, as its elements hold them (no trimming).
struct update_info {
    std::string major, minor, build, new_in_this_version, date_format, date;
    bool operator==(const update_info&) const = default;
};

// This build's version, compared as byte strings.
inline constexpr char own_version_major[] = "01";
inline constexpr char own_version_minor[] = "00";
inline constexpr char own_version_build[] = "19";

// The path of the description on the update server.
inline constexpr char update_description_path[] = "/download/TAMOR_update.xml";

// Reads the description file into `info`; a value whose element is missing, or does not start
// with text, keeps what it held. A file that cannot be opened prints
// "WARNING: File '<path>' not found." on standard output; a damaged file gives what stands
// before the damage.
void read_update_info(const std::string& path, update_info& info);
void read_update_info_text(const std::string& text, update_info& info);

// True when the description announces a newer version than this build: major, minor and build
// compared in turn as byte strings, the first difference deciding (so "1" is newer than "01",
// "001" older). Never true while major or minor is empty.
bool is_newer_version(const update_info& info);

}  // namespace kiv

namespace kivapp {

class update_check {
public:
    enum class outcome {
        none,        // no check has ended yet
        newer,       // the description announces a newer version
        up_to_date,  // it does not
        failed,      // no usable description: see `error`
    };

    update_check() = default;
    ~update_check();
    update_check(const update_check&) = delete;
    update_check& operator=(const update_check&) = delete;

    // The Software Update command is available only with a server address.
    bool available() const { return !server.empty(); }
    // Starts a check; false when none was started: switched off, no server address, a check
    // already running, or no worker thread could be made (then `last` is `failed`).
    bool start();
    bool running() const { return request_ != nullptr; }

    // The full address of the description, or empty without a server address.
    std::string description_url() const;
    // The local copy in the data folder.
    std::string description_file() const;
    // The product's news and download pages, opened in the browser; empty without a web site.
    std::string news_page() const;
    std::string download_page() const;

    // Settings.
    bool check_for_update = true;  // the preference "check_for_update"
    std::string server;            // "https://host[:port][/base]"
    std::string web_site;
    std::string data_folder;
    int time_limit_seconds = 20;
    std::int64_t max_body = 64 * 1024;

    // Results, valid once `finished` has fired.
    outcome last = outcome::none;
    kiv::update_info info;  // the values of the last accepted description
    std::string error;
    kiv::event finished;  // interface thread, once per started check

private:
    void on_completed();
    void on_cancelled();
    void detach();
    void take_answer();

    kiv::http_request* request_ = nullptr;  // the running request; its worker or receiver owns it
};

}  // namespace kivapp
