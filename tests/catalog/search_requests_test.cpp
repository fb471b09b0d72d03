#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <vector>

#include "catalog/db_search.h"
#include "catalog/search_requests.h"
#include "meta/read_request.h"
#include "meta/reader.h"
#include "platform/hand_off.h"
#include "search_fixture.h"

using search_test::one;

namespace {

// The initiator's side: what the request told it, on which thread.
struct initiator {
    void on_completed() {
        ++completed;
        value = request->response ? request->response->value.get() : -1;
    }
    void on_cancelled() { ++cancelled; }
    // Runs on the worker, which is the only thread that writes the progress.
    void on_progress() {
        std::lock_guard hold(lock);
        progress.push_back(request->progress.get());
    }
    std::vector<float> progress_seen() {
        std::lock_guard hold(lock);
        return progress;
    }

    kiv::search_index_request* request = nullptr;
    int completed = 0;
    int cancelled = 0;
    int value = 0;
    std::mutex lock;
    std::vector<float> progress;
};

kiv::search_index_request* cancel_target = nullptr;

// A raw-file hook that cancels the request under way: it runs inside the indexing of a raw
// file that has no metadata, so the cancel arrives during that path.
bool cancel_while_indexing(const std::string&) {
    if (cancel_target) cancel_target->cancel();
    cancel_target = nullptr;
    return false;
}
void no_raw_metadata(const std::string&, meta::tag_list&) {}

// A raw-file hook that holds the reading of its path until the test has cancelled.
std::mutex holding_lock;
std::condition_variable holding_changed;
bool raw_reading_begun = false;
bool cancel_sent = false;
bool hold_raw_reading(const std::string&) {
    std::unique_lock hold(holding_lock);
    raw_reading_begun = true;
    holding_changed.notify_all();
    holding_changed.wait_for(hold, std::chrono::seconds(120), [] { return cancel_sent; });
    return false;
}

// Cancels its request once the first path is written and the reading of a held path has begun.
struct cancel_after_first_write {
    void on_progress() {
        if (request->progress.get() != 25.0f) return;
        std::unique_lock hold(holding_lock);
        holding_changed.wait_for(hold, std::chrono::seconds(120), [] { return raw_reading_begun; });
        request->cancel();
        cancel_sent = true;
        holding_changed.notify_all();
    }
    kiv::search_index_request* request = nullptr;
};

class search_requests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<search_test::photo_spec> specs;
        for (int i = 1; i <= 4; ++i)
            specs.push_back({"p" + std::to_string(i) + ".jpg",
                             {"-Keywords=walk", "-Keywords=k" + std::to_string(i), "-XMP:Rating=" + std::to_string(i)}});
        photos_root = search_test::shared_photo_folder(specs);
    }
    void SetUp() override {
        ASSERT_FALSE(photos_root.empty());
        ASSERT_TRUE(meta::init());
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            std::filesystem::copy_file(photos_root + "/" + name, folder.path(name));
            photos.push_back(folder.path(name));
        }
        index_path = folder.path("TAMOR_search.idx");
    }
    void TearDown() override {
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
        meta::set_raw_metadata_hooks({});
        meta::terminate();
    }

    // Makes, starts and follows a request as the application does.
    template <typename R>
    R* start(initiator& who, const kiv::string_list& paths, bool leave_existing = false) {
        auto* r = new R;
        r->auto_delete = true;
        r->index_path = index_path;
        r->paths = paths;
        if constexpr (std::is_same_v<R, kiv::index_url_request>) r->leave_existing = leave_existing;
        who.request = r;
        r->begin();
        r->completed_event.add(kiv::funct<initiator>(&who, &initiator::on_completed));
        r->cancelled_event.add(kiv::funct<initiator>(&who, &initiator::on_cancelled));
        r->progress.after_change.add(kiv::funct<initiator>(&who, &initiator::on_progress));
        EXPECT_EQ(r->start(), 0);
        return r;
    }
    // Delivers hand-offs until every initiator heard of its request.
    void wait(std::initializer_list<initiator*> all) {
        auto heard = [&] {
            for (initiator* w : all)
                if (w->completed == 0) return false;
            return true;
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!heard() && std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        for (initiator* w : all) {
            EXPECT_EQ(w->completed, 1);
            EXPECT_EQ(w->value, 1);
        }
    }
    std::string count(const std::string& sql) {
        kiv::db_search db;
        EXPECT_TRUE(db.open(index_path));
        return one(db, sql);
    }

    static inline std::string photos_root;
    search_test::temp_folder folder;
    std::vector<std::string> photos;
    std::string index_path;
    kiv::thread_request_manger manager;
    kiv::glib_hand_off channel;
};

TEST_F(search_requests, progress_runs_from_0_to_100_over_the_list) {
    const struct {
        std::size_t paths;
        std::vector<float> progress;
    } cases[] = {
        {0, {}},
        {1, {0, 100}},
        {4, {0, 25, 50, 75, 100}},
    };
    for (const auto& c : cases) {
        initiator who;
        start<kiv::index_url_request>(who, kiv::string_list(photos.begin(), photos.begin() + c.paths));
        wait({&who});
        EXPECT_EQ(who.progress_seen(), c.progress) << c.paths;
        EXPECT_EQ(who.cancelled, 0);
        // An empty list opens nothing: no index file is made.
        if (c.paths == 0) {
            EXPECT_FALSE(std::filesystem::exists(index_path));
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM urls_table"), "4");
    EXPECT_EQ(count("SELECT group_concat(rating) FROM (SELECT rating FROM info_table ORDER BY rating)"), "1,2,3,4");
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords_table WHERE keyword = 'walk'"), "4");
}

TEST_F(search_requests, index_unindex_sync_and_leave_existing) {
    initiator first;
    start<kiv::index_url_request>(first, photos);
    wait({&first});
    EXPECT_EQ(count("SELECT COUNT(*) FROM info_table"), "4");

    // Indexing again with leave-existing writes nothing but still runs to the end.
    std::filesystem::copy_file(photos[0], photos[1], std::filesystem::copy_options::overwrite_existing);
    initiator leave;
    start<kiv::index_url_request>(leave, photos, true);
    wait({&leave});
    EXPECT_EQ(leave.progress_seen().back(), 100.0f);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords_table WHERE keyword = 'k2'"), "1");

    // One file deleted outside the program: sync drops its rows, keeps its url and refreshes
    // the others (p2 now holds p1's metadata).
    std::filesystem::remove(photos[3]);
    initiator sync;
    start<kiv::sync_url_request>(sync, photos);
    wait({&sync});
    EXPECT_EQ(count("SELECT COUNT(*) FROM urls_table"), "4");
    EXPECT_EQ(count("SELECT COUNT(*) FROM info_table"), "3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords_table WHERE keyword = 'k2'"), "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords_table WHERE keyword = 'k1'"), "2");

    initiator drop;
    start<kiv::unindex_url_request>(drop, {photos[0], photos[1]});
    wait({&drop});
    EXPECT_EQ(count("SELECT COUNT(*) FROM info_table"), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM urls_table"), "4");
}

TEST_F(search_requests, a_cancel_during_the_second_path_finishes_it_and_delivers_nothing) {
    meta::set_raw_metadata_hooks({&cancel_while_indexing, &no_raw_metadata});
    const kiv::string_list paths = {photos[0], folder.path("bare.NEF"), photos[2], photos[3]};
    initiator who;
    auto* r = new kiv::index_url_request;
    r->index_path = index_path;
    r->paths = paths;
    who.request = r;
    cancel_target = r;  // set before the worker starts; the hook clears it on the worker
    r->begin();
    r->completed_event.add(kiv::funct<initiator>(&who, &initiator::on_completed));
    r->cancelled_event.add(kiv::funct<initiator>(&who, &initiator::on_cancelled));
    r->progress.after_change.add(kiv::funct<initiator>(&who, &initiator::on_progress));
    ASSERT_EQ(r->start(), 0);
    // Hand-offs are delivered meanwhile, so a request that was wrongly delivered ends too.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (kiv::thread_request::running_workers() > 0 && std::chrono::steady_clock::now() < limit)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(who.completed, 0);
    EXPECT_EQ(who.cancelled, 1);
    EXPECT_EQ(who.progress_seen(), (std::vector<float>{0, 25, 50}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM info_table"), "2");
    EXPECT_EQ(manager.count(), 0);
}

// The files are read ahead of the writes: a cancel that comes once the first path is written,
// while the third is being read, finishes the second and third, which were under way, and
// begins nothing more.
TEST_F(search_requests, a_cancel_while_reading_ahead_finishes_the_paths_begun_and_no_other) {
    meta::set_raw_metadata_hooks({&hold_raw_reading, &no_raw_metadata});
    raw_reading_begun = cancel_sent = false;
    initiator who;
    cancel_after_first_write canceller;
    auto* r = new kiv::index_url_request;
    r->index_path = index_path;
    r->paths = {photos[0], photos[1], folder.path("held.NEF"), photos[3]};
    who.request = canceller.request = r;
    r->begin();
    r->completed_event.add(kiv::funct<initiator>(&who, &initiator::on_completed));
    r->cancelled_event.add(kiv::funct<initiator>(&who, &initiator::on_cancelled));
    r->progress.after_change.add(kiv::funct<initiator>(&who, &initiator::on_progress));
    r->progress.after_change.add(kiv::funct<cancel_after_first_write>(&canceller, &cancel_after_first_write::on_progress));
    ASSERT_EQ(r->start(), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (kiv::thread_request::running_workers() > 0 && std::chrono::steady_clock::now() < limit)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_TRUE(cancel_sent);
    EXPECT_EQ(who.completed, 0);
    EXPECT_EQ(who.cancelled, 1);
    EXPECT_EQ(who.progress_seen(), (std::vector<float>{0, 25, 50, 75}));
    EXPECT_EQ(count("SELECT group_concat(url, ' ') FROM (SELECT url FROM urls_table ORDER BY url_id)"),
              photos[0] + " " + photos[1] + " " + folder.path("held.NEF"));
}

TEST_F(search_requests, two_requests_indexing_one_folder_at_once) {
    // More photos than the lock hand-over takes, so that the two really overlap.
    kiv::string_list many;
    for (int i = 0; i < 40; ++i) {
        const std::string p = folder.path("m" + std::to_string(i) + ".jpg");
        std::filesystem::copy_file(photos[i % 4], p);
        many.push_back(p);
    }
    kiv::string_list reversed(many.rbegin(), many.rend());
    initiator a, b;
    start<kiv::index_url_request>(a, many);
    start<kiv::index_url_request>(b, reversed);
    wait({&a, &b});
    EXPECT_EQ(count("SELECT COUNT(*), COUNT(DISTINCT url) FROM urls_table"), "40|40");
    EXPECT_EQ(count("SELECT COUNT(*), COUNT(DISTINCT url_id) FROM info_table"), "40|40");
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords_table WHERE keyword = 'walk'"), "40");
}

TEST_F(search_requests, an_index_that_cannot_be_opened_still_completes) {
    for (const std::string& bad : {std::string(), folder.path("no/such/folder/x.idx")}) {
        initiator who;
        auto* r = new kiv::unindex_url_request;
        r->index_path = bad;
        r->paths = photos;
        who.request = r;
        r->begin();
        r->completed_event.add(kiv::funct<initiator>(&who, &initiator::on_completed));
        r->progress.after_change.add(kiv::funct<initiator>(&who, &initiator::on_progress));
        ASSERT_EQ(r->start(), 0);
        wait({&who});
        EXPECT_TRUE(who.progress_seen().empty()) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path("no")));
}

// An index written before the keyword texts: searched at once through a connection opened
// before the request, it finds what reading every keyword finds; the index request gives it
// the texts after its photos (the rest after the next request's, should one not be enough), and
// the same connection, searching again, reads them and still finds the same.
TEST_F(search_requests, an_index_request_gives_an_earlier_index_its_keyword_texts) {
    {
        kiv::db_search earlier;
        earlier.keyword_trigrams = false;
        ASSERT_TRUE(earlier.open(index_path));
        earlier.begin_batch();
        const char* words[] = {"beach", "Beach house", "sea", "seaside", "kite"};
        for (int i = 0; i < 300; ++i) {
            kiv::search_digest d;
            d.keyword_list = {"n" + std::to_string(i), words[i % 5], words[(i * 3) % 5]};
            earlier.index_digest("/p/" + std::to_string(i) + ".jpg", false, d);
        }
        earlier.end_batch();
    }
    kiv::db_search db, plain;
    plain.keyword_trigrams = false;
    ASSERT_TRUE(db.open(index_path));
    ASSERT_TRUE(plain.open(index_path));
    const char* expressions[] = {"beach", "-beach", "sea OR kite", "kite -house", "n1", "walk"};
    const auto compare = [&](const char* when) {
        EXPECT_GT(search_test::expect_same_results(db, plain, expressions, when), 300u) << when;
    };
    compare("before");
    EXPECT_FALSE(db.has_keyword_trigrams());
    for (int request = 0; request < 30 && !db.keyword_texts_complete(); ++request) {
        initiator who;
        start<kiv::index_url_request>(who, photos);
        wait({&who});
    }
    compare("after");
    EXPECT_TRUE(db.has_keyword_trigrams());
}

}  // namespace
