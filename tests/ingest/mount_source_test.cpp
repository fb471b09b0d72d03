// The mount source as the card and places views see it: the fake's mounts, `list_drives` reading
// the installed source, memory cards found by their DCIM folder, and eject outcomes arriving
// later on the main loop.
#include "platform/mount_source.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "framework/file_system.h"
#include "tests/catalog/stack_fixture.h"

namespace {

using stack_test::photo_folder;

// Turns the default main context until `done` holds. Each turn may block until a source is ready,
// so the cap counts loop turns, not time, and the caller needs something pending that will wake
// the loop. A failed assertion here returns from this helper only; the calling test goes on.
void run_until(const std::function<bool()>& done) {
    for (int spins = 0; !done() && spins < 100000; ++spins) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(done());
}

TEST(MountSource, mounts_come_and_go_and_list_drives_follows) {
    photo_folder a, b;
    kiv::fake_mount_source fake;
    std::vector<std::string> seen;
    // Both callbacks write to one list, so the signs record arrivals and removals in the order
    // they were reported.
    const int id = fake.add_listener([&](const kiv::mount_info& m) { seen.push_back("+" + m.name); },
                                     [&](const kiv::mount_info& m) { seen.push_back("-" + m.name); });
    kiv::set_mount_source(&fake);
    EXPECT_EQ(kiv::current_mount_source(), &fake);
    fake.add({a.root, "EOS_DIGITAL", true, true});
    fake.add({b.root, "CARD2", false, true});
    kiv::string_list drives;
    kiv::list_drives(drives);
    // The root comes first, then the mounts in the order they were added.
    EXPECT_EQ(drives, (kiv::string_list{"/", a.root, b.root}));
    fake.remove(a.root);
    // A root that was never added must reach no listener: `seen` below holds a single "-" entry.
    fake.remove("/nowhere");
    drives.clear();
    kiv::list_drives(drives);
    EXPECT_EQ(drives, (kiv::string_list{"/", b.root}));
    EXPECT_EQ(seen, (std::vector<std::string>{"+EOS_DIGITAL", "+CARD2", "-EOS_DIGITAL"}));
    // With the listener gone, removing the second mount leaves `seen` at three entries.
    fake.remove_listener(id);
    fake.remove(b.root);
    EXPECT_EQ(seen.size(), 3u);
    // The installed source is a plain pointer to a local, so it is taken out before `fake` is
    // destroyed. What is mounted on the machine varies, hence only the first drive is checked
    // afterwards.
    kiv::set_mount_source(nullptr);
    drives.clear();
    kiv::list_drives(drives);
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front(), "/");
}

TEST(MountSource, a_card_is_a_mount_with_a_dcim_folder_in_any_case) {
    photo_folder upper, lower, plain, file_only;
    upper.folder("DCIM/100CANON");
    lower.folder("dcim");
    plain.folder("Music");
    file_only.file("DCIM", "not a folder");
    EXPECT_EQ(kiv::card_folder_of({upper.root, "A", true, true}), upper.root + "/DCIM");
    // The path comes back with the folder's spelling on disk, not a fixed "DCIM".
    EXPECT_EQ(kiv::card_folder_of({lower.root, "B", true, true}), lower.root + "/dcim");
    EXPECT_EQ(kiv::card_folder_of({plain.root, "C", true, true}), "");
    EXPECT_EQ(kiv::card_folder_of({file_only.root, "D", true, true}), "");
    EXPECT_EQ(kiv::card_folder_of({"/no/such/mount", "E", true, true}), "");
}

TEST(MountSource, eject_outcomes_arrive_later_and_only_safe_ones_remove_the_mount) {
    struct row {
        kiv::eject_outcome outcome;
        const char* why;
        // Serves two checks: whether the mount has left the fake's list, and what `safe_to_remove`
        // says of the outcome.
        bool gone;
    };
    const row rows[] = {
        {kiv::eject_outcome::ejected, "", true},
        {kiv::eject_outcome::unmounted, "", true},
        {kiv::eject_outcome::busy, "Shotwell is using the volume", false},
        {kiv::eject_outcome::failed, "Device error", false},
    };
    for (const row& r : rows) {
        photo_folder card;
        kiv::fake_mount_source fake;
        fake.delay_ms = 1;
        fake.add({card.root, "EOS_DIGITAL", true, true});
        fake.script_eject(r.outcome, r.why);
        bool answered = false;
        kiv::eject_outcome got{};
        std::string why;
        fake.eject(card.root, [&](kiv::eject_outcome o, const std::string& w) {
            answered = true;
            got = o;
            why = w;
        });
        EXPECT_FALSE(answered);  // never inside the call
        run_until([&] { return answered; });
        EXPECT_EQ(got, r.outcome);
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(fake.mounts().empty(), r.gone);
        EXPECT_EQ(kiv::safe_to_remove(got), r.gone);
    }
    // An unknown root fails; a fake that goes first never calls back.
    kiv::fake_mount_source fake;
    // This fake has no mounts, yet its refusal is also awaited through the main loop.
    bool answered = false;
    kiv::eject_outcome got{};
    fake.eject("/no/card", [&](kiv::eject_outcome o, const std::string&) {
        answered = true;
        got = o;
    });
    run_until([&] { return answered; });
    EXPECT_EQ(got, kiv::eject_outcome::failed);
    {
        kiv::fake_mount_source gone;
        gone.eject("/no/card", [](kiv::eject_outcome, const std::string&) { ADD_FAILURE(); });
    }
    // These turns don't block, since nothing may be pending; a callback left behind by the
    // destroyed fake and already due would run here and fail the test.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
