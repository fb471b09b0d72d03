// What the stack model and the commands ask of the search index: one connection for the length of
// one edit, opened at its first write or look-up only when an index is configured, and closed
// when the session ends; its searches go through the program's kept search connection instead.
// Without a configured index every call does nothing.
#pragma once

#include <memory>
#include <string>

#include "framework/open_option.h"

namespace kiv {

class db_search;

class index_session {
public:
    index_session();
    ~index_session();
    index_session(const index_session&) = delete;
    index_session& operator=(const index_session&) = delete;

    // Opens the connection when it is not yet open.
    bool is_open();
    // Indexes the photo again, replacing what the index held for it.
    void index(const std::string& path);
    void unindex(const std::string& path);
    bool is_indexed(const std::string& path);
    // The index's matches for a search expression, best first.
    void find(const std::string& expression, open_option_list& out);

private:
    db_search* db();

    std::unique_ptr<db_search> db_;
    bool tried_ = false;
};

}  // namespace kiv
