// Copy To and a drop's copy of photos while another process is in the middle of writing one of
// them: the free photo's copy lands at once; the held one is copied whole once the other process
// lets go, or, held past the wait's limit, is refused and told with the photo and the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "framework/swap_record.h"
#include "framework/write_queue.h"
#include "held_photos.h"
#include "photo_fixture.h"

namespace {

using namespace photo_test;

class held_copies : public app_with_photos {
protected:
    struct route {
        const char* name;
        // Asks for the copy of the album's selected photos into `to`, without waiting for it.
        std::function<void(held_copies&, kiv::stack_desc& album, const std::string& to)> ask;
    };
    static std::vector<route> routes() {
        return {
            {"Copy To",
             [](held_copies& t, kiv::stack_desc&, const std::string& to) {
                 t.app->ask_folder = [to] { return to; };
                 t.app->copy_selection_to();
             }},
            {"drop",
             [](held_copies& t, kiv::stack_desc& album, const std::string& to) {
                 kiv::stack_desc* folder = t.app->catalog.create_stack(kiv::kind_folder, "to", to, false, "");
                 ASSERT_NE(folder, nullptr);
                 // Not plain (Ctrl held): a copy.
                 ASSERT_TRUE(t.app->left_wnd.drop_selection(&album, folder, false));
             }},
        };
    }
};

// a_held, first of the two, is being rewritten by another process, half of its new bytes written
// so far; b_free is not. Let go once a_held is whole: b_free's copy lands while the hold lasts,
// a_held's copy is the whole file and nothing is told. Held past the wait's limit (made short
// here): b_free is copied, a_held is not, and the box names a_held with the reason.
TEST_F(held_copies, a_copy_of_a_held_photo_waits_for_the_whole_file_or_is_refused_at_the_limit) {
    auto& a = start();
    for (const route& r : routes())
        for (const bool let_go : {true, false}) {
            const std::string row = std::string(r.name) + (let_go ? "_let_go" : "_held");
            SCOPED_TRACE(row);
            const std::string held = photo(row + "/from/a_held.jpg");
            const std::string free_one = photo(row + "/from/b_free.jpg");
            const std::string to = folder(row + "/to");
            const std::string whole = read_text(held) + std::string(4096, 'w');
            kiv::stack_desc& s = album({held, free_one}, {0, 1}, row);
            if (!let_go) kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
            const std::unique_ptr<void, void (*)(void*)> limit_back(
                &a, [](void*) { kiv::set_swap_wait_limit(std::chrono::milliseconds(0)); });
            app_test::held_photos other({held});
            ASSERT_TRUE(other.holding());
            write_text(held, whole.substr(0, whole.size() / 2));
            const std::size_t boxed = boxes.size();
            answer_next_box();
            r.ask(*this, s, to);
            if (HasFatalFailure()) return;

            EXPECT_TRUE(pump_until([&] { return read_text(to + "/b_free.jpg") == read_text(free_one); }))
                << "the free photo was not copied while the other was held";
            if (let_go) {
                ASSERT_TRUE(other.holding());
                EXPECT_TRUE(a.writes.busy()) << "the copy did not wait for the held photo";
                EXPECT_FALSE(fs::exists(to + "/a_held.jpg"))
                    << "copied while held: " << read_text(to + "/a_held.jpg").size() << " of " << whole.size() << " bytes";
                write_text(held, whole);
                other.let_go();
            }
            EXPECT_TRUE(a.writes.settle(std::chrono::seconds(120))) << "the copy never ended";
            EXPECT_TRUE(pump_until([&] { return !a.writes.busy(); }));
            if (let_go) {
                const std::string copied = read_text(to + "/a_held.jpg");
                EXPECT_TRUE(copied == whole) << "the copy is not the whole file: " << copied.size() << " of "
                                             << whole.size() << " bytes";
                EXPECT_EQ(boxes.size(), boxed) << boxes.back();
            } else {
                EXPECT_EQ(boxes.size(), boxed + 1) << "the refusal was not told";
                if (boxes.size() > boxed) {
                    EXPECT_NE(boxes.back().find("a_held.jpg"), std::string::npos) << boxes.back();
                    EXPECT_EQ(boxes.back().find("b_free.jpg"), std::string::npos) << boxes.back();
                    EXPECT_NE(boxes.back().find("is being written by another process"), std::string::npos)
                        << boxes.back();
                }
                EXPECT_FALSE(fs::exists(to + "/a_held.jpg"));
            }
            backend.loop_script.clear();
        }
}

}  // namespace
