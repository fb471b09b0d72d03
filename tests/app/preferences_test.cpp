/*
 * Checks how the preferences are written to and read back from an XML file, and what a save leaves
 * on disk when it is cut short. The tests share one fixture, which gives each a folder of its own
 * and a path inside it. Most of them fill a value struct, save it or write the XML by hand, load
 * it and compare fields, so a load's starting values matter: what the file does not set stays as
 * it was. The two crash-safety tests swap in their own file steps through a process-wide hook and
 * repeat a save, moving the fault one step later each round until a save finishes untouched.
 */
#include "app/preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/replace_file.h"
#include "tests/app/app_fixture.h"
#include "tests/framework/child_process.h"

namespace {

namespace fs = std::filesystem;
using kivapp::preference_values;
using tamor_test::read_file;
using tamor_test::temp_dir;
using tamor_test::write_file;

// Every value away from its default, with texts that need escaping and UTF-8.
preference_values changed_values() {
    preference_values v;
    v.top = {70, false};
    v.bottom = {180, false};
    v.left = {250, false};
    v.right = {333, false};
    v.main_width = 1600;
    v.main_height = 900;
    v.grid_thumbnail_size = 240;
    v.grid_cache_thumbnail_max = 500;
    v.filmstrip_cache_thumbnail_max = 600;
    v.compare_show_photo_name = true;
    v.flow_animate_scroll_to = true;
    v.flow_animate_reject = true;
    // The first folder needs all of the escapes for <, >, & and the double quote, and the second
    // holds two-byte UTF-8 letters. The layout check looks for the escaped form of the first one.
    v.ingest = {false, true, true, false, true, "/photos/<in> & \"out\"", "/backup/\xC3\xA9t\xC3\xA9"};
    v.card = {false, false, false, false, true, "/card/dest", "/card/backup"};
    // 320 by 240 comes back unchanged only for a loupe that is not round: the reader gives a round
    // one its width as height. Values here must also lie inside the reader's ranges, or the round
    // trip would compare a clamped number with the saved one.
    v.loupe = {false, true, false, false, true, true, true, true, 2.5, -40, 30, 320, 240};
    v.secondary_loupe = {true, false, true, true, false, true, false, true, 0.25, 10, 20, 300, 300};
    v.check_for_update = false;
    v.write_meta_to_sidecar = false;
    v.on_double_click_thumbnail_launch_app = true;
    v.catalog_default_file = "/home/u/cat's.cat";
    v.iptc_default_file = "/home/u/iptc.xml";
    v.color_label_default_file = "/home/u/labels.xml";
    v.renaming_rules_default_file = "/home/u/rules.xml";
    v.db_default_file = "/home/u/search.idx";
    // 0.75, like the zoom factors 2.5 and 0.25, is exact in binary, so it can be compared with ==
    // after a trip through text.
    v.cache_if_opening_time_greater_than = 0.75;
    v.image_processor_number = 6;
    v.image_cms_read_transform = true;
    v.auto_index_to_database = false;
    v.loupe_megapixel_limit = 12000000;
    v.loupe_resolution_limit = 2048;
    v.update_server = "https://updates.example.org/tamor";
    v.web_site = "https://example.org";
    v.web_map_url = "https://maps.example.org/maps";
    v.editors = {"org.gimp.GIMP.desktop", "/usr/bin/my editor"};
    v.recent_catalogs = {"/a.cat", "/b \xE2\x82\xAC.cat", "/c.cat"};
    return v;
}

// The system's file steps, with the Nth call of any step failing with EIO, or killing the
// process the way a crash would.
class faulty_steps : public kiv::file_steps {
public:
    enum action_type { fail, die };
    faulty_steps(int at, action_type action) : at_(at), action_(action) {}

    int create_exclusive(const std::string& path, mode_t mode) override {
        // The step is counted before the real call is made, so a failed or killed step has done
        // nothing on disk. Only the call numbered at_ fails; later ones go through again, which
        // lets the code under test clean up.
        return step() ? file_steps::create_exclusive(path, mode) : -1;
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        return step() ? file_steps::write(fd, data, length) : -1;
    }
    int flush(int fd) override { return step() ? file_steps::flush(fd) : -1; }
    int set_mode(int fd, mode_t mode) override { return step() ? file_steps::set_mode(fd, mode) : -1; }
    int close(int fd) override {
        // A failing close still closes the descriptor, so that the repeated rounds do not run out
        // of them. The real close may change errno, so EIO is set again after it.
        if (step()) return file_steps::close(fd);
        file_steps::close(fd);
        errno = EIO;
        return -1;
    }
    int link(const std::string& a, const std::string& b) override {
        return step() ? file_steps::link(a, b) : -1;
    }
    int rename(const std::string& from, const std::string& to) override {
        return step() ? file_steps::rename(from, to) : -1;
    }
    // Not counted and not made to fail: the clean-up after a fault has to work, since the test
    // then expects no temporary file in the folder.
    int remove(const std::string& path) override { return file_steps::remove(path); }
    int flush_folder(const std::string& folder) override {
        return step() ? file_steps::flush_folder(folder) : -1;
    }

    // False after a save means that it took fewer than at_ steps and ran without any fault, which
    // is how the loops know they have tried every step.
    bool reached() const { return count_ >= at_; }

private:
    bool step() {
        if (++count_ != at_) return true;
        // SIGKILL cannot be caught, so no destructor, buffer flush or clean-up runs after this
        // point.
        if (action_ == die) ::kill(::getpid(), SIGKILL);
        errno = EIO;
        return false;
    }
    int count_ = 0;
    int at_;
    action_type action_;
};

// Gives each test a fresh folder and the preferences path in it. The member dir has to stay
// declared before path, whose initializer uses it.
struct Preferences : ::testing::Test {
    temp_dir dir;
    std::string path = dir.file("config/TAMOR/TAMOR_preferences.xml");

    // Replaces the file with the given text and loads it over default values, so a field the text
    // does not mention shows its default. The load's outcome is dropped; tests that need it call
    // the loader themselves.
    preference_values load_text(const std::string& text) {
        write_file(path, text);
        preference_values v;
        kivapp::load_preferences(path, v);
        return v;
    }
    void SetUp() override { fs::create_directories(fs::path(path).parent_path()); }
    // Puts the system's own steps back even when a test ends early; otherwise the hook could keep
    // pointing at a local object that is gone.
    void TearDown() override { kiv::set_file_steps(nullptr); }
};

// SetUp makes the folder but not the file, so the load meets a missing file. It must say so once
// on standard output and leave the values it was given alone.
TEST_F(Preferences, FirstStartKeepsDefaultsAndWarns) {
    kivapp::app_folders folders{dir.file("config"), dir.file("data")};
    preference_values v = kivapp::default_preferences(folders);
    EXPECT_EQ(v.catalog_default_file, dir.file("data/TAMOR_default_catalog.cat"));
    EXPECT_EQ(v.db_default_file, dir.file("data/TAMOR_search.idx"));
    ASSERT_LE(v.editors.size(), 1u);  // the desktop's JPEG application, when it names one
    // No colon means a plain path or desktop entry name, not a URI.
    for (const std::string& e : v.editors) EXPECT_EQ(e.find(':'), std::string::npos) << e;

    // Copied before the load, because the comparison has to cover every field and not just those
    // checked by number below.
    const preference_values before = v;
    kivapp::preferences_load outcome{};
    std::string out = app_test::stdout_of([&] { outcome = kivapp::load_preferences(path, v); });
    EXPECT_EQ(outcome, kivapp::preferences_load::missing);
    EXPECT_EQ(out, "WARNING: File '" + path + "' not found.\n");
    EXPECT_EQ(v, before);
    EXPECT_EQ(v.top.size, 58);
    EXPECT_EQ(v.bottom.size, 200);
    EXPECT_EQ(v.left.size, 200);
    EXPECT_EQ(v.right.size, 300);
    EXPECT_EQ(v.main_width, 1024);
    EXPECT_EQ(v.main_height, 718);
    EXPECT_DOUBLE_EQ(v.cache_if_opening_time_greater_than, 1.2);
    EXPECT_EQ(v.image_processor_number, 2);
    EXPECT_FALSE(v.secondary_loupe.visible);
    EXPECT_TRUE(v.card.make_second_copy);
}

TEST_F(Preferences, EveryElementAndAttributeRoundTrips) {
    const preference_values saved = changed_values();
    std::string error;
    ASSERT_TRUE(kivapp::save_preferences(path, saved, error)) << error;
    preference_values loaded;
    EXPECT_EQ(kivapp::load_preferences(path, loaded), kivapp::preferences_load::loaded);
    EXPECT_EQ(loaded, saved);

    // The layout other readers of the file know.
    const std::string text = read_file(path);
    // rfind with position 0 can only match at the very start, so nothing may come before the XML
    // declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    std::size_t at = 0;
    for (const char* piece :
         {"<app version=\"1000000\">", "<windows>", "<window_top height=\"70\" visible=\"0\"/>",
          "<window_bottom", "<window_left width=\"250\"", "<window_right", "<main_window",
          "<grid_view thumbnail_size=\"240\" cache_thumbnail_max=\"500\"/>", "<filmstrip_view",
          "<compare_view animation=\"1\" show_photo_name=\"1\"/>", "<flow_view",
          "<ingest_view create_subfolder=\"0\"", "folder=\"/photos/&lt;in&gt; &amp; &quot;out&quot;\"",
          "<download_card_view", "<loupe_view", "zoom_factor=\"2.5\" x=\"-40\"",
          "<secondary_loupe_view", "</windows>", "<preferences check_for_update=\"0\"",
          "cache_if_opening_time_greater_than=\"0.75\" image_processor_number=\"6\"",
          "loupe_resolution_limit=\"2048\"", "<editors_app>",
          "<editor_app url=\"org.gimp.GIMP.desktop\"/>", "<recent_catalogs>",
          "<recent_catalogs url=\"/a.cat\"/>", "<recent_catalogs url=\"/c.cat\"/>",
          "</recent_catalogs>", "</app>"}) {
        // Each search starts where the last piece was found, so the order is checked as well as
        // the presence: a <preferences> group written before </windows> would not be found.
        std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
        at = found;
    }
}

// Each row is a whole file and a check of what it loads to. The checks are plain function
// pointers, so their lambdas cannot capture anything and must spell out the expected values.
TEST_F(Preferences, ReadingRulesOfTheFile) {
    // Shared by several rows: whether the top panel's size becomes 10 or stays at the default 58
    // tells whether the windows group was read. The second loupe has the same 300 by 200 but no
    // round design.
    const std::string windows =
        "<windows><window_top height=\"10\"/><loupe_view show_circular_design=\"1\" width=\"300\" "
        "height=\"200\"/><secondary_loupe_view width=\"300\" height=\"200\"/></windows>";
    struct rule_case {
        const char* name;
        std::string text;
        void (*check)(const preference_values&);
    };
    const rule_case cases[] = {
        {"another version keeps the windows group but reads the rest",
         "<app version=\"999999\">" + windows +
             "<preferences check_for_update=\"0\"/><recent_catalogs><x url=\"/r.cat\"/>"
             "</recent_catalogs></app>",
         [](const preference_values& v) {
             EXPECT_EQ(v.top.size, 58);
             EXPECT_EQ(v.loupe.width, 0);
             // The default is true, so false proves that the preferences group was read although
             // the version did not match.
             EXPECT_FALSE(v.check_for_update);
             EXPECT_EQ(v.recent_catalogs, std::vector<std::string>{"/r.cat"});
         }},
        {"no version keeps the windows group", "<app>" + windows + "</app>",
         [](const preference_values& v) { EXPECT_EQ(v.top.size, 58); }},
        {"a round loupe is as high as wide, a square one keeps its height",
         "<app version=\"1000000\">" + windows + "</app>",
         [](const preference_values& v) {
             EXPECT_EQ(v.top.size, 10);
             EXPECT_TRUE(v.top.visible);
             // The file says 200, but the design is round, so the width of 300 wins.
             EXPECT_EQ(v.loupe.height, 300);
             EXPECT_EQ(v.secondary_loupe.height, 200);
         }},
        {"the root may have any name, groups any order",
         "<whatever version=\" 1000000\"><preferences image_processor_number=\"4\"/>" + windows +
             "</whatever>",
         [](const preference_values& v) {
             // The version is written with a leading blank and still counts as 1000000, and the
             // windows group is read although another group comes first.
             EXPECT_EQ(v.top.size, 10);
             EXPECT_EQ(v.image_processor_number, 4);
         }},
        {"editors after a comment stay the defaults",
         "<app><editors_app><!-- mine --><editor_app url=\"/usr/bin/gimp\"/></editors_app></app>",
         [](const preference_values& v) {
             // The list counts as empty when its first child is a comment, so the entry after it
             // is not read either.
             EXPECT_EQ(v.editors, std::vector<std::string>{"default-editor"});
         }},
        {"editors without url are empty paths, any element name counts",
         "<app><editors_app><editor_app/><other url=\"/b\"/></editors_app></app>",
         [](const preference_values& v) {
             EXPECT_EQ(v.editors, (std::vector<std::string>{"", "/b"}));
         }},
        {"an empty list element keeps the defaults", "<app><editors_app></editors_app></app>",
         [](const preference_values& v) {
             EXPECT_EQ(v.editors, std::vector<std::string>{"default-editor"});
         }},
        {"an empty search-index path keeps the default, other texts may be emptied",
         "<app><preferences db_default_file=\"\" catalog_default_file=\"\"/></app>",
         [](const preference_values& v) {
             EXPECT_EQ(v.db_default_file, "/default.idx");
             EXPECT_EQ(v.catalog_default_file, "");
         }},
        {"numbers that do not parse keep their settings, C-library leniency otherwise",
         "<app version=\"1000000\"><windows><window_top height=\"abc\" visible=\"2\"/>"
         "<window_left width=\" 12px\"/><grid_view thumbnail_size=\"250.9\"/>"
         "<main_window width=\"99999999999\"/></windows>"
         "<preferences cache_if_opening_time_greater_than=\"1,5\" image_processor_number=\"3.7\" "
         "check_for_update=\"\"/></app>",
         [](const preference_values& v) {
             // "abc" holds no number, so the default 58 stays. Below, " 12px" gives 12 and "250.9"
             // gives 250: leading blanks are skipped, trailing text is ignored and fractions are
             // cut off.
             EXPECT_EQ(v.top.size, 58);
             EXPECT_TRUE(v.top.visible);
             EXPECT_EQ(v.left.size, 12);
             EXPECT_EQ(v.grid_thumbnail_size, 250);
             // 99999999999 does not fit an int, so the setting is kept. A number that fits but is
             // too large is clamped instead, as the range test shows with 2000000000.
             EXPECT_EQ(v.main_width, 1024);
             // Reading "1,5" stops at the comma and gives 1, since only a point separates
             // decimals.
             EXPECT_DOUBLE_EQ(v.cache_if_opening_time_greater_than, 1.0);
             EXPECT_EQ(v.image_processor_number, 3);
             EXPECT_TRUE(v.check_for_update);
         }},
        {"a file cut in the middle applies what came before",
         "<app version=\"1000000\"><windows><window_top height=\"77\"/><window_bottom heig",
         [](const preference_values& v) {
             // The element closed before the cut is applied. The one cut inside its attribute name
             // changes nothing, so the bottom panel keeps 200.
             EXPECT_EQ(v.top.size, 77);
             EXPECT_EQ(v.bottom.size, 200);
         }},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        preference_values v;
        // Recognizable starting values, so that a kept default can be told from an emptied text or
        // an empty list.
        v.editors = {"default-editor"};
        v.db_default_file = "/default.idx";
        v.catalog_default_file = "/default.cat";
        // Nothing may be printed for any of these files, not even for the one cut in the middle;
        // the warning belongs to a missing file.
        EXPECT_EQ(app_test::stdout_of([&] { kivapp::load_preferences(path, v); }), "");
        c.check(v);
    }
}

TEST_F(Preferences, HandEditedValuesAreHeldToTheirRanges) {
    struct range_case {
        const char* attributes;  // of the elements named in the text below
        void (*check)(const preference_values&);
    };
    // Too small or too large moves to the nearest bound: 0 and -5 processors become 1, 1000
    // becomes 16, and a time of -3 becomes 0.
    const range_case cases[] = {
        {"image_processor_number=\"0\"",
         [](const preference_values& v) { EXPECT_EQ(v.image_processor_number, 1); }},
        {"image_processor_number=\"-5\"",
         [](const preference_values& v) { EXPECT_EQ(v.image_processor_number, 1); }},
        {"image_processor_number=\"1000\"",
         [](const preference_values& v) { EXPECT_EQ(v.image_processor_number, 16); }},
        {"cache_if_opening_time_greater_than=\"-3\"",
         [](const preference_values& v) { EXPECT_EQ(v.cache_if_opening_time_greater_than, 0); }},
        {"cache_if_opening_time_greater_than=\"nan\"",
         [](const preference_values& v) {
             // A NaN compares false with every bound and so cannot be clamped; the default 1.2
             // stays. The infinity that "1e999" overflows to has a direction and goes to the upper
             // bound, 3600.
             EXPECT_DOUBLE_EQ(v.cache_if_opening_time_greater_than, 1.2);
         }},
        {"cache_if_opening_time_greater_than=\"1e999\"",
         [](const preference_values& v) { EXPECT_EQ(v.cache_if_opening_time_greater_than, 3600); }},
        {"loupe_megapixel_limit=\"0\" loupe_resolution_limit=\"-1\"",
         [](const preference_values& v) {
             EXPECT_GT(v.loupe_megapixel_limit, 0);
             EXPECT_GT(v.loupe_resolution_limit, 0);
         }},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // No version is given here: only the windows group depends on it. The text below holds
        // window values and therefore needs the matching version.
        preference_values v = load_text(std::string("<app><preferences ") + c.attributes + "/></app>");
        c.check(v);
    }

    preference_values v = load_text(
        "<app version=\"1000000\"><windows><window_top height=\"-50\"/>"
        "<window_left width=\"2000000000\"/><main_window width=\"0\" height=\"-1\"/>"
        "<grid_view thumbnail_size=\"1e9\" cache_thumbnail_max=\"-1\"/>"
        "<loupe_view zoom_factor=\"0\" width=\"-10\" height=\"99999999\" x=\"-2000000000\"/>"
        "<secondary_loupe_view zoom_factor=\"inf\"/></windows>"
        "<editors_app><a url=\"1\"/><a url=\"2\"/><a url=\"3\"/><a url=\"4\"/><a url=\"5\"/>"
        "<a url=\"6\"/><a url=\"7\"/><a url=\"8\"/><a url=\"9\"/><a url=\"10\"/><a url=\"11\"/>"
        "</editors_app></app>");
    EXPECT_EQ(v.top.size, 0);
    EXPECT_EQ(v.left.size, kivapp::max_screen_extent);
    EXPECT_GT(v.main_width, 0);
    EXPECT_GT(v.main_height, 0);
    // "1e9" is read with its exponent and then clamped; reading digits only would have given 1.
    EXPECT_EQ(v.grid_thumbnail_size, kivapp::max_thumbnail_size);
    EXPECT_GE(v.grid_cache_thumbnail_max, 1);
    EXPECT_EQ(v.loupe.zoom_factor, kivapp::min_loupe_zoom);
    EXPECT_EQ(v.loupe.width, 0);
    EXPECT_EQ(v.loupe.height, kivapp::max_screen_extent);
    // The position is bounded on both sides, so a loupe may lie left of or above the origin, but
    // not by more than a screen's extent.
    EXPECT_EQ(v.loupe.x, -kivapp::max_screen_extent);
    EXPECT_EQ(v.secondary_loupe.zoom_factor, kivapp::max_loupe_zoom);
    // The file lists eleven.
    EXPECT_EQ(v.editors.size(), 10u);  // the menu of external programs has ten places
}

TEST_F(Preferences, AFailedWriteLeavesThePreviousFileWhole) {
    std::string error;
    preference_values old_values;
    old_values.recent_catalogs = {"/old.cat"};
    ASSERT_TRUE(kivapp::save_preferences(path, old_values, error));
    const std::string old_text = read_file(path);

    // Long enough to be written in several pieces.
    preference_values new_values = changed_values();
    new_values.ingest.folder = std::string(9000, 'f');
    const std::string new_text = kivapp::preferences_text(new_values);

    bool ended_without_fault = false;
    // With a save of n steps, rounds 1 to n each break one step, and round n + 1 runs through and
    // ends the loop.
    for (int fail_at = 1; !ended_without_fault; ++fail_at) {
        SCOPED_TRACE(fail_at);
        // Stops the loop if the steps are never used up, for example when a save keeps retrying
        // after a fault.
        ASSERT_LT(fail_at, 50);
        // Starts every round from the old file, whatever the round before left there.
        ASSERT_TRUE(kivapp::save_preferences(path, old_values, error));
        faulty_steps steps(fail_at, faulty_steps::fail);
        kiv::set_file_steps(&steps);
        const bool saved = kivapp::save_preferences(path, new_values, error);
        // Taken out before the checks, and before steps goes out of scope at the end of the round.
        kiv::set_file_steps(nullptr);
        ended_without_fault = !steps.reached();
        const std::string now = read_file(path);
        // The return value and the disk must agree: true means the new text byte for byte, false
        // the old one.
        EXPECT_TRUE(now == (saved ? new_text : old_text));
        if (!ended_without_fault) {
            EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
        }
        int files = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            (void)entry;
            ++files;
        }
        // The preferences file alone; a temporary file that a failed save did not remove would
        // make it two.
        EXPECT_EQ(files, 1);  // no temporary file left behind
    }
}

// Same walk through the steps as above, but the process dies instead of getting an error.
// Left-over temporary files are not counted here, since a killed process cannot remove its own.
TEST_F(Preferences, AKillDuringSaveLeavesTheOldFileOrTheNewOneNeverHalf) {
    std::string error;
    preference_values old_values;
    ASSERT_TRUE(kivapp::save_preferences(path, old_values, error));
    const std::string old_text = read_file(path);
    preference_values new_values = changed_values();
    new_values.ingest.folder = std::string(9000, 'k');
    const std::string new_text = kivapp::preferences_text(new_values);

    // The child kills itself at every step in turn, the way a crash would stop it.
    bool reached_end = false;
    for (int kill_at = 1; !reached_end; ++kill_at) {
        SCOPED_TRACE(kill_at);
        ASSERT_LT(kill_at, 50);
        ASSERT_TRUE(kivapp::save_preferences(path, old_values, error));
        pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The parent never runs this line, so each child initializes the static with its own
            // round's kill_at. Being static, the object also lasts as long as the hook that points
            // to it.
            static faulty_steps steps(kill_at, faulty_steps::die);
            kiv::set_file_steps(&steps);
            std::string child_error;
            // The outcome does not matter: either the child dies in here, or it leaves through
            // _exit, which skips the destructors and exit handlers that belong to the parent's
            // test run.
            kivapp::save_preferences(path, new_values, child_error);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child stopped by SIGKILL has not exited in this sense, so this turns true only when
        // the save ran out of steps before kill_at.
        reached_end = WIFEXITED(status);
        const std::string now = read_file(path);
        // Both are right, depending on whether the kill came before or after the new file took the
        // old one's place. A mix, an empty file or a missing one is not.
        EXPECT_TRUE(now == old_text || now == new_text);
        preference_values loaded;
        EXPECT_EQ(kivapp::load_preferences(path, loaded), kivapp::preferences_load::loaded);
        EXPECT_TRUE(loaded == old_values || loaded == new_values);
    }
}

TEST_F(Preferences, ADecimalCommaLocaleChangesNothing) {
    // A locale whose decimal point is a comma, made for this test alone.
    const std::string def = dir.file("comma.def");
    write_file(def,
               "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
               "END LC_NUMERIC\n");
    const std::string locales = dir.file("locales");
    fs::create_directories(locales);
    const std::string command = "localedef -c -i '" + def + "' -f UTF-8 '" + locales +
                                "/xx_XX.UTF-8' >/dev/null 2>&1";
    // -1 only means that no command could be started. When localedef itself is absent or fails,
    // setlocale finds no such locale below and the test is skipped there.
    if (std::system(command.c_str()) == -1) GTEST_SKIP() << "localedef cannot run";
    const char* old_path = std::getenv("LOCPATH");
    // Copied, because changing the variable may invalidate the pointer getenv returned. From here
    // on old_path only tells whether the variable was set.
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("LOCPATH", locales.c_str(), 1);
    // Copied as well: a later setlocale call may overwrite the string it returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "xx_XX.UTF-8")) GTEST_SKIP() << "the comma locale was not made";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves that the comma is in force; without it the rest could pass while testing nothing.
    EXPECT_STREQ(probe, "1,5");

    const preference_values saved = changed_values();
    std::string error;
    const bool written = kivapp::save_preferences(path, saved, error);
    preference_values loaded;
    kivapp::load_preferences(path, loaded);

    // The locale and LOCPATH belong to the whole process, so both are restored before the first
    // ASSERT, which could leave the test.
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (old_path) ::setenv("LOCPATH", saved_path.c_str(), 1); else ::unsetenv("LOCPATH");
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(loaded, saved);
    // The round trip alone is not enough: a writer and a reader that both used the comma would
    // agree with each other, yet write "2,5" into the file.
    EXPECT_NE(read_file(path).find("zoom_factor=\"2.5\""), std::string::npos);
}

TEST_F(Preferences, TextsThatXmlCannotHoldStayReadable) {
    preference_values v;
    // The byte FF never occurs in UTF-8, and XML 1.0 does not allow the control character 01, not
    // even escaped.
    v.ingest.folder = std::string("/bad\xFF") + "\x01" + "name";
    v.recent_catalogs = {"/after.cat"};
    std::string error;
    ASSERT_TRUE(kivapp::save_preferences(path, v, error));
    preference_values loaded;
    EXPECT_EQ(kivapp::load_preferences(path, loaded), kivapp::preferences_load::loaded);
    // Each of the two bytes becomes one U+FFFD, EF BF BD in UTF-8, and the text around them is
    // kept.
    EXPECT_EQ(loaded.ingest.folder, "/bad\xEF\xBF\xBD\xEF\xBF\xBDname");
    // Written after the bad text, so reading it back shows that the file stayed well-formed to its
    // end.
    EXPECT_EQ(loaded.recent_catalogs, std::vector<std::string>{"/after.cat"});
}

TEST_F(Preferences, APipeInPlaceOfTheFileIsNotWaitedFor) {
    // Opening a pipe for reading in the usual way blocks until someone opens it for writing, and
    // nobody does here: a reader that waited would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    preference_values v;
    kivapp::preferences_load outcome{};
    const std::string out = app_test::stdout_of([&] { outcome = kivapp::load_preferences(path, v); });
    EXPECT_EQ(outcome, kivapp::preferences_load::missing);
    EXPECT_EQ(out, "WARNING: File '" + path + "' not found.\n");
    EXPECT_EQ(v, preference_values());
}

TEST_F(Preferences, AnUnwritableFolderIsReported) {
    // A regular file as the parent makes the save fail for root too, whom a folder without write
    // permission would not stop.
    write_file(dir.file("blocker"), "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(kivapp::save_preferences(dir.file("blocker/TAMOR_preferences.xml"),
                                          preference_values(), error));
    // Checked before the next call, which reuses the same string.
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(kivapp::save_preferences("", preference_values(), error));
}

}  // namespace
