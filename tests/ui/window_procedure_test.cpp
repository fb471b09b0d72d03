/*
 * Plays user input into a window and checks what comes out: the shared mouse and keyboard state,
 * the events raised, the commands run and what is presented. Most input goes through the headless
 * backend; the click timing test calls the window procedure directly to choose the message times.
 * A recorder is attached to the global events before each test and counts what arrives. Those
 * events, the edit probe and the accelerator table outlive a test, so teardown must undo each of
 * them. The later tests also cover the nested modal loop and the native edit overlay.
 */
#include "ui/window_procedure.h"

#include <gtest/gtest.h>

#include "framework/notices.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/menu.h"
#include "ui/viewport.h"

namespace {

using kiv::mouse_button;

// Each notice adds one entry to opened, so a drop of two files in one notice can be told from two
// notices of one file.
struct recorder {
    std::vector<std::vector<std::string>> opened;
    std::vector<int> commands;
    int key_downs = 0, moves = 0, drags = 0, wheels = 0, presses = 0, releases = 0, ticks = 0;
    void on_paths(std::vector<std::string>& p) { opened.push_back(p); }
    void on_command(int& c) { commands.push_back(c); }
    void on_key_down() { ++key_downs; }
    void on_move() { ++moves; }
    void on_drag() { ++drags; }
    void on_wheel() { ++wheels; }
    void on_press() { ++presses; }
    void on_release() { ++releases; }
    void on_tick() { ++ticks; }
};

class WindowProcedure : public ::testing::Test {
protected:
    // The backend goes in first, since the viewport's window is created through it. The recorder
    // is attached last, so what happens while the window is being created is not counted.
    void SetUp() override {
        previous = kiv::install_backend(&backend);
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        v.uses_root_layer.set(true);
        v.create(1024, 718, "TAMOR");
        v.drawing_suspended.set(false);
        using ev = kiv::funct<recorder>;
        // The delegates hold the address of r, a member of the fixture, and must not outlive it.
        kiv::paths_opened.connect(kiv::delegate_funct_p1<recorder, std::vector<std::string>>(&r, &recorder::on_paths));
        kiv::menu_command.connect(kiv::delegate_funct_p1<recorder, int>(&r, &recorder::on_command));
        kiv::keyboard().key_down.add(ev(&r, &recorder::on_key_down));
        auto& m = kiv::mouse();
        m.move_event.add(ev(&r, &recorder::on_move));
        m.drag_event.add(ev(&r, &recorder::on_drag));
        m.wheel_event.add(ev(&r, &recorder::on_wheel));
        m.press_event.add(ev(&r, &recorder::on_press));
        m.release_event.add(ev(&r, &recorder::on_release));
        kiv::app_clock().tick.add(ev(&r, &recorder::on_tick));
    }
    // The global events would otherwise keep pointing at a recorder destroyed with the fixture,
    // and the next test's input would call into it.
    void TearDown() override {
        using ev = kiv::funct<recorder>;
        // Removal is by value: a new delegate built from the same object and method matches the
        // one that was added, so none has to be stored.
        kiv::paths_opened.disconnect(kiv::delegate_funct_p1<recorder, std::vector<std::string>>(&r, &recorder::on_paths));
        kiv::menu_command.disconnect(kiv::delegate_funct_p1<recorder, int>(&r, &recorder::on_command));
        kiv::keyboard().key_down.remove(ev(&r, &recorder::on_key_down));
        auto& m = kiv::mouse();
        m.move_event.remove(ev(&r, &recorder::on_move));
        m.drag_event.remove(ev(&r, &recorder::on_drag));
        m.wheel_event.remove(ev(&r, &recorder::on_wheel));
        m.press_event.remove(ev(&r, &recorder::on_press));
        m.release_event.remove(ev(&r, &recorder::on_release));
        kiv::app_clock().tick.remove(ev(&r, &recorder::on_tick));
        kiv::set_edit_probe(nullptr);
        kiv::current_accelerators() = kiv::accelerator_table();
        // Closed while its own backend is still installed. Some tests have already closed the
        // viewport, so a second close must do no harm.
        v.close();
        kiv::install_backend(previous);
    }
    // Declared before the viewport, so it is destroyed after it.
    kiv::headless_backend backend;
    kiv::backend* previous = nullptr;
    kiv::viewport v;
    recorder r;
};

TEST_F(WindowProcedure, MouseMessagesFillTheMouseState) {
    auto& m = kiv::mouse();
    // The arguments are ctrl, alt and shift, in that order.
    backend.set_modifiers(true, false, false);
    backend.press(v, mouse_button::left);  // at (0, 0)
    // A move with a button held raises both the move and the drag event, hence one of each below.
    backend.move_to(v, 10, 20);
    EXPECT_EQ(m.source_viewport, &v);
    EXPECT_EQ((std::tuple{m.x, m.y, m.left, m.right, m.middle, m.ctrl, m.shift}), (std::tuple{10, 20, 1, 0, 0, 1, 0}));
    EXPECT_EQ(r.moves, 1);
    EXPECT_EQ(r.drags, 1);
    backend.release(v, mouse_button::left);
    EXPECT_EQ(r.releases, 1);

    backend.set_modifiers(false, true, true);
    backend.move_to(v, 30, 40);
    backend.press(v, mouse_button::right);
    EXPECT_EQ((std::tuple{m.x, m.y, m.left, m.right, m.shift, m.alt}), (std::tuple{30, 40, 0, 1, 1, 1}));
    // The press takes the capture, so a drag that leaves the window still reports here; the
    // release gives it back.
    EXPECT_TRUE(backend.has_capture(v));
    EXPECT_EQ(r.presses, 2);
    // The release message no longer holds the button; the state shows it held for the release.
    struct held {
        int right = -1;
        void on_release() { right = kiv::mouse().right; }
    } h;
    m.release_event.add(kiv::funct<held>(&h, &held::on_release));
    backend.release(v, mouse_button::right);
    m.release_event.remove(kiv::funct<held>(&h, &held::on_release));
    EXPECT_EQ(h.right, 1);
    EXPECT_FALSE(backend.has_capture(v));

    // One notch is 120 and the division cuts toward zero: 119 gives 0 and -121 gives -1. Shift
    // sends the notches to the horizontal axis and leaves the other at 0. Nothing is carried over:
    // if the 119 were kept, the -121 after it would give 0.
    struct {
        int delta;
        bool shift;
        int horizontal, vertical;
    } wheels[] = {{-240, true, -2, 0}, {240, false, 0, 2}, {119, false, 0, 0}, {-121, false, 0, -1}, {360, true, 3, 0}};
    backend.move_to(v, 5, 6);
    for (const auto& w : wheels) {
        SCOPED_TRACE(w.delta);
        backend.set_modifiers(false, false, w.shift);
        backend.wheel(v, w.delta);
        EXPECT_EQ(m.horizontal_wheel, w.horizontal);
        EXPECT_EQ(m.vertical_wheel, w.vertical);
        // A wheel message also sets the press position to the pointer, although no button went
        // down.
        EXPECT_EQ(m.press_position.x, 5);
        EXPECT_EQ(m.press_position.y, 6);
    }
    // The event is raised for each message, including the one of 119 that makes no whole notch.
    EXPECT_EQ(r.wheels, 5);

    // A hidden viewport takes no moves.
    int moves = r.moves;
    v.shown.set(false);
    backend.move_to(v, 1, 1);
    EXPECT_EQ(r.moves, moves);
}

// A click is a press and release close together when the user made them: a busy program may
// handle a quick click's release long after its press, or a slow one's at once.
TEST_F(WindowProcedure, ClickHoldIsTimedByTheServerTimesWhenKnown) {
    // The cases place the limit between 0.1 and 0.4 seconds. In the wrapping case the unsigned
    // difference 0x50 - 0xFFFFFFF0 is 0x60, that is 96 ms, so it is a click although the second
    // time is the smaller number.
    struct {
        std::uint32_t pressed_at, released_at;  // the server's milliseconds; 0 unknown
        double handled_apart;                  // seconds between handling the two
        bool click;
    } cases[] = {
        {1000, 1100, 0.5, true},           // quick, handled late
        {1000, 1400, 0.0, false},          // slow, handled at once
        {0xFFFFFFF0u, 0x50, 1.0, true},    // quick across the server clock's wrap
        {0, 0, 0.1, true},                 // times unknown: when they were handled decides
        {0, 0, 0.5, false},
        {0, 1100, 0.5, false},             // the press's time unknown
    };
    struct counted {
        int clicks = 0;
        void on_click() { ++clicks; }
    } seen;
    auto& m = kiv::mouse();
    m.click_event.add(kiv::funct<counted>(&seen, &counted::on_click));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pressed_at << " " << c.released_at << " " << c.handled_apart);
        // Far from the last case's press, so no double click is made of two cases.
        backend.advance(10);
        const int before = seen.clicks;
        kiv::window_message down;
        down.kind = kiv::message_kind::button_down;
        down.x = 40, down.y = 50;
        down.buttons = kiv::mk_left;
        down.time = c.pressed_at;
        // Sent straight to the window procedure, because the case needs its own time in each
        // message.
        kiv::window_procedure(v.native_window, down);
        backend.advance(c.handled_apart);
        // Copying the press keeps the position the same, so only the time can decide whether this
        // is a click.
        kiv::window_message up = down;
        up.kind = kiv::message_kind::button_up;
        up.buttons = 0;
        up.time = c.released_at;
        kiv::window_procedure(v.native_window, up);
        EXPECT_EQ(seen.clicks - before, c.click ? 1 : 0);
    }
    // The counter is a local and must be taken off the global event before it goes away.
    m.click_event.remove(kiv::funct<counted>(&seen, &counted::on_click));
}

TEST_F(WindowProcedure, KeysTranslateIntoTheKeyboardState) {
    // A key with a character gives that character, even when its key number is 0. Ctrl turns a
    // letter into its place in the alphabet, C into 3 and Z into 26, with or without Alt. Keys
    // without a character go through a mapping: Delete, 46, becomes 7, and a key with no mapping
    // gives 0.
    struct {
        const char* what;
        int vk;
        std::uint32_t character;
        bool ctrl, alt, shift;
        int code;
    } keys[] = {
        {"a", 'A', 'a', false, false, false, 'a'},
        {"Shift+a", 'A', 'A', false, false, true, 'A'},
        {"e acute", 0, 0xe9, false, false, false, 0xe9},
        {"Ctrl+C", 'C', 'c', true, false, false, 3},
        {"Ctrl+Alt+z", 'Z', 'z', true, true, false, 26},
        {"Delete", 46, 0, false, false, false, 7},
        {"Insert", 45, 0, false, false, false, 45},
        {"F10", 121, 0, false, false, false, 160},
        {"Page Up", 33, 0, false, false, false, 11},
        {"Pause is unmapped", 19, 0, false, false, false, 0},
    };
    auto& k = kiv::keyboard();
    for (const auto& c : keys) {
        SCOPED_TRACE(c.what);
        int before = r.key_downs;
        // False means that no accelerator took the key, so it went on to the keyboard state.
        EXPECT_FALSE(backend.type_key(v, c.vk, c.character, c.ctrl, c.alt, c.shift));
        EXPECT_EQ(k.key_code, c.code);
        EXPECT_EQ((std::tuple{k.ctrl, k.alt, k.shift}), (std::tuple<int, int, int>{c.ctrl, c.alt, c.shift}));
        EXPECT_EQ(k.source_viewport, &v);
        // The event is raised for the unmapped key too, so a handler must expect a code of 0.
        EXPECT_EQ(r.key_downs, before + 1);
    }
}

TEST_F(WindowProcedure, ResizeRunsWithDrawingSuspendedThenPresentsOnce) {
    auto* w = backend.window_of(v);
    int presents = w->presents;
    // Starts at a value no count can have, so the check fails if the handler never runs.
    int resized_presents = -1;
    // Looks at the window from inside the resized event, the only moment at which the suspended
    // state can be seen. It writes through pointers to the test's locals.
    struct probe {
        kiv::viewport* v;
        kiv::headless_backend::window* w;
        int* seen;
        bool* suspended;
        void on_resized() {
            *seen = w->presents;
            *suspended = v->drawing_suspended.value;
        }
    };
    bool suspended = false;
    probe p{&v, w, &resized_presents, &suspended};
    v.resized.add(kiv::funct<probe>(&p, &probe::on_resized));
    backend.resize(v, 1100, 800);
    v.resized.remove(kiv::funct<probe>(&p, &probe::on_resized));
    EXPECT_TRUE(suspended);
    EXPECT_EQ(resized_presents, presents);  // nothing reached the window while resizing
    EXPECT_EQ(w->presents, presents + 1);   // then the whole window at once
    EXPECT_EQ((std::tuple{w->last_destination.x, w->last_destination.y, w->last_destination.width,
                          w->last_destination.height}),
              (std::tuple{0, 0, 1100, 800}));
    EXPECT_EQ((std::pair{v.width, v.height}), (std::pair{1100, 800}));
    EXPECT_FALSE(v.drawing_suspended.value);
    // The last pixel of the new size lies outside the old 1024 x 718 area, so this shows that the
    // enlarged part was drawn as well.
    EXPECT_EQ(backend.screen_pixel(v, 1099, 799), (kiv::colour{220, 220, 220, 255}));  // the root's colour

    // An owner that keeps drawing suspended gets nothing presented.
    v.drawing_suspended.set(true);
    backend.resize(v, 1050, 760);
    EXPECT_EQ(w->presents, presents + 1);
    EXPECT_TRUE(v.drawing_suspended.value);
}

TEST_F(WindowProcedure, DroppedUriListsOpenPaths) {
    // One drop with two lines makes one notice with two paths. The percent escapes are decoded
    // byte by byte, so %C3%A9 becomes the two UTF-8 bytes of one letter.
    backend.drop(v, "file:///home/ann/My%20Photos/%C3%A9t%C3%A9.jpg\r\nfile:///tmp/a%20b/c.tif\r\n");
    backend.drop(v, "http://example.invalid/x.jpg\r\n");  // nothing local: no notice
    ASSERT_EQ(r.opened.size(), 1u);
    EXPECT_EQ(r.opened[0], (std::vector<std::string>{"/home/ann/My Photos/été.jpg", "/tmp/a b/c.tif"}));

    kiv::viewport slideshow;
    // Unlike the fixture's viewport, this one is created without a root layer, and its drop must
    // leave the count at 1.
    slideshow.create(400, 400, "TAMOR");
    backend.drop(slideshow, "file:///x.jpg\r\n");  // only the main window accepts drops
    EXPECT_EQ(r.opened.size(), 1u);
}

TEST_F(WindowProcedure, TimerTicksTheClockAndDropsNextTickHandlers) {
    struct once {
        int n = 0;
        void run() { ++n; }
    } o;
    // 1000 / 15 is 66.67 ms, cut to 66.
    EXPECT_EQ(backend.timer_interval(), 66);  // the main window's timer, 15 ticks a second
    // A next_tick handler runs once and is then dropped: after two ticks it has counted 1 while
    // the regular handler has counted 2.
    kiv::app_clock().next_tick.add(kiv::funct<once>(&o, &once::run));
    backend.tick();
    backend.tick();
    EXPECT_EQ(r.ticks, 2);
    EXPECT_EQ(o.n, 1);
    // Closing the main window stops its timer, which the backend reports as an interval of 0.
    v.close();
    EXPECT_EQ(backend.timer_interval(), 0);
}

// The probe is a plain function with no object behind it, so its answer has to live outside the
// test. Each test that sets it must set it back to false.
bool editing_now = false;
bool probe_editing() { return editing_now; }

TEST_F(WindowProcedure, AcceleratorsRunCommandsOnlyWhileTheGateIsOpen) {
    std::vector<kiv::accelerator_entry> entries = {kiv::read_shortcut("<ctrl><e>", 51).entry,
                                                   kiv::read_shortcut("<p>", 52).entry,
                                                   kiv::read_shortcut("<ctrl><c>", 53).entry};
    kiv::current_accelerators() = kiv::accelerator_table(entries);
    // The table and the probe are global; teardown clears both.
    kiv::set_edit_probe(probe_editing);

    EXPECT_TRUE(backend.type_key(v, 'E', 'e', true));
    EXPECT_TRUE(backend.type_key(v, 'P', 'p'));
    EXPECT_EQ(r.commands, (std::vector<int>{51, 52}));
    int keys = r.key_downs;

    // While a field is edited, plain P and Ctrl+C are left to it, but Ctrl+E still runs its
    // command. The two keys left alone reach the keyboard state, so key_downs grows by 2 and not
    // by 3.
    editing_now = true;  // the field keeps its own keys
    EXPECT_FALSE(backend.type_key(v, 'P', 'p'));
    EXPECT_FALSE(backend.type_key(v, 'C', 'c', true));
    EXPECT_TRUE(backend.type_key(v, 'E', 'e', true));
    editing_now = false;
    EXPECT_EQ(r.commands, (std::vector<int>{51, 52, 51}));
    EXPECT_EQ(r.key_downs, keys + 2);

    // A layer that was never created is enough, since only the pointer being set closes the gate.
    // It is cleared again before the local goes out of scope.
    kiv::layer modal;
    v.current_modal = &modal;
    EXPECT_FALSE(backend.type_key(v, 'E', 'e', true));
    v.current_modal = nullptr;
    kiv::layer popover;
    v.open_popover = &popover;
    EXPECT_FALSE(backend.type_key(v, 'E', 'e', true));
    v.open_popover = nullptr;
    EXPECT_EQ(r.commands.size(), 3u);

    // Tab and Enter go to the keyboard state directly, even while a field is edited.
    editing_now = true;
    keys = r.key_downs;
    // True here means the key was dealt with, not that a command ran: it arrives in the keyboard
    // state as code 13.
    EXPECT_TRUE(backend.type_key(v, 13, 0));
    EXPECT_EQ(kiv::keyboard().key_code, 13);
    EXPECT_TRUE(backend.type_key(v, 9, 0));
    EXPECT_EQ(r.key_downs, keys + 2);
    editing_now = false;
}

TEST_F(WindowProcedure, WindowLookupFollowsTheWindowList) {
    kiv::native_handle h = v.native_window;
    EXPECT_EQ(kiv::viewport_of_window(h), &v);
    EXPECT_EQ(kiv::viewport_of_window(h), &v);  // cached
    EXPECT_EQ(kiv::viewport_of_window(0), nullptr);
    // Closing must also drop the cached answer, or the lookup would return a viewport that no
    // longer has this window.
    v.close();
    EXPECT_EQ(kiv::viewport_of_window(h), nullptr);
}

}  // namespace

namespace {

TEST_F(WindowProcedure, FullScreenTitleAndOnePixelPresents) {
    auto* w = backend.window_of(v);
    v.enter_full_screen();
    EXPECT_TRUE(kiv::full_screen_active);
    EXPECT_EQ((std::pair{v.width, v.height}),
              (std::pair{kiv::headless_backend::screen_width, kiv::headless_backend::screen_height}));
    // The second round shows that the size to return to is saved afresh each time and not replaced
    // by the full-screen size.
    v.leave_full_screen();
    v.enter_full_screen();
    v.leave_full_screen();
    EXPECT_FALSE(kiv::full_screen_active);
    EXPECT_EQ((std::pair{v.width, v.height}), (std::pair{1024, 718}));

    // A title that is too long is cut to 2047 bytes and not refused.
    backend.set_window_title(v, std::string(3000, 'x'));
    EXPECT_EQ(w->title.size(), 2047u);

    // The count is a running total of presented area, so a 1 x 1 rectangle must add exactly 1; a
    // rectangle widened on the way would add more.
    std::int64_t before = backend.presented_pixels();
    v.present_rect(kiv::rect{7, 9, 1, 1});
    EXPECT_EQ(backend.presented_pixels(), before + 1);
}

struct box_state {
    bool open = true;
    bool delivered = false;
    int after_close = 0;
    void on_delivered() { delivered = true; }
    // Clearing the flag is what ends the nested loop: it is checked between events, so the click
    // itself is still finished.
    void on_click() {
        open = false;
        kiv::modal_loop_running = false;
    }
};

TEST_F(WindowProcedure, NestedLoopRunsUntilTheBoxClosesAndDropsNothing) {
    box_state box;
    kiv::layer ok;
    ok.interactive.value = true;
    ok.background_color = kiv::colour{0, 120, 0, 255};
    // The layer covers x 200 to 300 and y 200 to 240, so the scripted click at (250, 220) lands in
    // its middle.
    ok.create_simple(v.root_layer(), 200, 200, 100, 40, "ok", true);
    ok.click.add(kiv::funct<box_state>(&box, &box_state::on_click));

    auto* result = new kiv::envelope;
    result->delivered.add(kiv::funct<box_state>(&box, &box_state::on_delivered));
    // Each script entry stands for one event the loop takes. The lambdas refer to locals, so they
    // must all have run before the test returns.
    backend.loop_script.push_back([&] { kiv::on_hand_off(result); });  // finished work arrives
    backend.loop_script.push_back([&] { backend.click(v, 250, 220); });
    backend.loop_script.push_back([&] { ++box.after_close; });  // the next event after the close

    // Takes the first two entries and returns after the click.
    int rc = kiv::run_modal_loop();
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(kiv::modal_loop_running);
    EXPECT_TRUE(box.delivered);
    EXPECT_FALSE(box.open);
    // The event after the close is still waiting for the outer loop, not swallowed.
    ASSERT_EQ(backend.loop_script.size(), 1u);
    // Run by hand, in place of the outer loop that would take it next.
    backend.loop_script.front()();
    EXPECT_EQ(box.after_close, 1);
    ok.teardown();
}

TEST_F(WindowProcedure, FakeEditOverlayOffersKeysToTheToolkitFirst) {
    auto edit = backend.create_edit(v, kiv::rect{10, 10, 100, 20}, "ab", kiv::native_edit_style{});
    // The backend keeps only a plain pointer to the edit, which belongs to the test, so last_edit
    // must not be used after the reset below.
    ASSERT_EQ(backend.last_edit, edit.get());
    std::vector<int> seen;
    // Returning true keeps the key from the field. All three keys are offered, but 13 is held
    // back, so "ab" grows to "abcd" without a line break.
    edit->on_key = [&](int code) {
        seen.push_back(code);
        return code == 13;  // Enter belongs to the toolkit
    };
    // Creating the overlay does not count as editing; showing it does.
    EXPECT_FALSE(kiv::edit_in_progress());
    edit->show(true);
    EXPECT_TRUE(kiv::edit_in_progress());
    backend.last_edit->type("c\rd");
    EXPECT_EQ(edit->text(), "abcd");
    EXPECT_EQ(seen, (std::vector<int>{'c', 13, 'd'}));
    // Destroying a shown overlay ends the edit by itself, with no need to hide it first.
    edit.reset();
    EXPECT_FALSE(kiv::edit_in_progress());
}

}  // namespace
