#include "views/photo_loading.h"

#include "catalog/stack.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "pix/loader.h"
#include "views/loupe_limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kiv {

// A request starts from the entry's codes and hands them back: both must mean the same bytes.
static_assert(request_rating_not_read == static_cast<std::uint8_t>(rating_not_read));
static_assert(request_label_not_read == static_cast<std::uint8_t>(label_not_read));

void request_photo_picture(const open_option& photo, read_options* request) {
    load_photo_image(photo, request);
}

bool read_photo_size(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height) {
    pix::image_info info;
    const bool ok = read_photo_info(photo, info, mode, size);
    width = ok ? info.width : -1;
    height = ok ? info.height : -1;
    return ok;
}

// The loader's small preview, told apart from the placeholder picture it delivers for a file it
// cannot decode: that picture is not the photo's.
void load_photo_preview(const open_option& photo, pix::bitmap& out) {
    read_options request;
    request.auto_delete = false;
    request.synchronous.value = true;
    request.mode = 1;
    request.requested_size = 64;
    request.pixel_format = pix::format_rgba8;
    request.read_rating_and_label.value = false;
    request.from_held_picture = true;
    load_photo_image(photo, &request);
    if (request.rating == request_rating_placeholder)
        out.release();
    else
        out = std::move(request.bitmap);
}

// ---- Sizes read off the interface thread -----------------------------------------------------

namespace {

struct size_key {
    std::string url;
    int mode = 0;
    int size = 0;
    bool operator<(const size_key& o) const { return std::tie(url, mode, size) < std::tie(o.url, o.mode, o.size); }
    bool operator==(const size_key& o) const { return url == o.url && mode == o.mode && size == o.size; }
};

struct known_size {
    std::int32_t width = -1, height = -1;
};

// A few photos' sizes, read on a thread of their own in the order asked.
class size_probe : public thread_request {
public:
    thread_reponse* execute() override {
        thread_reponse* r = thread_request::execute();
        for (const size_key& k : asked) {
            if (is_cancelled()) break;
            open_option photo;
            photo.url = k.url;
            known_size s;
            read_photo_size(photo, k.mode, k.size, s.width, s.height);
            found.emplace_back(k, s);
            if (reduced_size > 0 && k.size != reduced_size && megapixel_limit > 0 && s.width > 0 && s.height > 0 &&
                std::int64_t{s.width} * s.height > megapixel_limit) {
                known_size reduced;
                read_photo_size(photo, k.mode, reduced_size, reduced.width, reduced.height);
                found.emplace_back(size_key{k.url, k.mode, reduced_size}, reduced);
            }
        }
        done->store(true);
        return r;
    }

    std::vector<size_key> asked;
    // Set by the worker when it has read everything: a probe that has not come back a while
    // later never will (its hand-off was closed under it).
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::int64_t megapixel_limit = 0;
    int reduced_size = 0;
    std::vector<std::pair<size_key, known_size>> found;
};

// Interface thread only. One probe at a time: a pointer swept over a hundred photos of a slow
// share asks for a hundred sizes, of which only the last few still matter when a probe ends.
class size_keeper {
public:
    // A size is handed out once: the asker keeps it in its entry, and a file rewritten since (a
    // rotation turns its pixels) is read afresh when next asked about.
    bool take(const size_key& k, known_size& s) {
        auto it = sizes_.find(k);
        if (it == sizes_.end()) return false;
        s = it->second;
        sizes_.erase(it);
        return true;
    }

    void ask(const size_key& k, std::int64_t megapixel_limit, int reduced_size) {
        if (busy_ && lost()) busy_ = false;
        if (busy_ && std::find(reading_.begin(), reading_.end(), k) != reading_.end()) return;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), k), waiting_.end());
        waiting_.push_back(k);
        if (waiting_.size() > most_waiting) waiting_.erase(waiting_.begin());
        megapixel_limit_ = megapixel_limit;
        reduced_size_ = reduced_size;
        if (!busy_) start();
    }

    void keep(const size_key& k, known_size s) {
        // Sizes asked for and never taken (the pointer moved on) should not pile up.
        if (sizes_.size() >= most_kept) sizes_.clear();
        sizes_[k] = s;
    }

    event arrived;

private:
    static constexpr std::size_t most_waiting = 8;
    static constexpr std::size_t most_kept = 10000;

    void start() {
        if (waiting_.empty()) return;
        auto* r = new size_probe;
        // The newest question first: the photo under the pointer now.
        r->asked.assign(waiting_.rbegin(), waiting_.rend());
        r->megapixel_limit = megapixel_limit_;
        r->reduced_size = reduced_size_;
        done_ = r->done;
        done_seen_ = false;
        reading_ = std::move(waiting_);
        waiting_.clear();
        // Cancelled by whoever (every request cancelled at once), it still comes back here.
        r->hand_over_when_cancelled = true;
        r->unasked = true;
        r->ended_event.add(funct_p1<size_keeper, size_probe>(this, &size_keeper::on_ended, r));
        r->begin();
        busy_ = true;
        if (r->start() != 0) {
            busy_ = false;
            r->ended_event.clear();
            r->end();
            delete r;
            reading_.clear();
        }
    }

    // The receiver deletes the probe after this handler.
    void on_ended(size_probe* r) {
        r->ended_event.clear();
        busy_ = false;
        reading_.clear();
        const bool any = !r->found.empty();
        for (const auto& [k, s] : r->found) keep(k, s);
        start();
        if (any) arrived.fire();
    }

    bool lost() {
        if (!done_ || !done_->load()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!done_seen_) {
            done_seen_ = true;
            done_at_ = now;
        }
        return now - done_at_ > std::chrono::seconds(2);
    }

    std::map<size_key, known_size> sizes_;
    std::shared_ptr<std::atomic<bool>> done_;
    bool done_seen_ = false;
    std::chrono::steady_clock::time_point done_at_;
    std::vector<size_key> waiting_, reading_;
    std::int64_t megapixel_limit_ = 0;
    int reduced_size_ = 0;
    bool busy_ = false;
};

std::uint64_t size_waits = 0;

size_keeper& keeper() {
    static size_keeper k;
    return k;
}

}  // namespace

bool photo_size_at_hand(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height,
                        std::int64_t megapixel_limit, int reduced_size) {
    const size_key k{photo.url, mode, size};
    known_size s;
    if (keeper().take(k, s)) {
        width = s.width;
        height = s.height;
        return true;
    }
    if (!current_hand_off()) {
        read_photo_size(photo, mode, size, width, height);
        return true;
    }
    keeper().ask(k, megapixel_limit, reduced_size);
    ++size_waits;
    width = height = 0;
    return false;
}

std::uint64_t photo_size_waits() { return size_waits; }

event& photo_sizes_read() { return keeper().arrived; }

bool loupe_size_at_hand(stack_item_desc* photo, int mode, int& requested_size) {
    if (photo->width != 0 || photo->height != 0) return true;
    std::int32_t w = -1, h = -1;
    if (!photo_size_at_hand(photo->file, mode, requested_size, w, h, loupe_megapixel_limit, loupe_resolution_limit))
        return false;
    if (w > 0 && h > 0 && std::int64_t{w} * h > loupe_megapixel_limit) {
        if (!photo_size_at_hand(photo->file, mode, loupe_resolution_limit, w, h, loupe_megapixel_limit,
                                loupe_resolution_limit))
            return false;
        requested_size = loupe_resolution_limit;
    }
    photo->width = w;
    photo->height = h;
    return true;
}

bool take_read_marks(stack_item_desc& photo, const read_options& request) {
    // A placeholder picture (a file that could not be decoded) carries a marker, not a rating.
    if (request.rating == request_rating_placeholder || (request.rating == 0 && request.label == 0)) return false;
    bool taken = false;
    if (file_mark(photo, true) == label_not_read) {
        std::int8_t value = label_not_read;
        step_label_code(value, request.label);
        set_file_mark(photo, true, value);
        taken = true;
    }
    if (file_mark(photo, false) == rating_not_read) {
        std::int8_t value = rating_not_read;
        step_rating_code(value, request.rating);
        set_file_mark(photo, false, value);
        taken = true;
    }
    return taken;
}

}  // namespace kiv
