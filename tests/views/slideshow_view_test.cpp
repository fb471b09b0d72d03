// The slideshow over real photos: which photos and in what order, wrap-around, one photo, no
// photos, previous and next, at most two slides with pictures, the green placeholder, the hold
// ended by the clock, a resize and removals from the stack restarting the show.
#include "thumbnails_fixture.h"
#include "views/slideshow_view.h"

#include <fstream>

using namespace views_test;

namespace {

class slideshow_test : public thumbnails_test {
protected:
    void TearDown() override {
        show.teardown();
        decode_count::stop();
        thumbnails_test::TearDown();
    }
    void make_show(int w = 800, int h = 600) {
        backend.resize(v, w, h);
        show.create(v.root_layer(), 0, 0, w, h, "slideshow", false, prefix);
        show.set_stack(stack);
        show.start();
        // The application adds the bar as the last child once the show runs.
        show.add_child(&show.player_bar);
    }
    // The photos' sizes are read off this thread: until they come the slides shown take the box
    // of an unknown size, and the show sizes them again then.
    void wait_for_sizes() {
        EXPECT_TRUE(pump_until([&] {
            for (kiv::slideshow_item* s : show.slides)
                if (s->sized && s->photo->width == 0 && s->photo->height == 0) return false;
            return true;
        })) << "the sizes never came";
    }
    // The pictures are decoded on a worker: until they come a slide shows its fill.
    void wait_for_pictures() {
        EXPECT_TRUE(pump_until([&] {
            for (kiv::slideshow_item* s : show.slides)
                if (s->request) return false;
            return true;
        })) << "the pictures never came";
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto* p : show.photo_list) out.push_back(p->name);
        return out;
    }
    std::string current() { return show.current_slide ? show.current_slide->photo->name : "none"; }
    // Ticks until the hold ends (1.5 s: 23 ticks at most).
    void end_hold() {
        for (int i = 0; i < 30 && show.holding(); ++i) backend.tick();
    }
    kiv::slideshow_view show;
};

TEST_F(slideshow_test, selected_photos_in_stack_order_and_wrap_around) {
    add_photos(10, 80, 60);
    for (int i : {7, 2, 5}) stack->photos[std::size_t(i)]->selected = true;
    make_show();
    EXPECT_EQ(names(), (std::vector<std::string>{"p2.jpg", "p5.jpg", "p7.jpg"}));
    EXPECT_TRUE(show.playing.value);
    // During the first hold the first photo is on screen.
    EXPECT_TRUE(show.holding());
    EXPECT_EQ(show.slides[0]->opacity.value, 100.0f);
    EXPECT_EQ(show.slides[1]->opacity.value, 0.0f);
    wait_for_sizes();
    wait_for_pictures();
    EXPECT_EQ(text(show.slides[0]->frame), text(rect{50, 37, 700, 525}));
    show.redraw();
    show.present();
    EXPECT_NEAR(backend.screen_pixel(v, 400, 300).g, 90, 6);
    EXPECT_EQ(backend.screen_pixel(v, 10, 300).r, 0);
    end_hold();
    EXPECT_EQ(current(), "p5.jpg");
    EXPECT_EQ(show.slides[0]->opacity.value, 0.0f);
    EXPECT_EQ(show.slides[1]->opacity.value, 100.0f);
    // 1.5 s on the timer, then 1.5 s of hold: about 3 s a photo.
    std::vector<std::string> seen;
    for (int i = 0; i < 15 * 10; ++i) {
        backend.tick();
        if (seen.empty() || seen.back() != current()) seen.push_back(current());
        EXPECT_LE(show.slides_with_pictures(), 2);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"p5.jpg", "p7.jpg", "p2.jpg", "p5.jpg"}));
    // The bar stays on top.
    EXPECT_EQ(show.children().back(), &show.player_bar);

    // Previous and next switch at once.
    show.on_pause();
    end_hold();
    show.go_to_slide(0, false);
    show.on_previous();
    EXPECT_EQ(current(), "p2.jpg");
    show.go_to_slide(2, false);
    show.on_next();
    EXPECT_EQ(current(), "p2.jpg");
    EXPECT_FALSE(show.go_to_slide(3, false));
}

TEST_F(slideshow_test, whole_stack_one_photo_and_no_photos) {
    make_show();
    EXPECT_TRUE(show.slides.empty());
    EXPECT_FALSE(show.playing.value);
    EXPECT_EQ(show.current_slide, nullptr);
    show.teardown();

    add_photos(1, 80, 60);
    make_show();
    EXPECT_TRUE(show.playing.value);
    for (int i = 0; i < 100; ++i) backend.tick();
    EXPECT_EQ(current(), "p0.jpg");
    EXPECT_EQ(show.slides[0]->opacity.value, 100.0f);
    show.teardown();

    add_photos(3, 80, 60);
    for (auto* p : stack->photos) p->selected = false;
    make_show();
    EXPECT_EQ(names().size(), 4u);
}

// The photos' sizes are read on a worker, never on this thread: the slides shown meanwhile take
// the box of an unknown size, and their own shape once the sizes come, under the player bar.
TEST_F(slideshow_test, sizes_are_read_off_this_thread_and_the_slides_sized_again) {
    add_photos(2, 60, 80);
    const std::uint64_t waits = kiv::photo_size_waits();
    make_show();
    EXPECT_GT(kiv::photo_size_waits(), waits);
    for (stack_item_desc* p : stack->photos) EXPECT_EQ(p->width, 0) << p->name << ": read on this thread";
    EXPECT_EQ(text(show.slides[0]->frame), text(rect{50, 10, 700, 580}));
    wait_for_sizes();
    for (kiv::slideshow_item* s : show.slides) EXPECT_EQ(text(s->frame), text(rect{182, 10, 435, 580}));
    EXPECT_EQ(show.children().back(), &show.player_bar);
}

// The pictures are decoded on a worker, never on this thread: a slide shows its fill until its
// picture comes; a restart with pictures on the way drops the answers.
TEST_F(slideshow_test, pictures_are_decoded_off_this_thread_and_shown_when_they_come) {
    add_photos(2, 80, 60);
    decode_count::start();
    make_show();
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    ASSERT_NE(show.slides[0]->request, nullptr);
    show.redraw();
    show.present();
    EXPECT_NEAR(backend.screen_pixel(v, 400, 300).g, 100, 3) << "the fill meanwhile";
    wait_for_pictures();
    EXPECT_GE(decode_count::all, 1);
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    show.redraw();
    show.present();
    EXPECT_NEAR(backend.screen_pixel(v, 400, 300).g, 90, 6);
    EXPECT_EQ(show.children().back(), &show.player_bar);

    show.start();
    ASSERT_NE(show.slides[0]->request, nullptr);
    show.start();
    wait_for_pictures();
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    EXPECT_NE(show.slides[0]->skin_kind, 0) << "the first slide has no picture";
}

TEST_F(slideshow_test, undecodable_photo_shows_green) {
    const std::string broken = dir.path("broken.jpg");
    std::ofstream(broken) << "not a picture";
    stack->add_photos(stack_test::file_options({broken}), true);
    add_photos(1, 80, 60);
    make_show();
    // Unknown size: the fitted box.
    EXPECT_EQ(text(show.slides[0]->frame), text(rect{50, 10, 700, 580}));
    show.redraw();
    show.present();
    const colour c = backend.screen_pixel(v, 400, 300);
    EXPECT_NEAR(c.r, 50, 3);
    EXPECT_NEAR(c.g, 100, 3);
    EXPECT_NEAR(c.b, 50, 3);
}

TEST_F(slideshow_test, resize_and_removals_restart_the_show) {
    add_photos(4, 80, 60);
    make_show();
    end_hold();
    EXPECT_EQ(current(), "p1.jpg");
    int closes = 0;
    struct counter_t {
        int* n;
        void hit() { ++*n; }
    } closer{&closes};
    show.player_bar.close.add(kiv::funct<counter_t>(&closer, &counter_t::hit));

    backend.resize(v, 600, 400);
    show.set_frame(rect{0, 0, 600, 400}, true, true);
    EXPECT_EQ(show.current_slide_index.value, 1);
    EXPECT_TRUE(show.holding());
    EXPECT_EQ(show.player_bar.parent, &show);
    EXPECT_EQ(show.children().back(), &show.player_bar);
    EXPECT_EQ(int(show.slides.size()), 4);

    // A close during the hold is answered without waiting for it.
    show.player_bar.close_pressed();
    EXPECT_EQ(closes, 1);

    // Photos leave the stack during a hold and while showing.
    stack->photos[1]->rating = kiv::rating_reject;
    stack->move_rejected_to_reject_stack(false);
    EXPECT_EQ(int(show.slides.size()), 3);
    // From the first photo again: it shows during the hold that leads to the next.
    EXPECT_TRUE(show.holding());
    EXPECT_EQ(show.slides[0]->photo->name, "p0.jpg");
    EXPECT_EQ(show.slides[0]->opacity.value, 100.0f);
    end_hold();
    EXPECT_EQ(current(), "p2.jpg");
    for (int i = 0; i < 10; ++i) backend.tick();
    stack->photos[2]->rating = kiv::rating_reject;
    stack->move_rejected_to_reject_stack(false);
    EXPECT_EQ(int(show.slides.size()), 2);
    for (int i = 0; i < 60; ++i) backend.tick();
    EXPECT_EQ(show.children().back(), &show.player_bar);
}

}  // namespace
