// The histogram panel with the picture loader's worker and a hand-off to the test's thread: the
// preview read off the interface thread, and a photo left before its preview came never
// computed.
#include "views/histogram_view.h"

#include "thumbnails_fixture.h"

namespace views_test {
namespace {

class histogram_preview_test : public thumbnails_test {
protected:
    void TearDown() override {
        panel.teardown();
        thumbnails_test::TearDown();
    }
    // The mean level of a channel's counts, -1 with no count.
    int mean(int channel) const {
        const pix::channel_histogram& h = panel.histograms.channels[channel];
        std::uint64_t n = 0, sum = 0;
        for (int i = 0; i < 256; ++i) n += h.bins[i], sum += std::uint64_t(i) * h.bins[i];
        return n ? int(sum / n) : -1;
    }
    meta::tag_list tags;
    kiv::histogram_view panel;
};

TEST_F(histogram_preview_test, a_photo_left_before_its_preview_came_is_never_computed) {
    const std::string red = dir.path("red.jpg"), blue = dir.path("blue.jpg");
    solid_jpeg(red, 600, 400, colour{230, 20, 20, 255});
    solid_jpeg(blue, 600, 400, colour{20, 20, 230, 255});
    stack->add_photos(stack_test::file_options({red, blue}), true);
    panel.create(v.root_layer(), 2, 2, 300, 140, "histogram", false, prefix);
    auto red_shown = [&] { return mean(pix::hist_red) > 150; };

    // The red photo, then the blue one before anything came back: the red one is never computed,
    // neither while it is shown nor after it was left.
    panel.show_photo(&cat, stack, stack->photos[0], &tags);
    bool red_seen = red_shown();
    EXPECT_TRUE(panel.preview_pending());
    panel.show_photo(&cat, stack, stack->photos[1], &tags);
    ASSERT_TRUE(pump_until([&] {
        red_seen = red_seen || red_shown();
        return !panel.preview_pending();
    }));
    drain();
    red_seen = red_seen || red_shown();
    EXPECT_FALSE(red_seen) << "the photo left first was computed";
    EXPECT_GT(mean(pix::hist_blue), 150);
    EXPECT_LT(mean(pix::hist_red), 100);
    // Its bars are drawn: the blue layer has a picture of the panel's width less the icons'.
    EXPECT_TRUE(panel.blue_layer.pixels);
    EXPECT_EQ(panel.blue_layer.frame.width, panel.middle.frame.width);
}

// The preview of the next photo read while the tags are: the shown photo keeps its bars until the
// next one is shown, which then shows its own at once.
TEST_F(histogram_preview_test, a_preview_read_ahead_waits_for_its_photo) {
    const std::string red = dir.path("red.jpg"), blue = dir.path("blue.jpg");
    solid_jpeg(red, 600, 400, colour{230, 20, 20, 255});
    solid_jpeg(blue, 600, 400, colour{20, 20, 230, 255});
    stack->add_photos(stack_test::file_options({red, blue}), true);
    panel.create(v.root_layer(), 2, 2, 300, 140, "histogram", false, prefix);
    panel.show_photo(&cat, stack, stack->photos[0], &tags);
    ASSERT_TRUE(pump_until([&] { return !panel.preview_pending(); }));
    EXPECT_GT(mean(pix::hist_red), 150);

    panel.read_preview_of(stack->photos[1]->file);
    EXPECT_TRUE(panel.preview_pending());
    ASSERT_TRUE(pump_until([&] { return !panel.preview_pending(); }));
    EXPECT_GT(mean(pix::hist_red), 150) << "the shown photo's bars changed before the next photo was shown";
    // A layout's refresh of the shown photo keeps the preview read ahead.
    panel.refresh();
    EXPECT_FALSE(panel.preview_pending());
    panel.show_photo(&cat, stack, stack->photos[1], &tags);
    EXPECT_FALSE(panel.preview_pending());
    EXPECT_GT(mean(pix::hist_blue), 150);
    EXPECT_LT(mean(pix::hist_red), 100);
}

}  // namespace
}  // namespace views_test
