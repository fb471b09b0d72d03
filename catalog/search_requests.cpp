#include "catalog/search_requests.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "catalog/db_search.h"
#include "framework/file_system.h"
#include "pix/picture.h"

namespace kiv {

namespace {

// How far the reader may run ahead of the writer, and how far the writer then takes the queue
// down before the reader goes on: on a busy machine every wait of one thread for the other
// costs a turn of the scheduler, so each waits seldom and then for many paths. A cancel still
// leaves at most this many paths to finish, a few milliseconds of writing.
constexpr std::size_t most_read_ahead = 64;
constexpr std::size_t read_again_at = most_read_ahead / 2;

float progress_after(std::size_t done, std::size_t n) {
    return done == n ? 100.0f : 1.0f / static_cast<float>(n) * static_cast<float>(done) * 100.0f;
}

}  // namespace

thread_reponse* search_index_request::execute() {
    thread_reponse* response = thread_request::execute();
    if (!folder.empty()) {
        folder_found = folder_exists(folder);
        if (folder_found) {
            string_list extensions;
            list_supported_extensions(extensions);
            list_files(folder, true, extensions, paths);
        }
    }
    // An empty path means there is no index; SQLite would open a private temporary one.
    if (!paths.empty() && !index_path.empty()) {
        db_search db;
        if (db.open(index_path)) {
            progress.set(0.0f);
            db.begin_batch();
            const std::size_t done = reads_ahead() ? run_reading_ahead(db) : run_in_turn(db);
            db.end_batch();
            // The keyword texts of rows written before they came, a few steps after each
            // request's own photos (the rest after the next request's): a quit between steps
            // loses nothing, and a request is not held long after its last photo.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            db.build_keyword_texts(
                [&] { return !is_cancelled() && std::chrono::steady_clock::now() < until; });
            // The planner picks its joins from these statistics; a large change, or a file that
            // has none yet, gets them renewed.
            if (done >= 100 || (done > 0 && !db.has_statistics())) db.refresh_statistics();
            db.close();
        }
    }
    response->value.set(1);
    return response;
}

std::size_t search_index_request::run_in_turn(db_search& db) {
    const std::size_t n = paths.size();
    std::size_t done = 0;
    for (; done < n && !is_cancelled(); ++done) {
        process(db, paths[done]);
        progress.set(progress_after(done + 1, n));
    }
    return done;
}

std::size_t search_index_request::run_reading_ahead(db_search& db) {
    // The reader takes the paths in order, one at a time, and tests for a cancel before it
    // begins each one; the writer writes every path the reader began, in order, and stops. A
    // path is under way from the start of its reading: the writer may still be behind it when
    // the cancel comes, and then writes up to it, as one thread reading and writing in turn
    // would have.
    const std::size_t n = paths.size();
    std::mutex lock;
    std::condition_variable changed;
    std::deque<read_path> ready;
    bool reader_done = false;
    bool writer_done = false;
    std::thread reader([&] {
        for (std::size_t i = 0; i < n; ++i) {
            {
                std::unique_lock hold(lock);
                if (ready.size() >= most_read_ahead)
                    changed.wait(hold, [&] { return ready.size() <= read_again_at || writer_done; });
                if (writer_done) break;
            }
            if (is_cancelled()) break;
            read_path r;
            try {
                read(paths[i], r);
            } catch (...) {
                // Read again on the writer, which meets the failure as it always did.
                r.read = false;
            }
            std::lock_guard hold(lock);
            ready.push_back(std::move(r));
            if (ready.size() == 1) changed.notify_all();  // the writer waits only on an empty queue
        }
        std::lock_guard hold(lock);
        reader_done = true;
        changed.notify_all();
    });
    std::size_t done = 0;
    for (;; ++done) {
        read_path r;
        {
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return !ready.empty() || reader_done; });
            if (ready.empty()) break;
            r = std::move(ready.front());
            ready.pop_front();
            if (ready.size() == read_again_at) changed.notify_all();
        }
        if (r.read)
            write(db, paths[done], r);
        else
            process(db, paths[done]);
        progress.set(progress_after(done + 1, n));
    }
    {
        std::lock_guard hold(lock);
        writer_done = true;
        changed.notify_all();
    }
    reader.join();
    return done;
}

void index_url_request::process(db_search& db, const std::string& path) { db.index(path, leave_existing); }

void index_url_request::read(const std::string& path, read_path& r) {
    r.digest = make_search_digest(path, time_now());
    r.read = true;
}

void index_url_request::write(db_search& db, const std::string& path, read_path& r) {
    db.index_digest(path, false, std::move(r.digest));
}

void unindex_url_request::process(db_search& db, const std::string& path) { db.unindex(path); }

void sync_url_request::process(db_search& db, const std::string& path) { db.sync_path(path); }

void sync_url_request::read(const std::string& path, read_path& r) {
    r.exists = file_exists(path);
    if (r.exists) r.digest = make_search_digest(path, time_now());
    r.read = true;
}

void sync_url_request::write(db_search& db, const std::string& path, read_path& r) {
    if (r.exists)
        db.index_digest(path, false, std::move(r.digest));
    else
        db.unindex(path);
}

}  // namespace kiv
