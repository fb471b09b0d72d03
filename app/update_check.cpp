/*
 * Fetches the update description over HTTP, reads six values from its XML and decides whether they
 * announce a newer build. start() sends the request and hooks its two events; on completion
 * take_answer() checks the answer, saves a copy, parses the text and sets the results. request_
 * ties the steps together: it is set while a check runs, blocks a second start() and is cleared
 * before `finished` fires.
 */
#include "app/update_check.h"

#include <cstdio>

#include "app/atomic_file.h"
#include "app/xml_tree.h"
#include "framework/net_request.h"
#include "framework/path.h"
#include "app/preferences.h"

namespace kiv {

namespace {

void read_values(const kivapp::xml_document& document, update_info& info) {
    const kivapp::xml_node* root = document.root();
    if (!root) return;
    struct field {
        const char* name;
        std::string* value;
    };
    const field fields[] = {{"major", &info.major},
                            {"minor", &info.minor},
                            {"build", &info.build},
                            {"new_in_this_version", &info.new_in_this_version},
                            {"date_format", &info.date_format},
                            {"date", &info.date}};
    for (const field& f : fields) {
        const kivapp::xml_node* e = root->first_child_element(f.name);
        // Only the element's first child counts: if that is another element, the string keeps its
        // old value even when text follows.
        const kivapp::xml_node* first = e ? e->first_child() : nullptr;
        if (first && first->kind == kivapp::xml_node::text) *f.value = first->value;
    }
}

}  // namespace

void read_update_info(const std::string& path, update_info& info) {
    if (path.empty()) return;
    kivapp::xml_document document;
    kivapp::load_xml_file(path, document);
    if (document.status == kivapp::xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    read_values(document, info);
}

void read_update_info_text(const std::string& text, update_info& info) {
    kivapp::xml_document document;
    kivapp::parse_xml_text(text, document);
    read_values(document, info);
}

bool is_newer_version(const update_info& info) {
    if (info.major.empty() || info.minor.empty()) return false;
    // Byte order: std::string compares as unsigned char through char_traits<char>.
    if (int c = info.major.compare(own_version_major)) return c > 0;
    if (int c = info.minor.compare(own_version_minor)) return c > 0;
    // This is text order, not number order: build "20" is newer than "19", but "100" is older,
    // since '0' sorts before '9' at the second character. An equal or empty build gives false.
    return info.build.compare(own_version_build) > 0;
}

}  // namespace kiv

namespace kivapp {

namespace {

// The paths appended to the result begin with a slash, so "host/base//" is cut to "host/base" to
// avoid a doubled one.
std::string without_trailing_slash(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

}  // namespace

update_check::~update_check() { detach(); }

std::string update_check::description_url() const {
    if (server.empty()) return {};
    return without_trailing_slash(server) + kiv::update_description_path;
}

std::string update_check::description_file() const {
    return data_folder.empty() ? std::string() : kiv::join_path(data_folder, update_file_name);
}

std::string update_check::news_page() const {
    return web_site.empty() ? std::string() : without_trailing_slash(web_site) + "/news";
}

std::string update_check::download_page() const {
    return web_site.empty() ? std::string() : without_trailing_slash(web_site) + "/download";
}

bool update_check::start() {
    if (!check_for_update || server.empty() || request_) return false;
    auto* r = new kiv::http_request;
    r->verb = kiv::verb_get;
    r->set_url(description_url());
    r->timeout.set(time_limit_seconds > 0 ? time_limit_seconds : 1);
    // Both handlers are hooked before the worker starts, so that no end of the request goes
    // unheard.
    r->completed_event.add(kiv::funct<update_check>(this, &update_check::on_completed));
    r->cancelled_event.add(kiv::funct<update_check>(this, &update_check::on_cancelled));
    r->begin();
    request_ = r;
    if (r->start() != 0) {
        // This path does not fire `finished`, so the caller must look at the false return;
        // clearing request_ lets a later start() try again.
        request_ = nullptr;
        delete r;
        last = outcome::failed;
        error = "no worker thread for the update check";
        return false;
    }
    return true;
}

// The request is the receiver's to delete after these handlers (it is marked for deletion);
// forgetting it is all that is needed here.
void update_check::detach() {
    if (!request_) return;
    kiv::http_request* r = request_;
    request_ = nullptr;
    // The handlers go before cancel(), so the cancellation cannot call back into a checker that is
    // being destroyed.
    r->completed_event.remove(kiv::funct<update_check>(this, &update_check::on_completed));
    r->cancelled_event.remove(kiv::funct<update_check>(this, &update_check::on_cancelled));
    r->cancel();
}

void update_check::on_completed() {
    // The answer is reached through request_, so it is taken before the pointer is cleared;
    // clearing comes before `finished` so that its handler may call start() again.
    take_answer();
    request_ = nullptr;
    finished.fire();
}

void update_check::on_cancelled() {
    request_ = nullptr;
    last = outcome::failed;
    error = "the update check was cancelled";
    finished.fire();
}

void update_check::take_answer() {
    auto* answer = dynamic_cast<kiv::http_reponse*>(request_->response);
    // Failure is assumed first, so each early return below leaves `last` as failed and `info` with
    // the last accepted values.
    last = outcome::failed;
    error.clear();
    if (!answer || answer->result.get() != 0) {
        error = "no answer from " + description_url();
        if (answer && answer->result.get() > 0)
            error += " (transfer error " + std::to_string(answer->result.get()) + ")";
        return;
    }
    if (answer->status != 200) {
        error = description_url() + " answered " + std::to_string(answer->status);
        return;
    }
    const std::int64_t size = answer->body.size.get();
    // The limit itself still passes: with the default, 65536 bytes are taken and 65537 refused.
    if (size > max_body) {
        error = "the update description is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(max_body) + " taken";
        return;
    }
    answer->body.seek(0, kiv::seek_begin);
    const std::string text = answer->body.read_all();

    // The copy is for the record; the answer itself decides.
    if (!description_file().empty()) {
        std::string why;
        // A failed copy leaves its reason in `error` while `last` can still become newer or
        // up_to_date, so judge the check by `last`.
        if (!replace_file(description_file(), text, why)) error = why;
    }
    // Parsing into an empty record keeps a missing element from inheriting a value of an earlier
    // description.
    kiv::update_info fresh;
    read_update_info_text(text, fresh);
    if (fresh.major.empty() || fresh.minor.empty()) {
        error = "the update description names no version";
        return;
    }
    info = fresh;
    last = kiv::is_newer_version(info) ? outcome::newer : outcome::up_to_date;
}

}  // namespace kivapp
