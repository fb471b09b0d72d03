#include "catalog/search_requests.h"

#include "catalog/db_search.h"

namespace kiv {

thread_reponse* search_index_request::execute() {
    thread_reponse* response = thread_request::execute();
    // An empty path means there is no index; SQLite would open a private temporary one.
    if (!paths.empty() && !index_path.empty()) {
        db_search db;
        if (db.open(index_path)) {
            progress.set(0.0f);
            db.begin_batch();
            const std::size_t n = paths.size();
            std::size_t done = 0;
            for (; done < n && !is_cancelled(); ++done) {
                process(db, paths[done]);
                progress.set(done + 1 == n ? 100.0f
                                           : 1.0f / static_cast<float>(n) * static_cast<float>(done + 1) * 100.0f);
            }
            db.end_batch();
            // The planner picks its joins from these statistics; a large change, or a file that
            // has none yet, gets them renewed.
            if (done >= 100 || (done > 0 && !db.has_statistics())) db.refresh_statistics();
            db.close();
        }
    }
    response->value.set(1);
    return response;
}

void index_url_request::process(db_search& db, const std::string& path) { db.index(path, leave_existing); }

void unindex_url_request::process(db_search& db, const std::string& path) { db.unindex(path); }

void sync_url_request::process(db_search& db, const std::string& path) { db.sync_path(path); }

}  // namespace kiv
