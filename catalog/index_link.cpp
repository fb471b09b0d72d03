/*
 * Indexing, unindexing and look-ups share one lazily opened connection and do nothing without it,
 * while `find` bypasses it.
 */
#include "catalog/index_link.h"

#include "catalog/db_search.h"

namespace kiv {

index_session::index_session() = default;

// Defined here, where `db_search` is complete, because the `unique_ptr` member must delete it.
index_session::~index_session() = default;

db_search* index_session::db() {
    if (!tried_) {
        // Set whatever the outcome, so a failed open leaves `db_` null for the whole session.
        tried_ = true;
        auto db = std::make_unique<db_search>();
        if (db->open_if_configured()) db_ = std::move(db);
    }
    return db_.get();
}

bool index_session::is_open() { return db() != nullptr; }

void index_session::index(const std::string& path) {
    if (db_search* d = db()) d->index(path, false);
}

void index_session::unindex(const std::string& path) {
    if (db_search* d = db()) d->unindex(path);
}

bool index_session::is_indexed(const std::string& path) {
    db_search* d = db();
    return d && !d->find_url_id(path).empty();
}

void index_session::find(const std::string& expression, open_option_list& out) {
    use_search_reader([&](db_search& d) { d.find(expression, out); });
}

}  // namespace kiv
