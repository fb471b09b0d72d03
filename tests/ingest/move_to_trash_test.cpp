/*
 * Moves photos of a stack to the trash through the request class and checks the folder, the trash,
 * the search index, the catalog and the resulting message. The fixture keeps GLib's default main
 * context owned by the test thread, so a finish handler that runs there needs the test to iterate
 * that context. A test fills a request with make, starts it, and iterates until the shared finish
 * record has counted a run. The two tests about interruption hold the worker at a chosen photo
 * with a pair of gates, so the cancel or the stack removal falls at a known point.
 */
#include "ingest/move_to_trash.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "files_fixture.h"
#include "platform/hand_off.h"
#include "tests/framework/threads/gate.h"

namespace {

using stack_test::photo_folder;

const std::string all_moved = "All selected files are moved to the trash.";
const std::string some_not_moved = "Some files are not moved to the trash.";

// What the finish handler saw, and how often it ran.
struct finish_record {
    kiv::catalog* owner = nullptr;
    kiv::move_photos_to_trash_request* request = nullptr;
    int runs = 0;
    bool on_interface_thread = false;
    size_t moved = 0, not_moved = 0;
    kiv::trash_outcome outcome;
    void on_ended() {
        ++runs;
        // True only on the thread that owns the context, which SetUp made the test thread; a
        // handler called straight from the worker would record false.
        on_interface_thread = g_main_context_is_owner(g_main_context_default());
        // The sizes are copied before finish_move_to_trash gets the request, so they show what the
        // worker left. Tests read these copies and not the request once the handler has run.
        moved = request->moved.size();
        not_moved = request->not_moved.size();
        outcome = kiv::finish_move_to_trash(*owner, *request);
    }
};

class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        trash = files_test::home_trash();
        // Ownership is recursive, so the iterations in deliver may take the context again on this
        // thread, while no other thread can iterate it during the test.
        g_main_context_acquire(g_main_context_default());
        hand_off = std::make_unique<kiv::glib_hand_off>();
    }
    void TearDown() override {
        // Comes first because a worker still running could otherwise meet a destroyed hand-off or
        // fixture.
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20)));
        hand_off.reset();
        kiv::set_hand_off(nullptr);
        g_main_context_release(g_main_context_default());
    }
    // A photo of the folder with both companions.
    void companions(photo_folder& dir, const std::vector<std::string>& stems) {
        for (const std::string& s : stems) {
            dir.file(s + ".xmp", "xmp");
            dir.file(s + ".THM", "thm");
        }
    }
    // Returns the request unstarted, so a test can still install before_each before the worker
    // exists. The fixture's record is tied to this one request, so a test that makes several must
    // reset the record before each call.
    kiv::move_photos_to_trash_request* make(kiv::catalog& owner, kiv::stack_desc& stack,
                                            bool selection_only, const std::string& index) {
        auto* r = new kiv::move_photos_to_trash_request;
        kiv::fill_trash_request(*r, stack, selection_only);
        r->search_index = index;
        record.owner = &owner;
        record.request = r;
        r->begin();
        r->ended_event.add(kiv::funct<finish_record>(&record, &finish_record::on_ended));
        return r;
    }
    // Starts the request and runs the interface thread's loop until the finish handler ran.
    void run(kiv::move_photos_to_trash_request* r) {
        // A failed ASSERT leaves only this helper: the pumping is skipped, but the calling test
        // goes on to its own checks.
        ASSERT_EQ(r->start(), 0);
        deliver();
    }
    void deliver() {
        gate never;  // only bounds a broken build
        // Iterates without blocking and pauses for up to a millisecond only when nothing was
        // dispatched. With 200000 rounds the idle waiting ends after some 200 seconds instead of
        // hanging.
        for (int spins = 0; record.runs == 0 && spins < 200000; ++spins)
            if (!g_main_context_iteration(nullptr, FALSE)) never.wait(1, std::chrono::milliseconds(1));
        ASSERT_EQ(record.runs, 1);
    }
    // Looks for the bare file name in the whole trash, so a name used twice would be found even
    // when only the earlier file went there.
    bool in_trash(const std::string& name) {
        const auto files = files_test::trashed_files();
        return std::find(files.begin(), files.end(), name) != files.end();
    }

    kiv::thread_request_manger manager;
    std::unique_ptr<kiv::glib_hand_off> hand_off;
    std::string trash;
    finish_record record;
};

TEST_F(Trash, whole_stacks_selections_and_missing_files) {
    struct row {
        const char* what;
        int photos;
        std::vector<int> selected;  // empty: nothing selected, every photo goes
        bool reject_stack;
        int deleted_before = -1;    // a photo removed outside the program first
    };
    // In "three of ten", photos 1, 4 and 9 go and 10 - 3 = 7 stay in the stack. In the last row
    // photo 2 is unlinked first: it still leaves the stack and the index and the message still
    // reports success, but it never shows up in the trash.
    const std::vector<row> rows = {
        {"nothing selected", 3, {}, false},
        {"the reject stack", 2, {}, true},
        {"three of ten", 10, {1, 4, 9}, false},
        {"a photo already deleted", 3, {0, 2}, false, 2},
    };
    // Keeps names distinct between rows, since files trashed by one row are still there for the
    // next: photo 4 of the third row is t2_4.jpg.
    int serial = 0;
    for (const row& r : rows) {
        photo_folder dir;
        const std::string index = dir.path("index.idx");
        std::vector<std::string> names, stems;
        for (int i = 0; i < r.photos; ++i) {
            stems.push_back("t" + std::to_string(serial) + "_" + std::to_string(i));
            names.push_back(stems.back() + ".jpg");
        }
        ++serial;
        files_test::photo_catalog c(dir, names, index);
        companions(dir, stems);
        kiv::stack_desc* stack = c.stack;
        if (r.reject_stack) {
            c.cat.reject_stack.add_photos(stack_test::file_options([&] {
                std::vector<std::string> p;
                for (const std::string& n : names) p.push_back(dir.path(n));
                return p;
            }()));
            stack = &c.cat.reject_stack;
            // Made current beforehand, so that the null current_stack expected below is the work
            // of the finish step.
            c.cat.set_current_stack(stack);
        }
        const bool selection_only = !r.selected.empty();
        for (kiv::stack_item_desc* e : stack->photos) e->selected = false;
        for (int i : r.selected) stack->photos[size_t(i)]->selected = true;
        if (r.deleted_before >= 0) ::unlink(dir.path(names[size_t(r.deleted_before)]).c_str());

        // Must come before make, which stores the owner and the request in the record; resetting
        // afterwards would wipe them.
        record = finish_record{};
        run(make(c.cat, *stack, selection_only, index));

        EXPECT_TRUE(record.on_interface_thread) << r.what;
        EXPECT_EQ(record.outcome.message, all_moved) << r.what;
        std::vector<int> gone = r.selected;
        if (gone.empty())
            for (int i = 0; i < r.photos; ++i) gone.push_back(i);
        for (int i = 0; i < r.photos; ++i) {
            const bool should_go = std::find(gone.begin(), gone.end(), i) != gone.end();
            const std::string& n = names[size_t(i)];
            EXPECT_EQ(dir.exists(n), !should_go) << r.what << " " << n;
            EXPECT_EQ(in_trash(n), should_go && i != r.deleted_before) << r.what << " " << n;
            EXPECT_EQ(files_test::index_rows(index, dir.path(n)), should_go ? 0 : 1)
                << r.what << " " << n;
            // Companions never go.
            EXPECT_TRUE(dir.exists(stems[size_t(i)] + ".xmp")) << r.what;
            EXPECT_TRUE(dir.exists(stems[size_t(i)] + ".THM")) << r.what;
        }
        // An emptied reject stack stays in the catalog, an ordinary stack that lost every photo is
        // removed from it, and one with photos left remains.
        if (r.reject_stack) {
            EXPECT_TRUE(c.cat.contains_stack(&c.cat.reject_stack)) << r.what;
            EXPECT_TRUE(c.cat.reject_stack.photos.empty()) << r.what;
            EXPECT_EQ(c.cat.current_stack, nullptr) << r.what;
        } else if (r.selected.empty()) {
            EXPECT_FALSE(c.cat.contains_stack(c.stack)) << r.what;
        } else {
            ASSERT_TRUE(c.cat.contains_stack(c.stack)) << r.what;
            EXPECT_EQ(int(c.stack->photos.size()), r.photos - int(r.selected.size())) << r.what;
        }
    }
}

TEST_F(Trash, a_photo_in_a_read_only_folder_stays_selected) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"locked/kept.jpg", "gone.jpg"});
    ::unlink(dir.path("gone.jpg").c_str());
    // Taking a file out of a folder needs write permission on the folder, not on the file, so 0555
    // makes the move fail.
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0555), 0);
    c.select({0, 1});
    // Root ignores folder permissions, hence the unprivileged run. The request is executed
    // directly, without a worker, and the conditions are joined into one result: gone.jpg is
    // already missing and counts as moved, while kept.jpg is the one not moved.
    const bool as_expected = stack_test::as_unprivileged([&] {
        kiv::move_photos_to_trash_request r;
        kiv::fill_trash_request(r, *c.stack, true);
        std::unique_ptr<kiv::thread_reponse> response(r.execute());
        const kiv::trash_outcome out = kiv::finish_move_to_trash(c.cat, r);
        return out.message == some_not_moved && r.moved.size() == 1 && r.not_moved.size() == 1 &&
               c.stack->photos.size() == 1 && c.stack->photos[0]->selected &&
               c.stack->photos[0]->name == "kept.jpg" && c.cat.contains_stack(c.stack);
    });
    ::chmod(dir.path("locked").c_str(), 0755);
    EXPECT_TRUE(as_expected);
    EXPECT_TRUE(dir.exists("locked/kept.jpg"));
}

TEST_F(Trash, cancel_hands_the_final_lists_to_one_finish_after_the_worker) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"c0.jpg", "c1.jpg", "c2.jpg", "c3.jpg", "c4.jpg"});
    gate reached, release;
    auto* r = make(c.cat, *c.stack, false, "");
    // Runs on the worker before each photo. Holding it at index 2 means c0 and c1 have gone and c2
    // has not been touched.
    r->before_each = [&](int i) {
        if (i != 2) return;
        reached.open();
        release.wait();
    };
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(reached.wait());
    r->cancel();  // the interface thread asks; the worker is still inside its loop
    // Cancelling must not finish the request by itself: the worker is still held at the gate.
    EXPECT_EQ(record.runs, 0);
    release.open();
    deliver();
    EXPECT_TRUE(record.on_interface_thread);
    // Photos left by the cancel are in neither list, so the message gets its 3 from 5 - 2. That
    // c2.jpg stays shows the cancel is noticed after before_each returns and before the move.
    EXPECT_EQ(record.moved, 2u);
    EXPECT_EQ(record.not_moved, 0u);
    EXPECT_EQ(record.outcome.message,
              "2 photos were moved to the trash; the process was stopped and the other 3 were left "
              "in place.");
    EXPECT_EQ(c.names(), (std::vector<std::string>{"c2.jpg", "c3.jpg", "c4.jpg"}));
    EXPECT_TRUE(c.cat.contains_stack(c.stack));
    EXPECT_FALSE(dir.exists("c1.jpg"));
    EXPECT_TRUE(dir.exists("c2.jpg"));
}

TEST_F(Trash, a_stack_deleted_while_the_request_runs_is_not_touched) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"d0.jpg", "d1.jpg"});
    gate reached, release;
    auto* r = make(c.cat, *c.stack, false, "");
    r->before_each = [&](int i) {
        if (i != 1) return;
        reached.open();
        release.wait();
    };
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(reached.wait());
    // Only d0.jpg has been handled here. The worker still moves d1.jpg afterwards, so both count
    // as moved, and the finish step has to notice that the stack has left the catalog.
    c.cat.remove_stack(c.stack);  // the user removes it meanwhile
    release.open();
    deliver();
    EXPECT_FALSE(record.outcome.stack_touched);
    EXPECT_EQ(record.moved, 2u);
    EXPECT_FALSE(dir.exists("d1.jpg"));
}

}  // namespace
