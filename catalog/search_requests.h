// Bulk work on the search index in the background: indexing, unindexing and bringing a list of
// photos in line with the disk, each request on a worker thread of its own with its own
// connection to the index file.
//
// The initiator, on the interface thread: makes the request (auto-delete is on), copies the
// index path (`search_index_path`) and the paths in, calls `begin`, connects to the completed
// and cancelled events, lets a progress bar follow `progress`, and calls `start`. `progress`
// goes 0 once the index is open, then up after every path to exactly 100 after the last.
// Indexing and syncing read each file's metadata on a helper thread a few paths ahead of the
// writes, so reading and writing overlap; the paths are read and written in list order.
// Cancelling stops before the next path: the paths under way, those whose reading had begun
// (at most a few ahead of the writes), are finished, each with its own transaction, and no
// other. A cancelled request is never delivered.
//
// After the last path, while the file's keyword texts are not complete (an index written before
// they came), a request goes on with their steps (`db_search::build_keyword_texts_step`) for
// about two seconds, or one step when a step takes longer (a pass over the keyword rows of a
// large index), and stops at a cancel between steps; the next request goes on from there.
//
// Several requests may run at once, and the interface thread may write the index meanwhile:
// each photo is one write transaction, and a connection waits for another's (db_search.h).
// The metadata reader keeps its state per call, so workers read files side by side.
#pragma once

#include <cstddef>
#include <string>

#include "catalog/db_search.h"
#include "framework/text.h"
#include "framework/thread_request.h"

namespace kiv {

// What the three requests share: the list, the index path and the loop.
class search_index_request : public thread_request {
public:
    // Worker thread: opens the index (nothing when the list or the index path is empty, or the
    // file cannot be opened), runs `process` for every path until cancelled, closes the index.
    // The response's value is 1 in every case.
    thread_reponse* execute() override;

    std::string index_path;
    string_list paths;
    // When set, the worker first lists the folder's photos, at any depth, into `paths`; a folder
    // not there lists none and leaves `folder_found` false.
    std::string folder;
    bool folder_found = true;

protected:
    // One path read on the helper thread, for the writer.
    struct read_path {
        bool read = false;  // false: the writer runs `process` instead
        bool exists = true;
        search_digest digest;
    };
    // Whether the request reads its paths ahead through `read` and `write`.
    virtual bool reads_ahead() const { return false; }
    // Helper thread: what the path's write needs from the disk. Nothing of the index.
    virtual void read(const std::string&, read_path&) {}
    // Worker thread: writes what `read` found (and may take it).
    virtual void write(db_search&, const std::string&, read_path&) {}
    // Worker thread: reads and writes one path.
    virtual void process(db_search& db, const std::string& path) = 0;

private:
    std::size_t run_in_turn(db_search& db);
    std::size_t run_reading_ahead(db_search& db);
};

class index_url_request : public search_index_request {
public:
    bool leave_existing = false;

protected:
    // A path already indexed is left without reading its file: that test needs the index, so
    // those requests read on the worker.
    bool reads_ahead() const override { return !leave_existing; }
    void read(const std::string& path, read_path& r) override;
    void write(db_search& db, const std::string& path, read_path& r) override;
    void process(db_search& db, const std::string& path) override;
};

class unindex_url_request : public search_index_request {
protected:
    void process(db_search& db, const std::string& path) override;
};

// Unindexes the paths that name no file (missing, or a folder) and indexes the others afresh.
class sync_url_request : public search_index_request {
protected:
    bool reads_ahead() const override { return true; }
    void read(const std::string& path, read_path& r) override;
    void write(db_search& db, const std::string& path, read_path& r) override;
    void process(db_search& db, const std::string& path) override;
};

}  // namespace kiv
