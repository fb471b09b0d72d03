#include "catalog/index_link.h"

#include "catalog/db_search.h"

namespace kiv {

index_session::index_session() {
    auto db = std::make_unique<db_search>();
    if (db->open_if_configured()) db_ = std::move(db);
}

index_session::~index_session() = default;

bool index_session::is_open() const { return db_ != nullptr; }

void index_session::index(const std::string& path) {
    if (db_) db_->index(path, false);
}

void index_session::unindex(const std::string& path) {
    if (db_) db_->unindex(path);
}

bool index_session::is_indexed(const std::string& path) {
    return db_ && !db_->find_url_id(path).empty();
}

void index_session::find(const std::string& expression, open_option_list& out) {
    if (db_) db_->find(expression, out);
}

}  // namespace kiv
