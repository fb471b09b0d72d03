// The bad-exposure rejection on photos made here (pure black, pure white, a mid-grey gradient and
// an undecodable file): reject stack and "Bad Exposed" album results, albums that keep their own
// photos through a catalog file, cancels from each place, and a stack removed while the work
// runs. The worker is held inside its first decode where a test needs a cancel to come first.
#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/progress_bar.h"
#include "views/bad_exposure.h"
#include "views_fixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The loader's hook, named here: its header and the stack model's disagree on two byte codes.
namespace kiv {
using decode_time_source = double (*)(const std::string& path, double measured_seconds);
// No included header checks this declaration, so a change to the hook's signature has to be
// repeated here by hand.
void set_decode_time_source(decode_time_source source);
}  // namespace kiv

using namespace views_test;
using stack_test::photo_folder;

namespace {

// Holds a worker's decode until the test lets it go; decodes on the interface thread pass.
struct decode_gate {
    // Guards closed and entered. ui is read without it, which works because SetUp writes it before
    // the hook is installed.
    std::mutex m;
    std::condition_variable changed;
    bool closed = false, entered = false;
    std::thread::id ui;
};
// Global because the hook is a plain function pointer and cannot carry a fixture with it.
decode_gate gate;

// Passes the measured time back unchanged, so the hook affects only when a decode ends. entered is
// set even with the gate open; the wait blocks only while it is closed.
double hold_workers(const std::string&, double seconds) {
    // The interface thread is the one that opens the gate, so if it waited here nothing could
    // release it.
    if (std::this_thread::get_id() == gate.ui) return seconds;
    std::unique_lock lock(gate.m);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [] { return !gate.closed; });
    return seconds;
}

class bad_exposure_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        gate.ui = std::this_thread::get_id();
        gate.closed = gate.entered = false;
        kiv::set_decode_time_source(&hold_workers);
        dialog.catalog = &cat;
        kiv::bad_exposure_view::show(dialog, v.root_layer(), prefix);
    }
    void TearDown() override {
        // The gate opens first, because a test that stopped early may have left a worker parked in
        // the hook and wait_idle would then run to its limit. The hook and the dialog go only
        // after the work has been drained.
        open_gate();
        wait_idle();
        kiv::set_decode_time_source(nullptr);
        dialog.teardown();
        views_test_base::TearDown();
    }
    // Clearing entered makes the next wait_entered wait for a new decode and not return on an
    // earlier one. Call it before starting the work that is to be held.
    void close_gate() {
        std::lock_guard lock(gate.m);
        gate.closed = true;
        gate.entered = false;
    }
    void open_gate() {
        std::lock_guard lock(gate.m);
        gate.closed = false;
        gate.changed.notify_all();
    }
    // Has no time limit and delivers nothing while it blocks, so it belongs after a start_on whose
    // stack has a photo to decode.
    void wait_entered() {
        std::unique_lock lock(gate.m);
        gate.changed.wait(lock, [] { return gate.entered; });
    }
    // Completions arrive on this thread through the channel, so it has to keep delivering while it
    // waits; sleeping alone would leave them queued.
    void wait_idle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((kiv::thread_request::running_workers() > 0 || manager.count() > 0) &&
               std::chrono::steady_clock::now() < limit)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    // A stack of the four photos: black, white, gradient, broken (in that order).
    kiv::stack_desc* four(const std::string& name, const std::vector<std::string>& which = {"black", "white",
                                                                                              "gradient", "broken"}) {
        std::vector<std::string> paths;
        for (const std::string& w : which) {
            // The stack's name prefixes its files and also becomes its path below, so stacks made
            // in one test need different names.
            const std::string p = dir.path(name + "_" + w + (w == "broken" ? ".jpg" : ".png"));
            if (w == "black") write_png(p, 64, 48, [](int, int) { return colour{0, 0, 0, 255}; });
            if (w == "white") write_png(p, 64, 48, [](int, int) { return colour{255, 255, 255, 255}; });
            if (w == "gradient")
                write_png(p, 64, 48, [](int x, int) {
                    // Runs from 40 at x = 0 to 229 at x = 63, so it fits the byte and stays clear
                    // of both black and white.
                    const auto g = static_cast<std::uint8_t>(40 + x * 3);
                    return colour{g, g, g, 255};
                });
            if (w == "broken") stack_test::photo_folder::write_text(p, "not a picture at all");
            paths.push_back(p);
        }
        auto* s = cat.new_stack(name);
        s->kind = kiv::kind_album;
        s->path = name;
        s->loaded = true;
        s->add_photos(stack_test::file_options(paths), true);
        cat.add_stack(s);
        return s;
    }
    // The stack is made current first, because run_command gives the dialog only for a current
    // stack with photos. A failed ASSERT here leaves this helper but not the calling test.
    void start_on(kiv::stack_desc* s, bool new_stack) {
        cat.set_current_stack(s);
        ASSERT_EQ(dialog.run_command(), kiv::bad_exposure_shown::dialog);
        dialog.alert_option.checked.set(false);
        dialog.new_stack_option.checked.set(new_stack);
        dialog.on_ok();
    }
    static std::string names(const kiv::stack_desc& s) {
        std::string out;
        for (auto* e : s.photos) out += (out.empty() ? "" : " ") + e->name;
        return out;
    }

    photo_folder dir;
    kiv::catalog cat;
    kiv::thread_request_manger manager;
    kiv::glib_hand_off channel;
    kiv::bad_exposure_view dialog;
};

TEST_F(bad_exposure_test, bad_photos_go_to_the_reject_stack_or_a_new_album) {
    for (bool new_stack : {false, true}) {
        SCOPED_TRACE(new_stack ? "new album" : "reject stack");
        // Both places a result can land in are emptied, so the second pass counts only its own
        // stacks and photos.
        cat.clear_stacks();
        cat.reject_stack.clear_photos(true);
        kiv::stack_desc* s = four(new_stack ? "n" : "r");
        start_on(s, new_stack);
        // Checked before anything is delivered: starting alone marks the stack busy and takes it
        // out of current_stack.
        EXPECT_TRUE(s->busy.value);
        EXPECT_EQ(cat.current_stack, nullptr);
        wait_idle();
        EXPECT_FALSE(s->busy.value);
        const std::string p = new_stack ? "n_" : "r_";
        // The undecodable file stays with the gradient: a photo that cannot be read is not counted
        // as badly exposed.
        EXPECT_EQ(names(*s), p + "gradient.png " + p + "broken.jpg");
        if (new_stack) {
            // The new album, the source stack and the reject stack, with the album in front.
            ASSERT_EQ(cat.stacks.size(), 3u);
            kiv::stack_desc* album = cat.stacks[0];
            EXPECT_EQ(album->name, "Bad Exposed");
            EXPECT_EQ(album->kind, kiv::kind_album);
            EXPECT_EQ(names(*album), p + "black.png " + p + "white.png");
            EXPECT_TRUE(cat.reject_stack.photos.empty());
        } else {
            EXPECT_EQ(names(cat.reject_stack), p + "black.png " + p + "white.png");
        }
    }
}

TEST_F(bad_exposure_test, two_albums_made_in_one_second_keep_their_photos_through_the_file) {
    kiv::stack_desc* a = four("a", {"black", "gradient"});
    kiv::stack_desc* b = four("b", {"white", "gradient"});
    start_on(a, true);
    wait_idle();
    start_on(b, true);
    wait_idle();
    // Two sources, two result albums and the reject stack.
    ASSERT_EQ(cat.stacks.size(), 5u);
    EXPECT_NE(cat.stacks[0]->path, cat.stacks[1]->path);
    kiv::catalog fresh_keys;
    auto* taken = fresh_keys.new_stack("x");
    taken->kind = kiv::kind_album;
    taken->path = "100";
    fresh_keys.add_stack(taken);
    // A key already used as a path gets a suffix, so 100 becomes "100-1", while the free 101 is
    // used as it is.
    EXPECT_EQ(kiv::unique_album_key(fresh_keys, 100), "100-1");
    EXPECT_EQ(kiv::unique_album_key(fresh_keys, 101), "101");

    const std::string file = dir.path("two.cat");
    ASSERT_TRUE(cat.save(file));
    kiv::catalog again;
    ASSERT_EQ(again.open(file), kiv::catalog_open_result::opened);
    std::vector<std::string> found;
    for (kiv::stack_desc* s : again.stacks)
        if (s->name == "Bad Exposed") found.push_back(names(*s));
    // Sorted so that the check does not depend on the order in which the file gives the stacks
    // back.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a_black.png", "b_white.png"}));
}

TEST_F(bad_exposure_test, a_cancel_from_any_of_its_three_places_leaves_the_photos) {
    const char* places[] = {"processing message", "processing bar", "stack bar"};
    int n = 0;
    for (const char* place : places) {
        SCOPED_TRACE(place);
        // n is raised here, so the first place runs with n == 1 on stack "c0", and the checks
        // below count from 1.
        kiv::stack_desc* s = four("c" + std::to_string(n++));
        const std::string before = names(*s);
        close_gate();
        start_on(s, false);
        wait_entered();
        ASSERT_TRUE(dialog.running());
        if (n == 1) dialog.processing_message.button1_pressed.fire();
        if (n == 2) dialog.processing_message.progress.cancel_pressed.fire();
        if (n == 3) s->progress->cancel_pressed.fire();
        // The cancel takes effect at once, with the worker still held in its decode. Opening the
        // gate afterwards lets the late work finish, and it must move no photo.
        EXPECT_FALSE(dialog.running());
        EXPECT_FALSE(s->busy.value);
        open_gate();
        wait_idle();
        EXPECT_EQ(names(*s), before);
        EXPECT_TRUE(cat.reject_stack.photos.empty());
    }
}

TEST_F(bad_exposure_test, completion_after_the_stack_was_removed_touches_nothing) {
    kiv::stack_desc* s = four("gone");
    close_gate();
    start_on(s, true);
    wait_entered();
    // The stack goes while the worker is still inside its first decode; s is not used after this.
    cat.remove_stack(s);
    open_gate();
    wait_idle();
    EXPECT_FALSE(dialog.running());
    // Only the reject stack remains.
    EXPECT_EQ(cat.stacks.size(), 1u);  // no album either
}

TEST_F(bad_exposure_test, the_command_shows_the_dialog_the_processing_message_or_nothing) {
    // Without a current stack, and then with an empty one, there is nothing to examine and no
    // dialog appears.
    EXPECT_EQ(dialog.run_command(), kiv::bad_exposure_shown::nothing);
    kiv::stack_desc* empty = four("empty", {});
    cat.set_current_stack(empty);
    EXPECT_EQ(dialog.run_command(), kiv::bad_exposure_shown::nothing);
    kiv::stack_desc* s = four("cmd");
    close_gate();
    start_on(s, false);
    EXPECT_EQ(dialog.frame.y, -10);
    wait_entered();
    // Shown while running; "No" closes it and the work goes on.
    backend.loop_script.push_back([this] {
        ASSERT_EQ(kiv::shown_message_view(), &dialog.processing_message);
        // Taken in window coordinates, so the click lands in the middle of the button wherever the
        // message stands.
        const rect r = dialog.processing_message.button2.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    });
    EXPECT_EQ(dialog.run_command(), kiv::bad_exposure_shown::processing_message);
    EXPECT_TRUE(dialog.running());
    open_gate();
    wait_idle();
    // The black and the white photo of "cmd" arrive, which shows that closing the message did not
    // cancel the work.
    EXPECT_EQ(cat.reject_stack.photos.size(), 2u);
}

}  // namespace
