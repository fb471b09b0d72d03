/*
 * Turns a writer and an answer callback into one write job queued under the file's path, the
 * result passing between the job's two steps in a shared record.
 */
#include "framework/settings_save.h"

#include <memory>
#include <utility>

namespace kiv {

void save_settings_file(write_queue* writes, const std::string& path, settings_writer write, settings_saved done) {
    if (path.empty()) return;
    struct outcome {
        bool saved = false;
        std::string error;
    };
    // Held by both steps, as this call may have returned before either runs.
    auto o = std::make_shared<outcome>();
    post_write(writes, {path}, [path, o, write = std::move(write), done = std::move(done)]() mutable {
        // Without a writer the answer is false with an empty error.
        return write_job{[path, o, write = std::move(write)] { o->saved = write && write(path, o->error); },
                         [o, done = std::move(done)] {
                             if (done) done(o->saved, o->error);
                         }};
    });
}

}  // namespace kiv
