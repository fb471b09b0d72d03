// The base of the dialog tests that run requests to their end: a headless window, the generated
// skin, the GLib hand-off that brings requests back to this thread, scripted folder dialogs, and
// message boxes answered from the nested loop.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "framework/thread_request.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/framework/threads/gate.h"
#include "tests/ui/ui_fixture.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"

namespace ingest_test {

class dialog_test : public ui_test::ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        ui_test::open_viewport(v, 1024, 718);
        kiv::toolkit_skin_folder() = TAMOR_SKIN_DIR;
        g_main_context_acquire(g_main_context_default());
        hand_off = std::make_unique<kiv::glib_hand_off>();
        kiv::set_file_dialog_backend(&folders);
    }
    // A derived fixture tears its dialogs down first, then calls this.
    void TearDown() override {
        kiv::set_file_dialog_backend(nullptr);
        hand_off.reset();
        kiv::set_hand_off(nullptr);
        g_main_context_release(g_main_context_default());
        kiv::toolkit_skin_folder().clear();
        v.close();
        ui_test_base::TearDown();
    }
    static void wait_for_workers() { EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20))); }
    // The next box: its title and text are kept and the button (1 the first, 2 the second) pressed.
    void answer_next_box(std::string& title, std::string& text, int press = 1) {
        backend.loop_script.push_back([this, &title, &text, press] {
            kiv::message_view* box = kiv::shown_message_view();
            ASSERT_NE(box, nullptr);
            title = box->title;
            text = box->text;
            const kiv::rect r = (press == 2 ? box->button2 : box->button1).window_rect();
            backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
        });
    }
    // The same when only the text matters.
    void answer_next_message(std::string& text) { answer_next_box(unread_title_, text); }
    void deliver_until(const std::function<bool()>& done) {
        gate never;  // only bounds a broken build
        for (int spins = 0; !done() && spins < 200000; ++spins)
            if (!g_main_context_iteration(nullptr, FALSE)) never.wait(1, std::chrono::milliseconds(1));
        ASSERT_TRUE(done());
    }

    kiv::viewport v;
    kiv::thread_request_manger manager;
    std::unique_ptr<kiv::glib_hand_off> hand_off;
    kiv::scripted_file_dialogs folders;

private:
    std::string unread_title_;
};

}  // namespace ingest_test
