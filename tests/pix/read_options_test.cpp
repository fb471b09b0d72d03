/*
 * Checks a request's defaults and that its destroyed event reaches a handler once, whether it is
 * fired by hand or by the destructor. The watcher counts calls and records what the request says
 * of itself during the event.
 */
#include "pix/read_options.h"

#include <gtest/gtest.h>

namespace {

struct watcher {
    void on_destroyed() {
        ++calls;
        destroying = request->being_destroyed();
    }
    kiv::read_options* request = nullptr;
    int calls = 0;
    bool destroying = false;
};

TEST(read_options, defaults_and_both_endings) {
    auto* r = kiv::read_options::create();
    EXPECT_TRUE(r->auto_delete);
    EXPECT_FALSE(r->synchronous.value);
    EXPECT_TRUE(r->read_rating_and_label.value);
    EXPECT_EQ(r->requested_size, 512);
    EXPECT_EQ(r->pixel_format, 5);
    EXPECT_TRUE(r->bitmap.empty());

    // Abandoned: the event fires once, then has no handlers left.
    watcher w;
    // Must be set before the event fires, because the handler dereferences it.
    w.request = r;
    r->destroyed.add(kiv::funct<watcher>(&w, &watcher::on_destroyed));
    r->notify_destroyed();
    EXPECT_EQ(w.calls, 1);
    EXPECT_FALSE(w.destroying);
    r->notify_destroyed();
    EXPECT_EQ(w.calls, 1);
    delete r;
    EXPECT_EQ(w.calls, 1);

    // Destroyed by its owner: the destructor fires the event.
    watcher v;
    {
        // Declared after the watcher and in an inner scope, so its destructor runs while the
        // watcher still exists.
        kiv::read_options inside;
        v.request = &inside;
        inside.destroyed.add(kiv::funct<watcher>(&v, &watcher::on_destroyed));
    }
    EXPECT_EQ(v.calls, 1);
    EXPECT_TRUE(v.destroying);
}

}  // namespace
