/*
 * Checks how extension lists become file patterns and dialog filters, and what the dialog
 * functions ask of the installed backend. The first three tests compare returned values only. The
 * last installs a scripted backend, queues answers, makes four calls and then reads the recorded
 * requests by index, so the order of the calls matters.
 */
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileDialogs, PatternsAndDefaultExtension) {
    struct row {
        std::string list, patterns, default_extension;
    };
    const row rows[] = {
        {".jpg;.jpeg", "*.jpg;*.jpeg", "jpg"},
        {"exe", "*.exe", "exe"},
        {"*", "*.*", "*"},
        {".tif;xml", "*.tif;*.xml", "tif"},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        // Starts non-empty so that the empty-list row proves the extension is overwritten, not
        // left as the caller had it.
        std::string def = "stale";
        EXPECT_EQ(kiv::make_file_patterns(r.list, def), r.patterns);
        EXPECT_EQ(def, r.default_extension);
    }
}

TEST(FileDialogs, FilterEntries) {
    auto filters = kiv::make_file_dialog_filter(".jpg;xml;*");
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].description, ".jpg Files (*.jpg)");
    EXPECT_EQ(filters[0].pattern, "*.jpg");
    EXPECT_EQ(filters[1].description, "xml Files (*.xml)");
    EXPECT_EQ(filters[1].pattern, "*.xml");
    EXPECT_EQ(filters[2].description, "All Files (*.*)");
    EXPECT_EQ(filters[2].pattern, "*.*");
    EXPECT_TRUE(kiv::make_file_dialog_filter("").empty());
}

TEST(FileDialogs, CaseBlindPatterns) {
    EXPECT_EQ(kiv::case_blind_pattern("*.jpg"), "*.[jJ][pP][gG]");
    // Each letter becomes a set of both its cases, while the digit has none and stays as it is.
    EXPECT_EQ(kiv::case_blind_pattern("*.CR2"), "*.[cC][rR]2");
    // The dot goes too, so as a glob the result also matches names without an extension.
    EXPECT_EQ(kiv::case_blind_pattern("*.*"), "*");
    EXPECT_EQ(kiv::case_blind_pattern("*.tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
}

TEST(FileDialogs, ScriptedAnswersAndWhatTheDialogsAsk) {
    kiv::scripted_file_dialogs script;
    kiv::set_file_dialog_backend(&script);
    std::string cwd = std::filesystem::current_path().string();
    std::string tmp = std::filesystem::temp_directory_path().string();

    script.answer("/photos/a.jpg");
    std::string chosen;
    EXPECT_TRUE(kiv::choose_file_to_open(chosen, ".jpg;.png", tmp));
    EXPECT_EQ(chosen, "/photos/a.jpg");

    script.answer("");  // the user cancels
    // The variable still holds the first answer here, so the empty result below shows that
    // cancelling clears it.
    EXPECT_FALSE(kiv::choose_file_to_save("/out/export.tif", chosen, "/no/such/folder"));
    EXPECT_EQ(chosen, "");

    script.answer("/usr/bin/gimp");
    EXPECT_TRUE(kiv::choose_program(chosen));
    // Nothing left in the script: cancelled.
    std::string folder = "stale";
    EXPECT_FALSE(kiv::choose_folder(folder));
    EXPECT_EQ(folder, "");

    // Cancelled calls are recorded as well: two were answered with a path and two were not.
    ASSERT_EQ(script.requests.size(), 4u);
    const auto& open = script.requests[0];
    EXPECT_EQ(open.kind, kiv::file_dialog_request::open);
    EXPECT_EQ(open.initial_folder, tmp);
    ASSERT_EQ(open.filters.size(), 2u);
    EXPECT_EQ(open.filters[1].pattern, "*.png");

    const auto& save = script.requests[1];
    EXPECT_EQ(save.kind, kiv::file_dialog_request::save);
    EXPECT_EQ(save.initial_folder, cwd);  // a missing folder falls back to the current one
    EXPECT_EQ(save.proposed_name, "/out/export.tif");
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].description, "tif Files (*.tif)");

    EXPECT_TRUE(script.requests[2].filters.empty());
    EXPECT_EQ(script.requests[2].initial_folder, cwd);
    EXPECT_EQ(script.requests[3].kind, kiv::file_dialog_request::folder);

    // The script is a local object, so it is uninstalled before it goes out of scope.
    kiv::set_file_dialog_backend(nullptr);
    EXPECT_EQ(kiv::show_open_dialog(".jpg", tmp), "");
}

}  // namespace
