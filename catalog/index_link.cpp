#include "catalog/index_link.h"

#if __has_include("catalog/db_search.h")
#include "catalog/db_search.h"
#define TAMOR_HAVE_SEARCH_INDEX 1
#else
namespace kiv {
class db_search {};
}  // namespace kiv
#endif

namespace kiv {

index_session::index_session() {
#ifdef TAMOR_HAVE_SEARCH_INDEX
    auto db = std::make_unique<db_search>();
    if (db->open_if_configured()) db_ = std::move(db);
#endif
}

index_session::~index_session() = default;

bool index_session::is_open() const { return db_ != nullptr; }

void index_session::index([[maybe_unused]] const std::string& path) {
#ifdef TAMOR_HAVE_SEARCH_INDEX
    if (db_) db_->index(path, false);
#endif
}

void index_session::unindex([[maybe_unused]] const std::string& path) {
#ifdef TAMOR_HAVE_SEARCH_INDEX
    if (db_) db_->unindex(path);
#endif
}

bool index_session::is_indexed([[maybe_unused]] const std::string& path) {
#ifdef TAMOR_HAVE_SEARCH_INDEX
    if (db_) return !db_->find_url_id(path).empty();
#endif
    return false;
}

void index_session::find([[maybe_unused]] const std::string& expression,
                         [[maybe_unused]] open_option_list& out) {
#ifdef TAMOR_HAVE_SEARCH_INDEX
    if (db_) db_->find(expression, out);
#endif
}

}  // namespace kiv
