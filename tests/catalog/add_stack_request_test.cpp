// The add-stack request on real folder trees: its three modes, what makes nothing, delivery to
// the interface thread, a cancel before delivery, and two requests at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "framework/file_system.h"
#include "framework/volume_browser.h"
#include "platform/hand_off.h"
#include "stack_fixture.h"

using stack_test::photo_folder;

namespace {

// The framework's own listing behind the browser interface; optionally holds the worker in its
// first file listing until the test lets it go.
struct lister : kiv::volume_browser {
    kiv::open_option make_open_option(const std::string& path) override {
        return kiv::open_option(kiv::path_to_url(path), "", "");
    }
    bool folder_exists(const std::string& path) override { return kiv::folder_exists(path); }
    bool list_folders(const std::string& folder, bool recursive, kiv::string_list& out) override {
        return kiv::list_folders(folder, recursive, out);
    }
    bool list_files(const std::string& folder, bool recursive, const kiv::string_list& extensions,
                    kiv::string_list& out) override {
        // The worker stops here once `hold` is set. `entered` is set under the mutex and then
        // signalled, so wait_entered() returns whether the worker arrives before or after the test
        // starts waiting. The predicate on `released` does the same for a release() that comes
        // first, and it ignores spurious wake-ups.
        if (hold) {
            std::unique_lock lock(m);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        kiv::list_files(folder, recursive, extensions, out);
        return true;
    }
    void wait_entered() {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        changed.notify_all();
    }
    // Read by the worker without the mutex, so it must be set before the request is started.
    bool hold = false;
    std::mutex m;
    std::condition_variable changed;
    bool entered = false, released = false;
};

struct receiver {
    // The stacks belong to the request until they are added here, so this must run while the
    // request is still alive, during its completion event.
    void on_completed() {
        ++completed;
        for (kiv::stack_desc* s : request->created_stacks) cat->add_stack(s);
    }
    void on_cancelled() { ++cancelled; }
    kiv::add_stack_request* request = nullptr;
    kiv::catalog* cat = nullptr;
    int completed = 0, cancelled = 0;
};

class add_stack_request_test : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed: a worker still listing would otherwise use
    // `browser` after its end.
    void TearDown() override { EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120))); }

    // Builds a request without starting it, so the caller can still arrange things before start().
    // Modes: 0 sets no flag, 1 one folder, 2 recursive, 3 a stack for each sub-folder, 4 both one
    // folder and recursive.
    kiv::add_stack_request* make(const std::string& folder, int mode, kiv::catalog* c, receiver& r) {
        auto* q = new kiv::add_stack_request;
        q->catalog = c;
        q->folder = folder;
        q->browser = &browser;
        q->one_folder = mode == 1;
        q->recursive = mode == 2 || mode == 4;
        q->stack_per_subfolder = mode == 3;
        if (mode == 4) q->one_folder = 1;
        r.request = q;
        // The receiver gets the fixture's catalog even when the request was given none, so an
        // empty made() in the "no catalog" row means the request created no stack, not that there
        // was nowhere to add it.
        r.cat = &cat;
        q->begin();
        q->completed_event.add(kiv::funct<receiver>(&r, &receiver::on_completed));
        q->cancelled_event.add(kiv::funct<receiver>(&r, &receiver::on_cancelled));
        return q;
    }
    // Delivers on the calling thread in slices of 10 ms. Both conditions are needed: a worker may
    // have ended while its request still waits to be delivered. After 120 seconds it gives up
    // without a failure of its own, leaving the caller's expectations to catch it.
    void deliver_until_idle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((kiv::thread_request::running_workers() > 0 || manager.count() > 0) &&
               std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    // "name:count" of each stack made, in catalog order.
    std::string made() {
        std::string out;
        for (kiv::stack_desc* s : cat.stacks) {
            if (s == &cat.reject_stack) continue;
            out += (out.empty() ? "" : " ") + s->name + ":" + std::to_string(s->photos.size()) +
                   (s->recursive ? "r" : "");
        }
        return out;
    }

    photo_folder dir;
    lister browser;
    kiv::catalog cat;
    kiv::thread_request_manger manager;
    kiv::glib_hand_off channel;
};

TEST_F(add_stack_request_test, modes_over_a_folder_tree) {
    // top: one photo; a: nothing; b: two photos; c: nothing, c/d: one photo.
    dir.jpeg("top/t.jpg");
    dir.folder("top/a");
    dir.jpeg("top/b/1.jpg");
    // The upper-case extension must count as a photo, while notes.txt below must not: the
    // recursive rows expect 4, from t.jpg, 1.jpg, 2.JPG and 3.jpg.
    dir.jpeg("top/b/2.JPG");
    dir.file("top/b/notes.txt");
    dir.folder("top/c");
    dir.jpeg("top/c/d/3.jpg");
    dir.folder("empty");
    struct row {
        const char* what;
        std::string folder;
        int mode;
        bool with_catalog;
        std::string expect;
    } rows[] = {
        {"one folder", dir.path("top"), 1, true, "top:1"},
        {"recursive", dir.path("top"), 2, true, "top:4r"},
        {"both flags: one recursive stack", dir.path("top"), 4, true, "top:4r"},
        // Made in listing order (b before c/d), each added at the front.
        {"per sub-folder", dir.path("top"), 3, true, "d:1 b:2"},
        {"empty folder still makes a stack", dir.path("empty"), 1, true, "empty:0"},
        {"empty folder per sub-folder", dir.path("empty"), 3, true, ""},
        {"missing folder", dir.path("nowhere"), 1, true, ""},
        {"no catalog", dir.path("top"), 1, false, ""},
        {"no mode", dir.path("top"), 0, true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one catalog, so stacks of the row before would show up in made().
        cat.clear_stacks();
        receiver who;
        kiv::add_stack_request* q = make(r.folder, r.mode, r.with_catalog ? &cat : nullptr, who);
        ASSERT_EQ(q->start(), 0);
        deliver_until_idle();
        // Completion is expected once in every row, including those that make no stack.
        EXPECT_EQ(who.completed, 1);
        EXPECT_EQ(made(), r.expect);
    }
}

TEST_F(add_stack_request_test, the_name_is_the_folder_s_in_display_form_and_the_root_s_is_a_slash) {
    // A lone E9 byte is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD; the next
    // line's C3 A9 is valid and stays.
    EXPECT_EQ(kiv::folder_display_name("/x/caf\xE9/"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(kiv::folder_display_name("/x/\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(kiv::folder_display_name("/"), "/");
    EXPECT_EQ(kiv::folder_display_name("//"), "/");
    EXPECT_EQ(kiv::folder_display_name("/x/y//"), "y");
    const std::string odd = dir.folder("caf\xE9");
    dir.jpeg("caf\xE9/p.jpg");
    receiver who;
    ASSERT_EQ(make(odd, 1, &cat, who)->start(), 0);
    deliver_until_idle();
    // The new stack and the reject stack.
    ASSERT_EQ(cat.stacks.size(), 2u);
    EXPECT_EQ(cat.stacks[0]->name, "caf\xEF\xBF\xBD");
    EXPECT_EQ(cat.stacks[0]->path, odd);  // the bytes stay
    EXPECT_EQ(cat.stacks[0]->photos.size(), 1u);
}

TEST_F(add_stack_request_test, a_cancel_before_delivery_adds_nothing_and_leaks_nothing) {
    dir.jpeg("f/one.jpg");
    {
        // Cancelled while the worker lists: deleted on the worker, its stacks handed back here.
        browser.hold = true;
        receiver who;
        kiv::add_stack_request* q = make(dir.path("f"), 1, &cat, who);
        ASSERT_EQ(q->start(), 0);
        // Without this wait the cancel could come before the worker had begun listing, and the
        // case meant here would not be tested.
        browser.wait_entered();
        q->cancel();
        browser.release();
        deliver_until_idle();
        EXPECT_EQ(who.completed, 0);
        EXPECT_EQ(who.cancelled, 1);
        EXPECT_EQ(made(), "");
    }
}

TEST_F(add_stack_request_test, stacks_delivered_to_nobody_are_freed) {
    dir.jpeg("f/one.jpg");
    // Built by hand rather than with make(), which would attach a receiver that takes the stacks.
    auto* q = new kiv::add_stack_request;
    q->catalog = &cat;
    q->folder = dir.path("f");
    q->browser = &browser;
    q->one_folder = 1;
    q->begin();
    ASSERT_EQ(q->start(), 0);
    deliver_until_idle();
    EXPECT_EQ(made(), "");  // and the leak check finds nothing
}

TEST_F(add_stack_request_test, two_requests_at_once_give_distinct_identities) {
    for (int i = 0; i < 6; ++i) dir.jpeg("many/s" + std::to_string(i) + "/p.jpg");
    receiver a, b;
    kiv::add_stack_request* qa = make(dir.path("many"), 3, &cat, a);
    kiv::add_stack_request* qb = make(dir.path("many"), 3, &cat, b);
    ASSERT_EQ(qa->start(), 0);
    ASSERT_EQ(qb->start(), 0);
    deliver_until_idle();
    // Six sub-folders for each of two requests, plus the reject stack: 6 + 6 + 1 = 13.
    ASSERT_EQ(cat.stacks.size(), 13u);
    std::set<std::string> ids;
    for (kiv::stack_desc* s : cat.stacks)
        if (s != &cat.reject_stack) ids.insert(s->id);
    // The set drops duplicates, so an identity given twice, within one request or across both,
    // would leave fewer than 12.
    EXPECT_EQ(ids.size(), 12u);
}

}  // namespace
