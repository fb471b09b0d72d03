#include "catalog/index_updates.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalog/db_search.h"
#include "framework/path.h"
#include "framework/process.h"
#include "framework/thread_request.h"

namespace kiv {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds default_limit{30000};

std::string key_of(const std::string& index_path, const std::string& path) {
    return index_path + '\0' + path;
}

struct update {
    std::string index_path;
    std::string path;
    clock::time_point until;  // the end of its wait for the lock
};

// Shared by the askers and the thread that runs the updates; the thread runs only while there is
// something to do, and a new one starts with the next update asked after it has gone.
struct queue_state {
    std::mutex lock;
    std::deque<update> waiting;
    // The updates waiting, by index and path (a deque keeps its elements where they are while
    // others are added or taken at its ends).
    std::unordered_map<std::string, update*> by_path;
    bool running = false;
    bool busy = false;  // the thread is updating one photo, taken out of `waiting`
    // The threads started, each with its mark of having returned: one that has is joined when the
    // next starts, and the last at `end_index_updates`.
    struct runner {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> returned;
    };
    std::vector<runner> threads;
};

queue_state& state() {
    static queue_state* s = new queue_state;  // never destroyed: its thread may outlive static objects
    return *s;
}

std::atomic<long long> limit_ms{default_limit.count()};
std::atomic<bool> waits_ended{false};

// Interface thread only.
std::function<void(const index_refusal&)>& teller() {
    static auto* t = new std::function<void(const index_refusal&)>;
    return *t;
}

void print(const index_refusal& r) { std::fprintf(stderr, "%s\n", index_refusal_text(r).c_str()); }

class refusal_told final : public envelope {
public:
    explicit refusal_told(index_refusal r) : refusal(std::move(r)) {
        delivered.add(funct<refusal_told>(this, &refusal_told::arrived));
    }
    void arrived() {
        if (teller())
            teller()(refusal);
        else
            print(refusal);
    }
    index_refusal refusal;
};

void tell(index_refusal& refused) {
    if (refused.paths.empty()) return;
    auto* e = new refusal_told(std::move(refused));
    const index_refusal copy = e->refusal;
    if (!hand_over(e)) print(copy);
    refused = index_refusal();
}

void run_updates() {
    queue_state& s = state();
    // Before the connection, which may still wait as it closes: it goes first.
    clock::time_point until{};
    std::unique_ptr<db_search> db;
    std::string open_path;
    index_refusal refused;
    std::unordered_set<std::string> refused_paths;
    auto tell_refused = [&] {
        tell(refused);
        refused_paths.clear();
    };
    for (;;) {
        update u;
        {
            std::unique_lock hold(s.lock);
            if (s.waiting.empty() && db) {
                // Closed while the thread still counts as busy: whoever settles the updates then
                // finds the index at rest, its journal folded back in.
                hold.unlock();
                db.reset();
                continue;
            }
            s.busy = false;
            if (s.waiting.empty()) {
                // Told before the thread is counted out: whoever settles the updates finds the
                // refusal handed over.
                tell_refused();
                s.running = false;
                return;
            }
            u = std::move(s.waiting.front());
            s.waiting.pop_front();
            s.by_path.erase(key_of(u.index_path, u.path));
            s.busy = true;
        }
        if (u.index_path != open_path) {
            tell_refused();
            db.reset();
            open_path = u.index_path;
        }
        until = u.until;
        bool opened = db != nullptr;
        if (!db) {
            db = std::make_unique<db_search>();
            // Its failures are told as the refusal, with their reason.
            db->print_failures = false;
            // A wait past its update's limit, or after the quit ended the waits, gives up.
            db->busy_wait = [&until](int asked) {
                const auto left = until - clock::now();
                if (waits_ended.load() || left <= clock::duration::zero()) return false;
                const clock::duration step = std::chrono::milliseconds(std::min(asked + 1, 20));
                std::this_thread::sleep_for(std::min(left, step));
                return !waits_ended.load();
            };
            opened = db->open_if_configured(open_path);
        }
        std::string failure;
        if (!opened) {
            failure = db->error_text().empty() ? "it could not be opened" : db->error_text();
            db.reset();
        } else {
            db->clear_failure();
            db->sync_path(u.path);
            if (db->result_code() != 0) failure = db->error_text();
        }
        if (failure.empty()) {
            // The index takes writes again: what was given up before is told now.
            tell_refused();
            continue;
        }
        refused.index_path = open_path;
        refused.reason = failure;
        if (refused_paths.insert(u.path).second) refused.paths.push_back(u.path);
    }
}

}  // namespace

void index_again(const std::vector<std::string>& paths) {
    const std::string index_path = search_index_path;
    if (index_path.empty() || paths.empty()) return;
    const clock::time_point until = clock::now() + index_wait_limit();
    queue_state& s = state();
    std::lock_guard hold(s.lock);
    for (const std::string& p : paths) {
        // One still waiting reads the file after this write too; it waits as long as this one may.
        update*& same = s.by_path[key_of(index_path, p)];
        if (same) {
            same->until = until;
        } else {
            s.waiting.push_back({index_path, p, until});
            same = &s.waiting.back();
        }
    }
    if (!s.running && !s.waiting.empty()) {
        s.running = true;
        // A thread that has returned is joined at once: nothing of it is left to wait for.
        for (auto it = s.threads.begin(); it != s.threads.end();) {
            if (it->returned->load()) {
                it->thread.join();
                it = s.threads.erase(it);
            } else {
                ++it;
            }
        }
        auto returned = std::make_shared<std::atomic<bool>>(false);
        s.threads.push_back({std::thread([returned] {
                                 run_updates();
                                 returned->store(true);
                             }),
                             returned});
    }
}

void set_index_wait_limit(std::chrono::milliseconds limit) {
    limit_ms.store(limit.count() > 0 ? limit.count() : default_limit.count());
}

std::chrono::milliseconds index_wait_limit() { return std::chrono::milliseconds(limit_ms.load()); }

void end_index_waits(bool end) { waits_ended.store(end); }

std::string index_refusal_text(const index_refusal& refusal) {
    const std::size_t n = refusal.paths.size(), shown = 5;
    std::string text = "The search index " + refusal.index_path + " could not be updated for " + std::to_string(n) +
                       (n == 1 ? " photo" : " photos") +
                       (refusal.reason.empty() ? std::string() : " (" + refusal.reason + ")") + ": " +
                       (n == 1 ? "its file holds" : "their files hold") +
                       " what was written, but searches go by what the index held before until " +
                       (n == 1 ? "it is" : "they are") + " indexed again.";
    for (std::size_t i = 0; i < n && i < shown; ++i) {
        std::string name;
        if (!file_name_of(refusal.paths[i], name) || name.empty()) name = refusal.paths[i];
        text += "\n" + name;
    }
    if (n > shown) text += "\n...";
    return text;
}

void set_index_refusal_teller(std::function<void(const index_refusal&)> t) { teller() = std::move(t); }

std::size_t index_updates_pending() {
    queue_state& s = state();
    std::lock_guard hold(s.lock);
    return s.waiting.size() + (s.busy ? 1 : 0);
}

void end_index_updates() {
    queue_state& s = state();
    std::vector<queue_state::runner> threads;
    index_refusal dropped;
    {
        std::lock_guard hold(s.lock);
        for (const update& u : s.waiting) {
            if (dropped.index_path.empty()) dropped.index_path = u.index_path;
            dropped.paths.push_back(u.path);
        }
        s.waiting.clear();
        s.by_path.clear();
        threads.swap(s.threads);
    }
    // The photo under way gives up its wait at once; its thread then finds nothing more to do.
    waits_ended.store(true);
    for (queue_state::runner& r : threads) r.thread.join();
    waits_ended.store(false);
    if (!dropped.paths.empty()) {
        dropped.reason = "the program ended first";
        print(dropped);
    }
}

bool settle_index_updates(std::chrono::milliseconds limit) {
    const auto deadline = clock::now() + limit;
    for (;;) {
        const bool done = index_updates_pending() == 0;
        // A refusal handed over just before the thread ended is delivered too.
        hand_off_channel* c = current_hand_off();
        if (done || clock::now() >= deadline) {
            if (c) c->deliver_until(clock::now());
            return done;
        }
        const auto slice = std::min(deadline, clock::now() + std::chrono::milliseconds(10));
        if (c)
            c->deliver_until(slice);
        else
            std::this_thread::sleep_until(slice);
    }
}

}  // namespace kiv
