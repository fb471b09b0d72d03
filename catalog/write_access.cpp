#include "catalog/write_access.h"

#include <unistd.h>

#include <unordered_map>
#include <unordered_set>

#include "framework/process.h"
#include "framework/thread_request.h"

namespace kiv {

namespace {

int ask_disk(const std::string& path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : 1; }

// Both touched on the window's thread only.
std::unordered_set<std::string>& pending() {
    static std::unordered_set<std::string> paths;
    return paths;
}
std::unordered_map<std::string, int>& answers() {
    static std::unordered_map<std::string, int> known;
    return known;
}

}  // namespace

class write_access_probe : public thread_request {
public:
    thread_reponse* execute() override {
        thread_reponse* r = thread_request::execute();
        read_only = ask_disk(path);
        return r;
    }
    // On the window's thread; the receiver deletes the request after it.
    void on_ended() {
        ended_event.remove(funct<write_access_probe>(this, &write_access_probe::on_ended));
        pending().erase(path);
        answers()[path] = read_only;
        write_access_learned().fire();
        answers().erase(path);
    }
    std::string path;
    int read_only = -1;
};

event& write_access_learned() {
    static event learned;
    return learned;
}

int write_access_looks_pending() { return int(pending().size()); }

int look_up_write_access(const std::string& path) {
    const auto known = answers().find(path);
    if (known != answers().end()) return known->second;
    if (pending().count(path)) return -1;
    if (!current_hand_off()) return ask_disk(path);
    auto* r = new write_access_probe;
    r->path = path;
    // Not listed with the requests that a quit asks about and cancels: a look is a moment's
    // work, and a cancel would not stop a disk that does not answer. Nothing cancels it, so it
    // always comes back and the file is never left marked as asked.
    r->ended_event.add(funct<write_access_probe>(r, &write_access_probe::on_ended));
    if (r->start() != 0) {
        r->ended_event.clear();
        delete r;
        return ask_disk(path);
    }
    pending().insert(path);
    return -1;
}

}  // namespace kiv
