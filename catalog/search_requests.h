// Bulk work on the search index in the background: indexing, unindexing and bringing a list of
// photos in line with the disk, each request on a worker thread of its own with its own
// connection to the index file.
//
// The initiator, on the interface thread: makes the request (auto-delete is on), copies the
// index path (`search_index_path`) and the paths in, calls `begin`, connects to the completed
// and cancelled events, lets a progress bar follow `progress`, and calls `start`. `progress`
// goes 0 once the index is open, then up after every path to exactly 100 after the last.
// Cancelling stops before the next path; the path under way is finished with its own
// transaction. A cancelled request is never delivered.
//
// Several requests may run at once, and the interface thread may write the index meanwhile:
// each photo is one write transaction, and a connection waits for another's (db_search.h).
// The metadata reader keeps its state per call, so workers read files side by side.
#pragma once

#include <string>

#include "framework/text.h"
#include "framework/thread_request.h"

namespace kiv {

class db_search;

// What the three requests share: the list, the index path and the loop.
class search_index_request : public thread_request {
public:
    // Worker thread: opens the index (nothing when the list or the index path is empty, or the
    // file cannot be opened), runs `process` for every path until cancelled, closes the index.
    // The response's value is 1 in every case.
    thread_reponse* execute() override;

    std::string index_path;
    string_list paths;

protected:
    virtual void process(db_search& db, const std::string& path) = 0;
};

class index_url_request : public search_index_request {
public:
    bool leave_existing = false;

protected:
    void process(db_search& db, const std::string& path) override;
};

class unindex_url_request : public search_index_request {
protected:
    void process(db_search& db, const std::string& path) override;
};

// Unindexes the paths that name no file (missing, or a folder) and indexes the others afresh.
class sync_url_request : public search_index_request {
protected:
    void process(db_search& db, const std::string& path) override;
};

}  // namespace kiv
