#include "meta/read_request.h"

#include <mutex>

#include "framework/text.h"
#include "meta/reader.h"

namespace meta {

namespace {

std::mutex& hooks_lock() {
    static std::mutex m;
    return m;
}

raw_metadata_hooks& hooks() {
    static raw_metadata_hooks h;
    return h;
}

}  // namespace

void set_raw_metadata_hooks(const raw_metadata_hooks& h) {
    std::lock_guard hold(hooks_lock());
    hooks() = h;
}

raw_metadata_hooks current_raw_metadata_hooks() {
    std::lock_guard hold(hooks_lock());
    return hooks();
}

}  // namespace meta

namespace kiv {

thread_reponse* read_metadata_request::execute() {
    thread_reponse* response = thread_request::execute();
    result_tags = std::make_unique<meta::tag_list>();
    const std::string path = url_to_path(photo.url);
    meta::read_tags(path, *result_tags);
    // The decoder's values stand in only when the reader found nothing at all: a raw file with a
    // sidecar or readable Exif keeps exactly what the reader gave.
    if (result_tags->empty()) {
        meta::raw_metadata_hooks raw = meta::current_raw_metadata_hooks();
        if (raw.is_raw_file && raw.read_raw_metadata && raw.is_raw_file(path))
            raw.read_raw_metadata(path, *result_tags);
    }
    response->value.set(1);
    return response;
}

}  // namespace kiv
