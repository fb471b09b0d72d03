#include "pix/loader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/file_identity.h"
#include "framework/file_system.h"
#include "framework/net_request.h"
#include "framework/stream.h"
#include "framework/path.h"
#include "framework/process.h"
#include "framework/text.h"
#include "meta/reader.h"
#include "meta/tag.h"
#include "pix/image_cache.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

namespace kiv {

std::atomic<bool> image_cms_read_transform{false};
std::atomic<double> cache_if_opening_time_greater_than{1.2};

namespace {

std::atomic<remote_downloader> downloader{&ftp_download};
std::atomic<decode_time_source> time_source{nullptr};

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

bool is_remote(const std::string& url) {
    const std::string scheme = url_scheme(url);
    return !scheme.empty() && scheme != "file";
}

// The picture a request gets: `decoded` in the requested format, handed over when no
// conversion is needed.
void convert_into(pix::bitmap& decoded, int format, pix::bitmap& out) {
    if (decoded.empty()) {
        out.release();
        return;
    }
    if (format == pix::format_as_decoded || format == decoded.format) {
        out = std::move(decoded);
        return;
    }
    if (out.allocate(decoded.width, format, decoded.height)) {
        pix::convert_bitmap(decoded, out);
    }
    decoded.release();
}

// A copy of `source` in the format (as it is for `pix::format_as_decoded`); empty when memory
// runs out.
void copy_into(const pix::bitmap& source, int format, pix::bitmap& out) {
    if (format == pix::format_as_decoded) format = source.format;
    if (!out.allocate(source.width, format, source.height)) return;
    if (format != source.format) {
        pix::convert_bitmap(source, out);
        return;
    }
    for (int y = 0; y < source.height; ++y)
        std::memcpy(out.row(y), source.row(y), std::size_t(source.width) * std::size_t(source.pixel_bytes));
}

// The picture of a photo that could not be read; null when it cannot be decoded. Every missing
// photo of a large catalog (a disk that is not there) shows one of the same few pictures, so
// each is decoded once and shared, never written to. They are PNG pictures, which decode at
// their own size whatever size is asked: one is kept for every size.
std::shared_ptr<const pix::bitmap> shared_placeholder(const std::string& path, pix::read_image_options& options) {
    struct kept {
        std::string path;
        int format;
        bool colour_manage;
        std::shared_ptr<const pix::bitmap> picture;
    };
    static std::mutex lock;
    static std::vector<kept> pictures;  // the newest last
    constexpr std::size_t most_kept = 4;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const kept& k : pictures)
            if (k.format == options.pixel_format && k.colour_manage == options.colour_manage && k.path == path)
                return k.picture;
    }
    pix::read_image(path, options, false);
    if (options.bitmap.empty()) return nullptr;
    auto decoded = std::make_shared<pix::bitmap>(std::move(options.bitmap));
    std::lock_guard<std::mutex> hold(lock);
    if (pictures.size() == most_kept) pictures.erase(pictures.begin());
    pictures.push_back({path, options.pixel_format, options.colour_manage, decoded});
    return decoded;
}

// ---- pictures decoded already, for the requests that may take them ----
//
// While a view takes them, every decode of a photo leaves a small copy here, its long side at
// most `held_side` pixels, made by averaging blocks of pixels: the mean of a block is what a
// reduced JPEG decode gives for it (a 1/8 scale decodes each 8 x 8 block to its mean), so a
// preview made from any larger picture of the photo has the counts of its own decode. The copies
// are few and small, the oldest going first; one is taken only while the file is the one it was
// made from.
constexpr int held_side = 256;

// The memory of the kept copies: one reserved block of some fifteen copies of a view's picture,
// twenty-five of a grid thumbnail's (more than a filmstrip shows at once). Copies come and go with
// nearly every decode; from the allocator, each would be a long-lived buffer among the decodes'
// short-lived ones, which keeps its heaps from shrinking and raised the grid's peak memory by
// twice the copies' own size. The block's pages are given back once no view takes copies.
class copy_block {
public:
    static constexpr std::size_t capacity = std::size_t{2} << 20;

    // The start of `bytes` free bytes (the first run long enough), or null when there is none.
    std::uint8_t* take(std::size_t bytes) {
        bytes = (bytes + grain - 1) / grain * grain;
        std::lock_guard<std::mutex> hold(lock_);
        if (!base_ && !map()) return nullptr;
        std::size_t start = 0;
        for (const auto& [offset, size] : used_) {
            if (offset - start >= bytes) break;
            start = offset + size;
        }
        if (start + bytes > capacity) return nullptr;
        used_.emplace(start, bytes);
        return base_ + start;
    }
    void give_back(const std::uint8_t* start) {
        std::lock_guard<std::mutex> hold(lock_);
        used_.erase(std::size_t(start - base_));
        if (used_.empty() && !wanted_) release_pages();
    }
    // Whether copies are wanted (a view takes them); their pages go back to the system as soon
    // as none is wanted or used.
    void set_wanted(bool wanted) {
        std::lock_guard<std::mutex> hold(lock_);
        wanted_ = wanted;
        if (used_.empty() && !wanted_) release_pages();
    }

private:
    static constexpr std::size_t grain = 64;

    bool map() {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        // Page by page: a huge page would make the first copy cost the whole block.
        ::madvise(p, capacity, MADV_NOHUGEPAGE);
        base_ = static_cast<std::uint8_t*>(p);
        return true;
    }
    void release_pages() {
        if (base_) ::madvise(base_, capacity, MADV_DONTNEED);
    }

    std::mutex lock_;
    std::uint8_t* base_ = nullptr;
    std::map<std::size_t, std::size_t> used_;  // offset and length of each copy's bytes
    bool wanted_ = false;
};

copy_block& block() {
    // Never destroyed: a worker's copy may outlive static objects.
    static copy_block* b = new copy_block;
    return *b;
}

// An RGB picture in the block, given back when its last holder lets it go; null when the block
// has no room.
std::shared_ptr<pix::bitmap> picture_in_block(int width, int height) {
    auto picture = std::make_unique<pix::bitmap>();
    std::uint8_t* start = block().take(std::size_t(width) * std::size_t(height) * 3);
    if (!start) return nullptr;
    picture->attach(pix::format_rgb8, width, height, start, false);
    return std::shared_ptr<pix::bitmap>(picture.release(), [](pix::bitmap* p) {
        block().give_back(p->data);
        delete p;
    });
}

// The photo's file held open while it is read: its inode cannot be reused meanwhile, so the
// same identity found at the path after the read (the change time moves with any rename or
// write) means the read saw this file and no other. Opened as every photo is, so it never
// blocks, whatever the path names, and its identity is that of the status the open looked at;
// anything but a regular file has none.
struct open_source {
    explicit open_source(const std::string& path) {
        struct stat st;
        descriptor = open_regular_file(path, false, nullptr, &st);
        if (descriptor >= 0) identity = identity_text(identity_of(st));
    }
    ~open_source() {
        if (descriptor >= 0) ::close(descriptor);
    }
    open_source(const open_source&) = delete;
    open_source& operator=(const open_source&) = delete;

    int descriptor = -1;
    std::string identity;  // in the text form copies record
};

struct held_picture {
    std::string key;
    std::string file;
    int source_height = 0;  // of the decoded picture it was made from
    // Made by the decode of a request that takes copies itself (a filmstrip thumbnail).
    bool for_small_request = false;
    std::shared_ptr<const pix::bitmap> picture;
};

struct shared_decodes {
    std::mutex lock;
    int takers = 0;  // views that take copies: while there is one, copies are kept
    std::list<held_picture> held;  // the newest first
    // The job decoding each file for the jobs that wait for it.
    std::unordered_map<std::string, import_image_job*> in_flight;
};

shared_decodes& sharing() {
    // Never destroyed: a worker may still finish a decode while static objects go away.
    static shared_decodes* s = new shared_decodes;
    return *s;
}

// A picture is the same for every request only under the same colour management.
std::string share_key(const std::string& path) {
    return (image_cms_read_transform.load() ? "cms:" : "raw:") + path;
}

// The whole factor by which a picture is reduced for its small copy.
int reduction_of(const pix::bitmap& source) {
    return std::max(1, (std::max(source.width, source.height) + held_side - 1) / held_side);
}

// The picture scaled down by `reduction_of`, each pixel the rounded mean of its block (the blocks
// of the last row and column may be cut short); from 8-bit RGB or RGBA into the RGB `out`, made
// at the reduced size.
void reduce_by_blocks(const pix::bitmap& source, pix::bitmap& out) {
    const int w = source.width, h = source.height, bytes = source.pixel_bytes;
    const int k = reduction_of(source);
    const int ow = out.width, oh = out.height;
    std::vector<std::uint32_t> sums(std::size_t(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = oy * k, y1 = std::min(h, y0 + k);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* p = source.row(y);
            for (int ox = 0, x = 0; ox < ow; ++ox) {
                std::uint32_t* sum = &sums[std::size_t(ox) * 3];
                for (const int x1 = std::min(w, x + k); x < x1; ++x, p += bytes) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        std::uint8_t* q = out.row(oy);
        for (int ox = 0; ox < ow; ++ox, q += 3) {
            const std::uint32_t n = std::uint32_t((std::min(w, ox * k + k) - ox * k) * (y1 - y0));
            for (int c = 0; c < 3; ++c) q[c] = std::uint8_t((sums[std::size_t(ox) * 3 + c] + n / 2) / n);
        }
    }
}

}  // namespace

// ---- the link between a job and its request ----

void job_link::on_receiver_destroyed() {
    read_options* r = nullptr;
    std::shared_ptr<job_link> keep;  // this link may be the handler's last owner
    {
        std::lock_guard<std::mutex> hold(lock);
        r = request;
        request = nullptr;
        receiver_gone = true;
        if (r && !r->being_destroyed() && !job_done) abandoned = r;
        if (r) keep = std::move(connection);
    }
    if (r) r->destroyed.remove(funct<job_link>(this, &job_link::on_receiver_destroyed));
}

// ---- import_image_job ----

namespace {

// What a job leaves for the interface thread. It outlives the job, whose worker has long moved on
// when it arrives.
struct delivery_parcel final : envelope {
    delivery_parcel() { delivered.add(funct<delivery_parcel>(this, &delivery_parcel::arrive)); }
    // Delivered or dropped: a request its receiver gave up is this parcel's to delete.
    ~delivery_parcel() override {
        read_options* abandoned = nullptr;
        if (link) {
            std::lock_guard<std::mutex> hold(link->lock);
            abandoned = link->abandoned;
            link->abandoned = nullptr;
        }
        delete abandoned;
    }
    void arrive();

    std::shared_ptr<job_link> link;
    pix::bitmap result;
    std::uint8_t rating = 0;
    std::uint8_t label = 0;
    bool has_result = false;
    bool fitted = false;
    bool synchronous = false;
};

// On the request's thread. The receiver is either still there, and stays so until this returns,
// or it has gone and only an abandoned request may need deleting.
void hand_result(job_link& link, delivery_parcel& p) {
    read_options* r = nullptr;
    read_options* abandoned = nullptr;
    std::shared_ptr<job_link> keep;
    {
        std::lock_guard<std::mutex> hold(link.lock);
        link.job_done = true;
        r = link.request;
        link.request = nullptr;
        abandoned = link.abandoned;
        link.abandoned = nullptr;
        if (r) keep = std::move(link.connection);
    }
    if (r) r->destroyed.remove(funct<job_link>(&link, &job_link::on_receiver_destroyed));
    delete abandoned;
    if (!r || !p.has_result) return;
    p.has_result = false;
    r->bitmap = std::move(p.result);
    r->fitted_to_square = p.fitted;
    r->rating = p.rating;
    r->label = p.label;
    if (!p.synchronous) on_hand_off(r);
}

void delivery_parcel::arrive() {
    if (link) hand_result(*link, *this);
}

}  // namespace

import_image_job::import_image_job() : link_(std::make_shared<job_link>()) {}

// A job that never ran (cancelled before a worker took it) lets its followers decode for
// themselves.
import_image_job::~import_image_job() { settle_followers(leave_in_flight()); }

void import_image_job::attach_request(read_options* request, const open_option& photo,
                                      const std::string& cache_root) {
    photo_.assign(photo);
    cache_root_ = cache_root;
    synchronous_ = request->synchronous.value;
    mode_ = request->mode;
    requested_size_ = request->requested_size;
    fit_width_ = request->fit_width;
    fit_height_ = request->fit_height;
    pixel_format_ = request->pixel_format;
    fit_square_ = request->fit_square;
    room_ = request->room;
    spare_ = std::move(request->spare);
    read_rating_and_label_ = request->read_rating_and_label.value;
    from_held_ = request->from_held_picture;
    rating_ = request->rating;
    label_ = request->label;
    priority = request->priority;
    path_ = photo_cache_path(photo);
    {
        std::lock_guard<std::mutex> hold(link_->lock);
        link_->request = request;
        link_->connection = link_;
    }
    request->destroyed.add(funct<job_link>(link_.get(), &job_link::on_receiver_destroyed));
}

bool import_image_job::receiver_gone() {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->receiver_gone || !link_->request;
}

bool import_image_job::decode_source(pix::bitmap& out, int& orientation, double& seconds,
                                     const std::string& local) {
    stopwatch watch;
    watch.start();
    pix::read_image_options options;
    options.mode = 1;
    options.requested_size = requested_size_;
    options.pixel_format = decode_format();
    options.decode_in_pixel_format = true;
    options.colour_manage = image_cms_read_transform.load();
    options.room = room_;
    const std::uint8_t* spare = spare_.data;
    options.bitmap = std::move(spare_);
    bool read = false;
    if (!local.empty()) {
        if (fit_width_ > 0 && fit_height_ > 0)
            read = pix::read_image_fit(local, fit_width_, fit_height_, options);
        else
            read = pix::read_image(local, options, false);
    }
    // A read that failed leaves no picture in the spare buffer: it holds an earlier picture's
    // pixels, or this one's only in part.
    if (!read && spare && options.bitmap.data == spare) options.bitmap.release();
    seconds = watch.stop();
    if (decode_time_source source = time_source.load()) seconds = source(path_, seconds);
    orientation = options.orientation;
    decoded_thumbnail_ = options.from_embedded_thumbnail;
    out = std::move(options.bitmap);
    return !out.empty();
}

void import_image_job::execute(thread* worker) {
    job::execute(worker);
    {
        // From here on no request joining this job's decode changes what the job serves.
        std::lock_guard<std::mutex> hold(sharing().lock);
        running_ = true;
    }
    work();
    // Off the list before the picture is handed over: a request made once it has arrived decodes
    // or takes a kept copy as it would after any other decode, and never waits for this one,
    // however long the worker takes to come back here.
    const std::vector<import_image_job*> waiting = leave_in_flight();
    finish();
    settle_followers(waiting);
}

bool import_image_job::join_decode_in_flight() {
    if (mode_ != 1 || synchronous_ || is_remote(photo_.url)) return false;
    const std::string key = share_key(path_);
    shared_decodes& s = sharing();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto it = s.in_flight.find(key);
    if (it == s.in_flight.end()) {
        s.in_flight.emplace(key, this);
        share_key_ = key;
        leading_ = true;
        return false;
    }
    import_image_job* leader = it->second;
    if (!takes_copy()) {
        // A picture that needs a decode of its own (a grid thumbnail), of a file whose small
        // picture (a filmstrip thumbnail) is to be decoded too: one read serves both. Queued, the
        // small request's job takes this request and decodes for it, and the small request
        // waits for that decode; under way, its decode is waited for too, and this request
        // decodes for itself afterwards only when the copy of that decode is too small for it.
        if (!leader->takes_copy() || leader->priority != priority ||
            std::max(fit_square_, requested_size_) > held_side)
            return false;
        if (!leader->running_) swap_requests(*leader);
        leader->followers_.push_back(this);
        return true;
    }
    // A small copy kept already, large enough, serves it at once.
    for (const held_picture& h : s.held)
        if (h.key == key && covered_by(*h.picture)) return false;
    // Waiting is worth it only for a decode under way or one that comes no later than this job
    // would: a thumbnail queued behind many others is not waited for.
    if (!leader->running_ && leader->priority < priority) return false;
    leader->followers_.push_back(this);
    return true;
}

bool import_image_job::takes_copy() const {
    return from_held_ && std::max(fit_square_, requested_size_) <= held_side;
}

void import_image_job::swap_requests(import_image_job& other) {
    std::swap(link_, other.link_);
    std::swap(synchronous_, other.synchronous_);
    std::swap(mode_, other.mode_);
    std::swap(requested_size_, other.requested_size_);
    std::swap(fit_width_, other.fit_width_);
    std::swap(fit_height_, other.fit_height_);
    std::swap(pixel_format_, other.pixel_format_);
    std::swap(fit_square_, other.fit_square_);
    std::swap(room_, other.room_);
    std::swap(spare_, other.spare_);
    std::swap(read_rating_and_label_, other.read_rating_and_label_);
    std::swap(rating_, other.rating_);
    std::swap(label_, other.label_);
    std::swap(from_held_, other.from_held_);
    std::swap(photo_, other.photo_);
    std::swap(path_, other.path_);
    std::swap(cache_root_, other.cache_root_);
}

void import_image_job::hold(const pix::bitmap& decoded) {
    // Kept under the identity of the file that was read; nothing when that is not known (a file
    // saved again while it was read, a remote photo).
    const std::string& file = read_identity_;
    if (decoded.empty() || is_remote(photo_.url) || file.empty()) return;
    if (decoded.format != pix::format_rgb8 && decoded.format != pix::format_rgba8) return;
    // A small request of a JPEG photo is served by the camera's own thumbnail in it: that is the
    // camera's rendering, not the photo (it may be older than the photo's last edit, and is read
    // without the photo's profile), and it decodes in a moment anyway. Only the photo's own
    // picture is kept.
    if (decoded_thumbnail_) return;
    const int k = reduction_of(decoded);
    const int width = (decoded.width + k - 1) / k, height = (decoded.height + k - 1) / k;
    const std::string key = share_key(path_);
    shared_decodes& s = sharing();
    std::shared_ptr<pix::bitmap> small;
    bool kept = false;
    // The copy kept of this file, if any, and whether it stays: a copy of a larger decode of the
    // same file does, so that a camera's small thumbnail, say, does not replace the copy of the
    // photo itself.
    auto kept_of_file = [&s, &key] {
        return std::find_if(s.held.begin(), s.held.end(), [&key](const held_picture& h) { return h.key == key; });
    };
    auto stays = [&](std::list<held_picture>::iterator it) {
        return it != s.held.end() && it->file == file && it->source_height > decoded.height;
    };
    {
        std::lock_guard<std::mutex> lock(s.lock);
        // Without a view that takes copies, one is made only for the requests waiting for this
        // decode.
        const auto same = kept_of_file();
        const bool keep = s.takers > 0 && !stays(same);
        if (!keep && followers_.empty()) return;
        if (keep) {
            if (same != s.held.end()) s.held.erase(same);
            // Room made by letting the oldest go; a copy still in a job's hands keeps its bytes
            // until that job is done with it.
            while (!(small = picture_in_block(width, height)) && !s.held.empty()) s.held.pop_back();
            kept = small != nullptr;
        }
    }
    if (!small) {
        small = std::make_shared<pix::bitmap>();
        if (!small->allocate(width, pix::format_rgb8, height)) return;
    }
    reduce_by_blocks(decoded, *small);
    held_ = small;
    if (!kept) return;
    std::lock_guard<std::mutex> lock(s.lock);
    // The last view may have gone meanwhile, or another decode of the file left its copy.
    if (s.takers == 0) return;
    const auto same = kept_of_file();
    if (stays(same)) return;
    if (same != s.held.end()) s.held.erase(same);
    s.held.push_front(held_picture{key, file, decoded.height, takes_copy(), std::move(small)});
}

bool import_image_job::take_held(pix::bitmap& out) {
    const std::string file = source_identity(path_);
    if (file.empty()) return false;
    const std::string key = share_key(path_);
    std::shared_ptr<const pix::bitmap> picture;
    {
        shared_decodes& s = sharing();
        std::lock_guard<std::mutex> hold(s.lock);
        for (auto it = s.held.begin(); it != s.held.end(); ++it) {
            if (it->key != key) continue;
            if (it->file != file || !covered_by(*it->picture) || (!from_held_ && !it->for_small_request))
                return false;
            picture = it->picture;
            s.held.splice(s.held.begin(), s.held, it);
            break;
        }
    }
    if (!picture) return false;
    copy_into(*picture, decode_format(), out);
    return !out.empty();
}

std::vector<import_image_job*> import_image_job::leave_in_flight() {
    std::vector<import_image_job*> waiting;
    if (!leading_) return waiting;
    shared_decodes& s = sharing();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto it = s.in_flight.find(share_key_);
    if (it != s.in_flight.end() && it->second == this) s.in_flight.erase(it);
    leading_ = false;
    waiting.swap(followers_);
    return waiting;
}

void import_image_job::settle_followers(const std::vector<import_image_job*>& waiting) {
    for (import_image_job* f : waiting) {
        if (!held_ || !f->covered_by(*held_)) {
            job_dispatcher::shared().submit(f);
            continue;
        }
        f->serve_from(*held_);
        if (f->auto_delete.value) delete f;
    }
}

bool import_image_job::covered_by(const pix::bitmap& held) const {
    // The histogram's 64 pixels take any copy: a photo smaller than that has no larger one.
    const int need = fit_square_ > 0 ? fit_square_ : requested_size_;
    return need <= 64 || std::max(held.width, held.height) >= need;
}

void import_image_job::serve_from(const pix::bitmap& held) {
    pix::bitmap decoded;
    if (!receiver_gone()) copy_into(held, decode_format(), decoded);
    deliver(decoded);
    finish();
}

void import_image_job::work() {
    const bool remote = is_remote(photo_.url);
    pix::bitmap decoded;
    if (!remote && !file_exists(path_)) {
        deliver(decoded);
        return;
    }
    if (mode_ != 1 || receiver_gone()) return;
    // The grid's thumbnail of a photo whose filmstrip thumbnail was decoded a moment ago (both
    // fitted to their squares) is made from that decode's copy, as it is when asked while that
    // decode is under way: a photo shown in both is read once.
    if ((from_held_ || fit_square_ > 0) && !remote && take_held(decoded)) {
        deliver(decoded);
        return;
    }
    std::unique_ptr<open_source> source;
    if (!remote) source = std::make_unique<open_source>(path_);

    // A copy serves only the file it was made from; a remote photo's copy is taken as it is,
    // since telling needs the download that the copy spares.
    const std::string cached = image_cache_file_path(cache_root_, requested_size_, path_);
    if (remote ? file_exists(cached) : !source->identity.empty() && cache_copy_source(cached) == source->identity) {
        pix::read_image_options options;
        options.mode = 1;
        options.requested_size = 0;
        options.pixel_format = decode_format();
        options.decode_in_pixel_format = true;
        options.colour_manage = image_cms_read_transform.load();
        pix::read_jpeg(cached, options);
        decoded = std::move(options.bitmap);
        pix::image_info info;
        pix::read_image_info(path_, info);
        pix::bitmap turned;
        if (!decoded.empty() && info.orientation >= 2 && info.orientation <= 8 &&
            pix::apply_orientation(turned, decoded, info.orientation))
            decoded = std::move(turned);
        if (source) read_identity_ = source->identity;
        hold(decoded);
        deliver(decoded);
        return;
    }

    const std::string local = remote ? fetch_remote_photo(photo_, cache_root_) : path_;
    if (remote) metadata_path_ = local;
    int orientation = 1;
    double seconds = 0;
    decode_source(decoded, orientation, seconds, local);
    if (source && !source->identity.empty() && source_identity(path_) == source->identity)
        read_identity_ = source->identity;
    source.reset();
    // A copy of a local photo records what was read; one changed during the read gets none.
    if (!decoded.empty() && seconds > cache_if_opening_time_greater_than.load() && !receiver_gone() &&
        (remote || !read_identity_.empty()))
        write_cache_copies(decoded, orientation, cache_root_, path_, read_identity_);
    hold(decoded);
    deliver(decoded);
}

void import_image_job::deliver(pix::bitmap& decoded) {
    const int target = pixel_format_;
    if (receiver_gone()) {
        decoded.release();
        return;
    }
    if (decoded.empty()) {
        const std::string placeholder = placeholder_picture_path(path_);
        pix::read_image_options options;
        options.mode = 1;
        options.requested_size = requested_size_;
        options.pixel_format = pix::format_rgb8;
        options.colour_manage = image_cms_read_transform.load();
        if (contains(placeholder, ".THM")) {
            pix::read_jpeg(placeholder, options);
            convert_into(options.bitmap, target, result_);
        } else if (const auto shared = shared_placeholder(placeholder, options)) {
            rating_ = request_rating_placeholder;
            copy_into(*shared, target, result_);
        } else {
            rating_ = request_rating_placeholder;
            result_.release();
        }
    } else {
        convert_into(decoded, target, result_);
    }
    fit_to_square();

    if (read_rating_and_label_ && rating_ != request_rating_placeholder &&
        (rating_ == request_rating_not_read || label_ == request_label_not_read)) {
        meta::tag_list tags;
        meta::read_xmp_tags(metadata_path_.empty() ? path_ : metadata_path_, tags);
        label_ = 0;
        if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Label"))
            label_ = static_cast<std::uint8_t>(meta::parse_xmp_label(t->value));
        rating_ = 0;
        // A rejected photo (-1) folds into the 0 ... 5 stars the views show.
        if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating"))
            rating_ = static_cast<std::uint8_t>(std::max(0, meta::parse_xmp_rating(t->value)));
    }

    has_result_ = true;
}

void import_image_job::fit_to_square() {
    fitted_ = false;
    if (fit_square_ < 1 || result_.empty() || result_.format != pix::format_rgba8) return;
    int w = 0, h = 0;
    pix::fit_into_square(result_.width, result_.height, fit_square_, w, h);
    if ((w != result_.width || h != result_.height) && !pix::shrink_nearest_in_place(result_, w, h)) {
        pix::bitmap fitted;
        if (!fitted.allocate(w, pix::format_rgba8, h) || !pix::stretch_nearest(result_, fitted)) return;
        result_ = std::move(fitted);
    }
    fitted_ = true;
}

void import_image_job::finish() {
    auto parcel = std::make_unique<delivery_parcel>();
    parcel->link = link_;
    parcel->result = std::move(result_);
    parcel->rating = rating_;
    parcel->label = label_;
    parcel->has_result = has_result_;
    parcel->fitted = fitted_;
    has_result_ = false;
    if (synchronous_) {
        parcel->synchronous = true;
        hand_result(*link_, *parcel);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(link_->lock);
        // Destroyed by its owner: nothing is left to hand over or to delete.
        if (!link_->request && !link_->abandoned) {
            link_->job_done = true;
            return;
        }
    }
    // Returns at once. Once shutdown has begun nothing is sent: the parcel is dropped here, a
    // request still connected lets the link go when it is destroyed, and one its receiver gave
    // up is freed with the parcel.
    hand_over(parcel.release());
}

held_picture_taker::held_picture_taker() {
    shared_decodes& s = sharing();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.takers++ == 0) block().set_wanted(true);
}

held_picture_taker::~held_picture_taker() {
    shared_decodes& s = sharing();
    std::list<held_picture> gone;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (--s.takers > 0) return;
        gone.swap(s.held);
        block().set_wanted(false);
    }
}

// ---- loading ----

void load_photo_image(const open_option& photo, read_options* request) {
    if (!request) return;
    const std::string root = image_cache_root();
    if (request->synchronous.value) {
        import_image_job j;
        j.attach_request(request, photo, root);
        thread context;
        j.execute(&context);
        return;
    }
    auto* j = new import_image_job;
    j->auto_delete.set(true);
    j->attach_request(request, photo, root);
    if (j->join_decode_in_flight()) return;
    job_dispatcher::shared().submit(j);
}

void set_remote_downloader(remote_downloader d) { downloader = d ? d : &ftp_download; }

bool ftp_download(const open_option& photo, const std::string& target) {
    ftp_request request;
    request.set_url(photo.url);
    request.user = photo.user;
    request.password = photo.password;
    request.verb = verb_retr;
    std::unique_ptr<thread_reponse> response(request.execute());
    auto* r = dynamic_cast<ftp_reponse*>(response.get());
    if (!r || r->result.value != 0) return false;
    fs_stream out;
    if (!out.open(target, fs_stream::write_mode)) return false;
    const bool copied = copy_stream(out, *r->body_stream());
    return out.close() && copied;
}
void set_decode_time_source(decode_time_source source) { time_source = source; }

std::string photo_cache_path(const open_option& photo) {
    std::string path = url_to_path(photo.url);
    if (!is_remote(photo.url)) return path;
    // A password written into a URL never becomes part of a file or folder name; the user name
    // stays, because an FTP path is relative to that user's login folder.
    std::string user = photo.user;
    const std::size_t slash = path.find('/');
    const std::size_t at = path.rfind('@', slash);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const std::string userinfo = path.substr(0, at);
        if (user.empty()) user = userinfo.substr(0, userinfo.find(':'));
        path = path.substr(at + 1);
    }
    return user.empty() ? path : user + "@" + path;
}

std::string remote_photo_file_name(const open_option& photo) {
    const std::string key = photo_cache_path(photo);
    const std::string scheme = url_scheme(photo.url);
    std::string readable = key;
    for (const char* c : {"/", "\\", "@", "?", "#", ":"}) replace_all(c, readable, "_", false);
    // The hash keeps "a_b" apart from "a/b"; the readable part keeps the extension last, which
    // is how the codecs recognise the file.
    if (readable.size() > 180) readable = readable.substr(readable.size() - 180);
    return scheme + "-" + short_hash(scheme + "://" + key) + "-" + readable;
}

std::string fetch_remote_photo(const open_option& photo, const std::string& cache_root) {
    if (url_scheme(photo.url) != "ftp") return std::string();
    remote_downloader d = downloader.load();
    if (!d) return std::string();
    if (!folder_exists(cache_root) && !create_folder_path(cache_root)) return std::string();
    const std::string target = cache_root + "/" + remote_photo_file_name(photo);
    // A partial download never reaches the name another job may be decoding; a failed one
    // leaves nothing to decode, so the placeholder follows.
    if (!write_file_in_place(target, [&](const std::string& temporary) { return d(photo, temporary); }))
        return std::string();
    return target;
}

std::string placeholder_picture_path(const std::string& path) {
    std::string resources;
    get_program_data_folder(resources);
    const std::string layer = resources + "/skin/layer/";
    if ((contains(path, ".MOV") || contains(path, ".mov")) && !media_mov_listed()) {
        const std::string thumbnail = replace_extension(".THM", path);
        if (file_exists(thumbnail)) return thumbnail;
        return layer + "video_file_500px.png";
    }
    if ((contains(path, ".AVI") || contains(path, ".avi")) && !media_avi_listed())
        return layer + "video_file_500px.png";
    if (contains(path, ".WAV") || contains(path, ".wav")) return layer + "audio_file_500px.png";
    return layer + "unknown_file_500px.png";
}

bool is_movie_or_sound(const std::string& path) {
    // The names first: asking about the media platform loads FFmpeg.
    return ((contains(path, ".MOV") || contains(path, ".mov")) && !media_mov_listed()) ||
           ((contains(path, ".AVI") || contains(path, ".avi")) && !media_avi_listed()) || contains(path, ".WAV") ||
           contains(path, ".wav");
}

bool read_photo_info(const open_option& photo, pix::image_info& info, int mode, int size) {
    const std::string root = image_cache_root();
    const std::string path = photo_cache_path(photo);
    const std::string cached = image_cache_file_path(root, size, path);
    std::string local = path;
    if (mode == 1 && !file_exists(cached)) {
        if (is_remote(photo.url)) local = fetch_remote_photo(photo, root);
        if (!file_exists(local) || is_movie_or_sound(local)) local = placeholder_picture_path(path);
        const bool ok = pix::read_image_info(local, info);
        if (ok && size != 0 && std::max(info.width, info.height) > 0) {
            const float factor = float(size) / float(std::max(info.width, info.height));
            info.width = int(float(info.width) * factor);
            info.height = int(float(info.height) * factor);
        }
        return ok;
    }
    if (!file_exists(local) || is_movie_or_sound(local)) local = placeholder_picture_path(path);
    return pix::read_image_info(local, info);
}

void load_small_preview(const open_option& photo, pix::bitmap& out) {
    read_options request;
    request.auto_delete = false;
    request.synchronous.value = true;
    request.delivered.clear();
    request.mode = 1;
    request.requested_size = 64;
    request.pixel_format = pix::format_rgba8;
    request.read_rating_and_label.value = false;
    load_photo_image(photo, &request);
    out = std::move(request.bitmap);
}

}  // namespace kiv
