/*
 * Runs metadata read requests on worker threads and checks what reaches a listening panel. Workers
 * post envelopes to test_channel and may wait on a ticket; the test thread takes them out in
 * deliver_until and passes them to on_hand_off, so deliveries run on the test thread. The panel
 * then moves the tag list out of the request. The fixture installs the channel and the raw hooks
 * before each test, and waits for the workers before it takes them away. The last test calls
 * execute() directly, without any hand-off.
 */
#include "meta/read_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "framework/process.h"
#include "meta/reader.h"
#include "meta_fixture.h"

namespace {

// The interface thread's side of the hand-off, played by the test thread: workers post and wait,
// `deliver_until` delivers on the calling thread.
class test_channel : public kiv::hand_off_channel {
public:
    // The queue and the poster share the ticket, so it outlives its removal from the queue. After
    // close() the answer is null and nothing is queued.
    std::shared_ptr<kiv::hand_off_ticket> post(kiv::envelope* e) override {
        std::lock_guard hold(lock_);
        if (closed_) return nullptr;
        auto t = std::make_shared<ticket>(this, e);
        queue_.push_back(t);
        changed_.notify_all();
        return t;
    }
    // Delivered like a posted envelope; `on_hand_off` deletes it after its delivery.
    bool post_owned(kiv::envelope* e) override {
        // Has to be set before the post: once queued, the envelope may be delivered and deleted on
        // the other thread at any moment. After a successful post it must not be touched here;
        // after a refused one the flag goes back and the caller still owns the envelope.
        e->auto_delete = true;
        if (post(e)) return true;
        e->auto_delete = false;
        return false;
    }
    // The deadline limits only the waiting. wait_until answers with its predicate, so envelopes
    // already queued are still delivered after the deadline, and the call returns once the queue
    // is empty.
    void deliver_until(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock hold(lock_);
        // Only a wake during this call ends it early.
        woken_ = false;
        while (!woken_) {
            if (!changed_.wait_until(hold, deadline, [&] { return !queue_.empty() || woken_; })) return;
            // The wait ended with nothing queued, so it was a wake.
            if (queue_.empty()) break;
            std::shared_ptr<ticket> t = queue_.front();
            queue_.pop_front();
            // The delivery runs without the lock, because the code it calls may post, withdraw or
            // wake on this channel, and the mutex is not recursive.
            hold.unlock();
            kiv::on_hand_off(t->e);
            hold.lock();
            // Set only after the delivery has returned, so a waiting worker goes on when the work
            // is done. The envelope may be deleted by now; only the ticket is used.
            t->done = t->delivered = true;
            changed_.notify_all();
        }
    }
    void wake() override {
        std::lock_guard hold(lock_);
        woken_ = true;
        changed_.notify_all();
    }
    // Tickets still queued become done but not delivered, so their wait() returns false instead of
    // blocking for ever.
    void close() override {
        std::lock_guard hold(lock_);
        closed_ = true;
        for (auto& t : queue_) t->done = true;
        queue_.clear();
        changed_.notify_all();
    }
    // Reaches only envelopes still in the queue; one that deliver_until has already taken out is
    // delivered all the same.
    void withdraw(kiv::envelope* e) override {
        std::lock_guard hold(lock_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->e == e) {
                (*it)->done = true;
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        changed_.notify_all();
    }

private:
    // The flags are guarded by the channel's lock_, so the channel must outlive each wait.
    struct ticket : kiv::hand_off_ticket {
        ticket(test_channel* c, kiv::envelope* e) : channel(c), e(e) {}
        bool wait() override {
            std::unique_lock hold(channel->lock_);
            // The predicate covers a ticket finished before the wait began, as well as spurious
            // wake-ups.
            channel->changed_.wait(hold, [&] { return done; });
            return delivered;
        }
        test_channel* channel;
        kiv::envelope* e;
        bool done = false;
        bool delivered = false;
    };
    // Guards all members below and the flags of the tickets.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<ticket>> queue_;
    bool closed_ = false;
    bool woken_ = false;
};

// The metadata panel's side: takes the list out of the request it listens to.
struct panel {
    void on_completed() {
        ++completions;
        response_value = request->response ? request->response->value.get() : -1;
        // Leaves the request without its list, which from here on belongs to the panel.
        shown = std::move(request->result_tags);
    }
    void listen(kiv::read_metadata_request* r) {
        request = r;
        r->completed_event.add(kiv::funct<panel>(this, &panel::on_completed));
    }
    // Uses the stored pointer, so it must be called while the request is still alive.
    void stop_listening() {
        request->completed_event.remove(kiv::funct<panel>(this, &panel::on_completed));
    }
    kiv::read_metadata_request* request = nullptr;
    std::unique_ptr<meta::tag_list> shown;
    int completions = 0;
    int response_value = 0;
};

// Counts calls of the fake decoder. It is atomic because the hook can run on a worker while the
// test thread reads the count.
std::atomic<int> raw_identifications{0};

// Matches the ending case-sensitively and needs at least one character before it.
bool fake_is_raw(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".NEF") == 0;
}

void fake_raw_metadata(const std::string& path, meta::tag_list& tags) {
    ++raw_identifications;
    tags.emplace_back("exif", "Make", "RawCam", "ASCII", "271");
    tags.emplace_back("exif", "ImageWidth", path.empty() ? "0" : "6000", "LONG", "256");
}

class read_request : public ::testing::Test {
protected:
    // The counter is shared by all tests in the program, so each test starts it from zero.
    void SetUp() override {
        ASSERT_TRUE(meta::init());
        kiv::set_hand_off(&channel);
        meta::set_raw_metadata_hooks({&fake_is_raw, &fake_raw_metadata});
        raw_identifications = 0;
    }
    void TearDown() override {
        // Every request must have been delivered and deleted; nothing may be left waiting.
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20)));
        // Only after the wait above: the channel is a member of the fixture, and a worker still
        // running could post to it.
        kiv::set_hand_off(nullptr);
        meta::set_raw_metadata_hooks({});
        meta::terminate();
    }

    // Starts a request for `path` and delivers hand-offs until the panel has been told.
    void read(panel& p, const std::string& url) {
        // Not deleted here: the request goes away by itself after its delivery, so r must not be
        // used after the loop below.
        auto* r = new kiv::read_metadata_request;
        r->photo = kiv::open_option(url, "user", "secret");
        // Listening comes before the start, so that the handlers are not changed while a worker
        // already runs the request.
        p.listen(r);
        r->begin();
        ASSERT_EQ(r->start(), 0);
        // A completion that never comes fails the test after 20 seconds instead of hanging it.
        // Delivery runs in slices of 50 ms so that the count is looked at again in between.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (p.completions == 0 && std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        ASSERT_EQ(p.completions, 1) << url;
    }

    std::string data(const std::string& name) { return std::string(TAMOR_TEST_DATA) + "/" + name; }

    kiv::thread_request_manger manager;
    test_channel channel;
};

TEST_F(read_request, a_photo_gives_the_same_tags_as_a_direct_read) {
    // A plain path and a file URL must lead to the same file.
    for (const char* url_prefix : {"", "file://"}) {
        panel p;
        read(p, url_prefix + data("format/camera-a.jpg"));
        meta::tag_list direct;
        meta::read_tags(data("format/camera-a.jpg"), direct);
        ASSERT_NE(p.shown, nullptr);
        // Makes sure that the comparison covers a real list and not two empty ones.
        ASSERT_GT(direct.size(), 20u);
        ASSERT_EQ(p.shown->size(), direct.size());
        for (std::size_t i = 0; i < direct.size(); ++i) {
            EXPECT_EQ((*p.shown)[i].group + (*p.shown)[i].name + (*p.shown)[i].value,
                      direct[i].group + direct[i].name + direct[i].value)
                << i;
        }
        EXPECT_EQ(p.response_value, 1);
    }
    EXPECT_EQ(raw_identifications, 0);
}

TEST_F(read_request, raw_files_get_the_decoder_values_only_when_nothing_was_read) {
    // Neither sidecar nor readable metadata: the decoder's identification.
    const meta_test::temp_folder folder;
    const std::string bare = folder.path("bare.NEF");
    // The name passes for raw, but the content gives the reader nothing, so the two tags must come
    // from the fake decoder.
    std::ofstream(bare, std::ios::binary) << "not a raw file at all";
    panel p;
    read(p, bare);
    ASSERT_NE(p.shown, nullptr);
    ASSERT_EQ(p.shown->size(), 2u);
    EXPECT_EQ((*p.shown)[0].value, "RawCam");
    EXPECT_EQ(raw_identifications, 1);

    // A sidecar and the file's own Exif: what the reader found, the decoder not asked.
    panel q;
    read(q, data("raw.NEF"));
    ASSERT_NE(q.shown, nullptr);
    EXPECT_NE(meta::find_tag(*q.shown, "xmp", "xmp:Rating"), nullptr);
    EXPECT_NE(meta::find_tag(*q.shown, "tiff", "Model"), nullptr);
    // The fake would have added this tag; its absence and the unchanged count show that the
    // decoder was not asked.
    EXPECT_EQ(meta::find_tag(*q.shown, "exif", "ImageWidth"), nullptr);
    EXPECT_EQ(raw_identifications, 1);

    // Without hooks a raw file is only what the reader found.
    meta::set_raw_metadata_hooks({});
    panel r;
    read(r, bare);
    ASSERT_NE(r.shown, nullptr);
    EXPECT_TRUE(r.shown->empty());
}

TEST_F(read_request, a_missing_file_completes_with_an_empty_list) {
    panel p;
    // The reader tells of a file it can't open on stdout; the capture keeps that out of the test's
    // output.
    testing::internal::CaptureStdout();
    read(p, ::testing::TempDir() + "/read_request_missing.jpg");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(p.shown, nullptr);
    EXPECT_TRUE(p.shown->empty());
    // A missing file still gives response 1 and a list that is empty, not null.
    EXPECT_EQ(p.response_value, 1);
}

TEST_F(read_request, a_request_the_panel_left_finishes_unheard_with_its_list) {
    // Reports its own deletion through a flag outside the object, since the request itself can't
    // be asked once it is gone.
    struct watched_request : kiv::read_metadata_request {
        ~watched_request() override { *deleted = true; }
        std::atomic<bool>* deleted = nullptr;
    };
    std::atomic<bool> first_deleted{false};
    panel p;
    auto* first = new watched_request;
    first->deleted = &first_deleted;
    first->photo.url = data("format/camera-b.jpg");
    p.listen(first);
    first->begin();
    // The photo changes before the first read finishes: the panel stops listening to it.
    p.stop_listening();
    ASSERT_EQ(first->start(), 0);
    // read() insists on exactly one completion, so a call from the first request would fail it.
    read(p, data("format/camera-a.jpg"));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The two requests may finish in either order, so delivery goes on until the first one is
    // deleted as well.
    while (!first_deleted && std::chrono::steady_clock::now() < limit)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    EXPECT_TRUE(first_deleted);
    EXPECT_EQ(p.completions, 1);
    ASSERT_NE(p.shown, nullptr);
    EXPECT_EQ(meta::find_tag(*p.shown, "exif", "FocalLength")->value, "37/2");  // camera-a's
}

TEST_F(read_request, run_directly_it_reads_and_sets_the_response) {
    // Lives on the stack, which works because it is never started: execute() runs on this thread,
    // and the caller owns the response it returns.
    kiv::read_metadata_request r;
    r.photo.url = "file://" + data("format/camera-c.jpg");
    std::unique_ptr<kiv::thread_reponse> response(r.execute());
    ASSERT_NE(r.result_tags, nullptr);
    EXPECT_EQ(meta::find_tag(*r.result_tags, "exif", "FNumber")->value, "19/2");
    EXPECT_EQ(response->value.get(), 1);
    // A second run replaces the list.
    r.photo.url = ::testing::TempDir() + "/read_request_missing.jpg";
    testing::internal::CaptureStdout();
    response.reset(r.execute());
    testing::internal::GetCapturedStdout();
    // The tags of the first photo must be gone, not merely followed by nothing new.
    EXPECT_TRUE(r.result_tags->empty());
}

}  // namespace
