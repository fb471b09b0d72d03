// The program's own workers (picture decoders, the writers, the search index's updates, the folder
// scanners) give way to the interface thread when the processors are taken: under load a key's
// answer waited for a processor behind them at equal priority. Each worker calls
// `become_background_thread` first thing on its own thread; the interface thread is never touched.
#pragma once

namespace kiv {

// How much lower than the program's main thread a worker runs (a nice value's steps).
constexpr int background_nice_steps = 10;

// On the calling thread: lowers its scheduling priority below the main thread's by
// `background_nice_steps` (never raising it, so a worker started by a worker stays where it is)
// and names it `name` (at most 15 characters are kept) for the tracers and the process lists.
void become_background_thread(const char* name);

}  // namespace kiv
