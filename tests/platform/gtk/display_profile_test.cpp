/*
 * Publishes bytes as properties of the X root window and checks that the profile reader returns
 * them for the matching monitor. The empty read has to come before the writes, and monitor 2 stays
 * without a property throughout.
 */
#include "platform/gtk/display_profile.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/platform/gtk/private_display.h"

namespace {

// On an X server of the test's own, so that the profile it publishes reaches no other window test.
TEST(display_profile, reads_the_root_window_property) {
    if (!gtk_test::start_gtk()) GTEST_SKIP() << "no X server";

    EXPECT_TRUE(kiv::read_display_icc_profile().empty()) << "no profile published";

    GdkWindow* root = gdk_get_default_root_window();
    // The zero bytes, at both ends, would cut the data short if it were read as a C string.
    const guchar profile[] = {0, 0, 2, 0x30, 'l', 'c', 'm', 's', 0xFF, 0};
    gdk_property_change(root, gdk_atom_intern("_ICC_PROFILE", FALSE), gdk_atom_intern("CARDINAL", FALSE), 8,
                        GDK_PROP_MODE_REPLACE, profile, sizeof profile);
    // Only four of the ten bytes, so the size alone tells the two properties apart.
    gdk_property_change(root, gdk_atom_intern("_ICC_PROFILE_1", FALSE), gdk_atom_intern("CARDINAL", FALSE), 8,
                        GDK_PROP_MODE_REPLACE, profile, 4);
    gdk_display_sync(gdk_display_get_default());

    EXPECT_EQ(kiv::read_display_icc_profile(), std::vector<std::uint8_t>(profile, profile + sizeof profile));
    EXPECT_EQ(kiv::read_display_icc_profile(1).size(), 4u) << "monitor 1 reads its own property";
    EXPECT_TRUE(kiv::read_display_icc_profile(2).empty());
}

}  // namespace
