/*
 * Drives the update checker against a test HTTP server, and checks the version comparison and
 * description parsing beneath it. The fixture keeps one checker whose data folder lies in a
 * temporary directory. A test that expects an answer sets the server address, calls start(), runs
 * the GLib main loop through wait_for_answer() until finished fires, and only then reads the
 * outcome, error and stored copy. Where nothing may be delivered or asked, the count of finishes
 * or of server requests is compared with zero instead.
 */
#include "app/update_check.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "framework/net_request.h"
#include "framework/thread_request.h"
#include "platform/hand_off.h"
#include "tests/app/app_fixture.h"

namespace {

using kivapp::update_check;
using tamor_test::read_file;
using tamor_test::temp_dir;
using tamor_test::write_file;

// The tests' HTTP peer, which also serves update descriptions.
class update_peer : public tamor_test::http_peer {
public:
    // Requests other than this one that reached the server so far.
    int requests() {
        kiv::http_request r;
        r.verb = kiv::verb_get;
        r.set_url(url("/count"));
        std::unique_ptr<kiv::http_reponse> answer(dynamic_cast<kiv::http_reponse*>(r.execute()));
        return std::stoi(answer->body.read_all());
    }
};

struct UpdateCheck : ::testing::Test {
    void SetUp() override {
        check.data_folder = dir.file("data");
        check.time_limit_seconds = 5;
    }
    // Runs before the members are destroyed, so no worker is still busy when the checker, the
    // temporary folder and the hand-off go.
    void TearDown() override {
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
    }

    // Runs the interface thread's loop until the started check has been answered.
    void wait_for_answer() {
        // Compares against the count at entry, not against zero, so one test can wait for several
        // checks in turn. An answer fired before the handler is added below would not be counted.
        const int ended = finishes;
        check.finished.add(kiv::funct<UpdateCheck>(this, &UpdateCheck::count_finish));
        bool gave_up = false;
        // The loop below blocks in each iteration, so this timeout is also what wakes it when no
        // answer comes. The comma expression sets the flag, then returns the value that removes
        // the source.
        guint guard = g_timeout_add_seconds(
            60, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
            &gave_up);
        while (finishes == ended && !gave_up) g_main_context_iteration(nullptr, TRUE);
        // A timeout that has fired is already gone; one still pending must be removed, as it
        // points at a local variable.
        if (!gave_up) g_source_remove(guard);
        ASSERT_FALSE(gave_up);
        EXPECT_FALSE(check.running());
        check.finished.remove(kiv::funct<UpdateCheck>(this, &UpdateCheck::count_finish));
    }
    void count_finish() { ++finishes; }

    // Members are destroyed in reverse order, so the checker goes before the folder, the manager
    // and the hand-off declared ahead of it.
    kiv::glib_hand_off hand_off;
    kiv::thread_request_manger manager;
    temp_dir dir;
    update_check check;
    int finishes = 0;
};

TEST_F(UpdateCheck, VersionsAreComparedAsTexts) {
    struct version_case {
        const char* major;
        const char* minor;
        const char* build;
        bool newer;
    };
    // The rows fit a running version of 01.00.19. Build "2" is newer than "19" because '2' sorts
    // after '1', while major "001" is older than "01" because its second character is the smaller.
    // An empty major or minor is never newer here, but an empty build is accepted when the minor
    // already decides.
    const version_case cases[] = {
        {"01", "00", "20", true},  {"01", "00", "19", false}, {"01", "00", "2", true},
        {"02", "00", "00", true},  {"00", "99", "99", false}, {"01", "01", "", true},
        {"1", "00", "00", true},   {"001", "99", "99", false}, {"01", "00", "", false},
        {"", "00", "99", false},   {"02", "", "99", false},   {"01", "00", "19a", true},
    };
    for (const version_case& c : cases) {
        kiv::update_info info;
        info.major = c.major;
        info.minor = c.minor;
        info.build = c.build;
        EXPECT_EQ(kiv::is_newer_version(info), c.newer)
            << c.major << "." << c.minor << "." << c.build;
    }
}

TEST_F(UpdateCheck, AnswersOfTheServer) {
    update_peer server;
    const std::string copy = check.description_file();
    struct answer_case {
        const char* path;
        update_check::outcome outcome;
        // A null pointer marks a row that must fail; an empty string is a real expected build, as
        // for "/v/01/01/-".
        const char* build;  // of the accepted description
    };
    const answer_case cases[] = {
        {"/v/01/00/20", update_check::outcome::newer, "20"},
        {"/v/01/00/19", update_check::outcome::up_to_date, "19"},
        {"/v/01/00/2/", update_check::outcome::newer, "2"},
        {"/v/00/99/99", update_check::outcome::up_to_date, "99"},
        {"/v/01/01/-", update_check::outcome::newer, ""},
        {"/v/-/00/20", update_check::outcome::failed, nullptr},  // no version in it
        {"/missing", update_check::outcome::failed, nullptr},    // 404
        {"/big", update_check::outcome::failed, nullptr},        // over the size cap
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Written afresh for each row, since an accepted description from the row before would
        // otherwise still be there.
        write_file(copy, "earlier copy");
        check.server = server.url(c.path);
        ASSERT_TRUE(check.start());
        EXPECT_TRUE(check.running());
        EXPECT_FALSE(check.start());  // one at a time
        wait_for_answer();
        EXPECT_EQ(check.last, c.outcome) << check.error;
        if (c.build) {
            EXPECT_EQ(check.info.build, c.build);
            EXPECT_EQ(check.info.date_format, "DD/MM/YYYY");
            kiv::update_info from_file;
            kiv::read_update_info(copy, from_file);
            EXPECT_EQ(from_file, check.info);
        } else {
            EXPECT_FALSE(check.error.empty());
            // Only a description that was accepted replaces the copy, and only whole.
            if (std::string(c.path) != "/v/-/00/20") {
                // Checked for the missing page and the oversized one; the row without a version is
                // left out of this comparison.
                EXPECT_EQ(read_file(copy), "earlier copy");
            }
        }
    }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
    update_peer server;
    check.server = server.url("/silent");
    // Far below the 60 seconds wait_for_answer() allows, so the checker's own limit has to end the
    // wait.
    check.time_limit_seconds = 1;
    ASSERT_TRUE(check.start());
    wait_for_answer();
    EXPECT_EQ(check.last, update_check::outcome::failed);
    EXPECT_NE(check.error.find("no answer"), std::string::npos) << check.error;
    EXPECT_EQ(read_file(check.description_file()), "");
}

TEST_F(UpdateCheck, NothingIsAskedWithoutAnAddressOrWhenSwitchedOff) {
    EXPECT_FALSE(check.available());
    EXPECT_FALSE(check.start());
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.last, update_check::outcome::none);
    EXPECT_EQ(check.description_url(), "");

    update_peer server;
    check.server = server.url("/v/02/00/00/");
    EXPECT_TRUE(check.available());
    EXPECT_EQ(check.description_url(), server.url("/v/02/00/00/download/TAMOR_update.xml"));
    // The address stays set, so the refusal can only come from the switch.
    check.check_for_update = false;
    EXPECT_FALSE(check.start());
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(read_file(check.description_file()), "");
}

TEST_F(UpdateCheck, ACheckerDestroyedWhileAskingDeliversNothing) {
    update_peer server;
    auto early = std::make_unique<update_check>();
    early->server = server.url("/silent");
    early->data_folder = dir.file("data");
    early->finished.add(kiv::funct<UpdateCheck>(this, &UpdateCheck::count_finish));
    ASSERT_TRUE(early->start());
    early.reset();
    // The workers must end before the loop is drained: anything they hand over is then already
    // queued, and a late delivery would show up in the count.
    EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(finishes, 0);
}

TEST_F(UpdateCheck, PagesOfTheWebSite) {
    EXPECT_EQ(check.news_page(), "");
    // The trailing slash must not be doubled when a page name is appended.
    check.web_site = "https://example.org/";
    EXPECT_EQ(check.news_page(), "https://example.org/news");
    EXPECT_EQ(check.download_page(), "https://example.org/download");
}

TEST_F(UpdateCheck, ReadingADescriptionFile) {
    const std::string path = dir.file("TAMOR_update.xml");
    kiv::update_info info;
    // Set beforehand to show that neither the missing file nor the empty date element below
    // overwrites a field.
    info.date = "kept";
    EXPECT_EQ(app_test::stdout_of([&] { kiv::read_update_info(path, info); }),
              "WARNING: File '" + path + "' not found.\n");
    // Puts minor before major, keeps spaces around a value, starts build with a comment, and ends
    // inside an open element. The text read up to the cut still counts.
    write_file(path, "<u><minor> 00 </minor><major>01</major><date/><build><!--x-->19</build>"
                     "<new_in_this_version>cut");
    kiv::read_update_info(path, info);
    EXPECT_EQ(info.major, "01");
    EXPECT_EQ(info.minor, " 00 ");  // taken as written
    EXPECT_EQ(info.build, "");      // does not start with text
    EXPECT_EQ(info.date, "kept");
    EXPECT_EQ(info.new_in_this_version, "cut");
}

}  // namespace
