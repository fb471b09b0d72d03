// Picture loading for the views: one request per picture, served at once on the caller's thread
// or by the job dispatcher's workers (the most urgent first, then the newest first), through the
// on-disk cache.
//
// Who may touch what:
//  - A `read_options` belongs to its requester and is touched only on the interface thread
//    (where it is made, abandoned, destroyed and delivered), except a synchronous request, which
//    lives and is served on one thread.
//  - A job copies everything it needs from the request when it is attached and never reads the
//    request on its worker. The only state the two threads share is the job's `link`: the
//    request (null once delivered or gone) and the receiver-gone flag, under the link's lock.
//  - The worker finishes the picture, hands a parcel of it (the picture, rating, label and the
//    link) to the interface thread and goes on with the next job without waiting: decoding is
//    never held up by the interface thread's work on earlier arrivals. The interface thread then
//    decides, under the link's lock, whether the receiver is still there, and only then moves the
//    pixels into the request and fires its delivered event. A receiver that goes away while the
//    parcel waits simply gets nothing; a parcel the channel drops at shutdown only lets go.
//  - A requester that no longer wants a pending picture calls `notify_destroyed` and forgets the
//    request: the job then owns it and deletes it when it finishes, on the interface thread, where
//    the event that gave it away has long returned. A request destroyed by its owner fires the
//    same event (`being_destroyed` tells them apart); the job only drops it.
//  - Every asynchronous job that still holds a request when it ends has its last word on the
//    interface thread (a delivery, or only letting go), so nothing of the request is ever touched
//    from a worker.
//  - Decodes are shared under one lock of the loader's own: while a view that takes small copies
//    is there (`held_picture_taker`), every decode of a photo's own picture leaves one (at most
//    256 pixels on a side, two megabytes in all, the oldest going first), and the job decoding a
//    file is listed while it runs. A request that may take such a copy (`from_held_picture`)
//    is served from one kept for the file as it is now, or waits for the listed job, which
//    serves it on its worker after handing its own picture over, or hands it to the workers to
//    decode for itself when its decode gave nothing. A thumbnail that needs a decode of its own,
//    of a file whose small copy a listed job is to decode, is decoded by that job in place of the
//    small request (which then waits for it), or, with that decode under way, waits for it too
//    and is served from its copy when that is large enough. Copies are kept only under the
//    identity of the file that was read (pix/image_cache.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/event.h"
#include "framework/job_dispatcher.h"
#include "framework/open_option.h"
#include "framework/thread_request.h"
#include "pix/bitmap.h"
#include "pix/picture.h"
#include "pix/read_options.h"

namespace kiv {

// Preferences the loader reads; the shell sets them on the interface thread.
extern std::atomic<bool> image_cms_read_transform;               // colour-manage on loading
extern std::atomic<double> cache_if_opening_time_greater_than;  // seconds, 1.2

// What the job and the request's destroyed handler share. The handler is bound to the link, not
// to the job, so that a request may fire it after its job is gone; the link keeps itself alive
// (`connection`) for as long as the handler is connected.
struct job_link {
    void on_receiver_destroyed();

    std::mutex lock;
    read_options* request = nullptr;    // null once delivered or gone
    read_options* abandoned = nullptr;  // given up while the job held it: the job deletes it
    bool receiver_gone = false;
    bool job_done = false;              // the job has had its last word on the interface thread
    std::shared_ptr<job_link> connection;
};

class import_image_job : public job {
public:
    import_image_job();
    ~import_image_job() override;

    // Binds the job to a request (on the request's thread).
    void attach_request(read_options* request, const open_option& photo, const std::string& cache_root);
    void execute(thread* worker) override;
    // On the requester's thread, before the job is submitted: true when the job now waits for the
    // decode of the same file that another job has in hand (it is not to be submitted; that job
    // serves it). Otherwise the job may become the one others wait for.
    bool join_decode_in_flight();

    bool receiver_gone();

    // What the job learnt, for tests and the synchronous road.
    std::string photo_path() const { return path_; }

private:
    void work();
    void deliver(pix::bitmap& decoded);
    bool decode_source(pix::bitmap& out, int& orientation, double& seconds, const std::string& local);
    // RGBA when the request wants it, so JPEG decodes straight into the delivered format; RGB
    // otherwise, converted on delivery.
    int decode_format() const { return pixel_format_ == pix::format_rgba8 ? pix::format_rgba8 : pix::format_rgb8; }
    // Stretches the result into the fit of the requested square, when one is asked for.
    void fit_to_square();
    void finish();
    // A small copy of what was decoded, kept for requests that may take one (`from_held_picture`,
    // and a thumbnail fitted to its square, from the copy of a filmstrip thumbnail's decode).
    void hold(const pix::bitmap& decoded);
    bool take_held(pix::bitmap& out);
    // Takes the job off the list of decodes under way and returns the jobs that waited for it;
    // none joins it after this.
    std::vector<import_image_job*> leave_in_flight();
    // The jobs that waited for this one's decode: served from its small copy, or, without one,
    // handed to the workers to decode for themselves.
    void settle_followers(const std::vector<import_image_job*>& waiting);
    void serve_from(const pix::bitmap& held);
    // Whether a kept small copy is large enough for what this request shows.
    bool covered_by(const pix::bitmap& held) const;
    // Whether the request may take a small copy of another decode of its file (when that copy
    // is large enough for it).
    bool takes_copy() const;
    // Exchanges the requests two jobs serve (under the loader's lock, neither job running yet).
    void swap_requests(import_image_job& other);

    std::shared_ptr<job_link> link_;
    bool synchronous_ = false;
    int mode_ = 1;
    int requested_size_ = 512;
    int fit_width_ = 0, fit_height_ = 0;
    int pixel_format_ = 5;
    int fit_square_ = 0;
    std::int64_t room_ = 0;
    pix::bitmap spare_;  // the request's spare buffer, decoded into when the picture fits it
    bool fitted_ = false;  // `result_` was stretched into the square's fit
    bool read_rating_and_label_ = true;
    std::uint8_t rating_ = 0;
    std::uint8_t label_ = 0;
    std::string cache_root_;
    open_option photo_;
    std::string path_;
    std::string metadata_path_;  // the downloaded copy of a remote photo
    pix::bitmap result_;  // the picture to hand over
    bool has_result_ = false;  // `result_`, rating and label are ready for the request
    bool from_held_ = false;
    // Under the loader's lock of shared decodes: whether others may wait for this job's decode,
    // whether a worker has taken it, and who waits.
    std::string share_key_;
    bool leading_ = false;
    bool running_ = false;
    std::vector<import_image_job*> followers_;
    std::shared_ptr<const pix::bitmap> held_;  // the small copy of this job's decode
    // The identity of the file that was read (pix/image_cache.h); empty when not known.
    std::string read_identity_;
    bool decoded_thumbnail_ = false;  // the decode gave the camera's Exif thumbnail
};

// Held by a view whose requests take small copies (`from_held_picture`: the filmstrip, the
// histogram panel). While one lives, every decode of a photo's own picture leaves a small copy
// for them; without one, a copy is made only for requests already waiting for that decode, so a
// window that shows neither keeps no copies. When the last goes, the copies go and their memory
// is given back to the system. Any thread.
class held_picture_taker {
public:
    held_picture_taker();
    ~held_picture_taker();
    held_picture_taker(const held_picture_taker&) = delete;
    held_picture_taker& operator=(const held_picture_taker&) = delete;
};

// Starts loading: returns at once for an asynchronous request, after the picture is in the
// request for a synchronous one.
void load_photo_image(const open_option& photo, read_options* request);

// The local copy of a remote photo (FTP), downloaded into the cache root; empty when the
// scheme is not fetched or no downloader is installed.
std::string fetch_remote_photo(const open_option& photo, const std::string& cache_root);
// The photo's path as the cache names it: the URL's path part; for a remote photo the host and
// path after the user name ("user@host/path"), never a password.
std::string photo_cache_path(const open_option& photo);
// The name a downloaded photo gets in the cache root: unique per host and path, extension last.
std::string remote_photo_file_name(const open_option& photo);
// The downloader used by `fetch_remote_photo`: writes the photo's bytes to `target` and returns
// true on success. FTP's "RETR" unless replaced (null restores it).
using remote_downloader = bool (*)(const open_option& photo, const std::string& target);
void set_remote_downloader(remote_downloader downloader);
bool ftp_download(const open_option& photo, const std::string& target);

bool read_photo_info(const open_option& photo, pix::image_info& info, int mode, int size);
// A 64-pixel picture in format 5, loaded synchronously through the cache.
void load_small_preview(const open_option& photo, pix::bitmap& out);

std::string placeholder_picture_path(const std::string& path);
bool is_movie_or_sound(const std::string& path);

// How long a decode counts as having taken; tests install one to stand for a slow decoder.
using decode_time_source = double (*)(const std::string& path, double measured_seconds);
void set_decode_time_source(decode_time_source source);

}  // namespace kiv
