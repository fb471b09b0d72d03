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
            for (std::size_t i = 0; i < n && !is_cancelled(); ++i) {
                process(db, paths[i]);
                progress.set(i + 1 == n ? 100.0f
                                        : 1.0f / static_cast<float>(n) * static_cast<float>(i + 1) * 100.0f);
            }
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
