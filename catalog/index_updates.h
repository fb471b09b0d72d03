// The search index brought in line with photos whose files were just written (a mark, a turn, a
// field, a position), on a thread of its own. The index is a cache of what the files hold, and
// another program (or a request of ours) may hold its write lock for as long as it likes: the
// interface thread asks and goes on, and never waits for it.
//
//  - `index_again` queues the paths with the index of the moment (`search_index_path`) and
//    returns at once. Updates run one after another in the order asked, each photo read from its
//    file when its turn comes, so a later update of a photo is never overtaken by an earlier one;
//    a photo asked for again while it still waits its turn is read once, after both writes. A
//    path that names no file any more (renamed or removed since) leaves the index instead.
//  - An update waits for the index's lock until `index_wait_limit` after it was asked, so that
//    updates queued behind a held index give up with it rather than one limit after another;
//    `end_index_waits` (the quit) gives every wait up at once. A photo given up keeps what its
//    file holds: only the index lags behind, until the photo is indexed again.
//  - The photos given up reach the teller on the interface thread, with SQLite's reason, in one
//    list for updates refused one after another. Without a teller, or once nothing can be handed
//    to the interface thread, the text is printed on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kiv {

// Any thread. Queues the paths for the index at `search_index_path` (nothing when there is none).
void index_again(const std::vector<std::string>& paths);

// How long after it was asked an update may wait for another connection's lock: 30 seconds
// unless set; zero or less brings that back.
void set_index_wait_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds index_wait_limit();

// With true, every update's wait, running or to come, gives up at once, until called with false.
void end_index_waits(bool end);

struct index_refusal {
    std::string index_path;
    std::vector<std::string> paths;  // in the order asked, each once
    std::string reason;              // SQLite's words for the last refusal
};
// The words a person reads for the photos given up: how many, which (the first five by name) and
// what it means for their searches.
std::string index_refusal_text(const index_refusal& refusal);

// Interface thread: who tells the person; null: standard error.
void set_index_refusal_teller(std::function<void(const index_refusal&)> teller);

// Updates asked for and not yet ended.
std::size_t index_updates_pending();
// At the end of the run, before the libraries the updates use are torn down: the updates not
// begun are dropped (printed on standard error: their files hold what was written), the one under
// way gives up its wait, and every thread is joined.
void end_index_updates();

// Interface thread: delivers hand-offs until no update is pending or `limit` has passed; whether
// none is.
bool settle_index_updates(std::chrono::milliseconds limit);

}  // namespace kiv
