// The IPTC popovers driven by scripted clicks and keys on the headless backend, and OK writing
// real photos that exiftool reads back.
#include "editing/metadata_popover.h"
#include "editing_fixture.h"

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/index_updates.h"
#include "framework/text.h"
#include "catalog/stack.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "ui/message_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

using namespace editing_test;

namespace {

// Drives a metadata popover as a user would, with clicks at widget centres and keys sent to the
// open edit box, then checks item state, collected tags, template files and photo files on disk. A
// test that clicks calls build, then show_centered, because build leaves the popover hidden. The
// helpers find a field by its layout key, so one string serves for typing into it and for reading
// back its text and check box. Tests of refused writes do the click in an unprivileged child that
// hands back only a bool, and compare the files in the parent afterwards.
class metadata_popover_test : public editing_test_base {
protected:
    // The scripted dialogs are locals of a test body and already destroyed when this runs, so the
    // global backend pointer has to be reset before another test can reach it.
    void TearDown() override {
        kiv::editbox::end_current_edit();
        kiv::set_file_dialog_backend(nullptr);
        editing_test_base::TearDown();
    }
    // Built as the application builds it: rows, measure, create hidden, modal, then shown.
    void build(kiv::metadata_popover& p, bool full, bool close_only = false) {
        if (full) {
            p.build_full_layout();
        } else {
            p.build_quick_layout();
        }
        // The size handed to create comes from the rows just built, so measuring has to follow the
        // layout call.
        const auto size = p.measure_layout();
        // Set ahead of create, because the template editor test expects ok_button to have no
        // parent as soon as build returns.
        p.close_only = close_only;
        p.create(v.root_layer(), 100, 100, size.first, size.second, "iptc", false, skin);
        // The qualified name selects the popover member declared in layer, whatever that name
        // means in the classes derived from it.
        p.layer::popover.value = false;
        p.modal.value = true;
    }
    // Only coordinates reach the backend, so the layer must already be laid out and shown. A layer
    // at x 100 and 80 wide is clicked at x 140.
    void click(kiv::layer& l) {
        const kiv::rect r = l.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    }
    // Types into a field's box as the user does: click, type, Enter.
    void type(kiv::metadata_popover& p, const std::string& key, const std::string& text) {
        // The ASSERT lines return from this helper only; the test body carries on after a failure
        // here.
        const meta::tag row = kiv::iptc_layout::field_of_key(key);
        kiv::metadata_popover_item* item = p.find_item(row.group, row.name);
        ASSERT_NE(item, nullptr) << key;
        click(item->edit);
        ASSERT_NE(backend.last_edit, nullptr);
        // Replaces the whole text instead of appending, so typing an empty string is how a test
        // empties a field by hand.
        backend.last_edit->set_text(text);
        // 13 is the carriage return code. It ends the edit, and the checks that follow a call to
        // type rely on the text having reached the item.
        backend.last_edit->key(13);
    }
    // The key must belong to the layout that was built, since the lookup result is dereferenced
    // straight away.
    kiv::metadata_popover_item& item(kiv::metadata_popover& p, const std::string& key) {
        const meta::tag row = kiv::iptc_layout::field_of_key(key);
        return *p.find_item(row.group, row.name);
    }
    // Joins text and check box so that one comparison covers both: a checked "Head" gives "Head
    // [x]", an empty unchecked field gives " [ ]".
    std::string state(kiv::metadata_popover& p, const std::string& key) {
        auto& i = item(p, key);
        return i.edit.text() + (i.apply.checked.value ? " [x]" : " [ ]");
    }
};

TEST_F(metadata_popover_test, date_created_forms_typed) {
    kiv::metadata_popover p;
    build(p, true);
    p.show_centered(false);
    ASSERT_EQ(p.items.size(), 30u);
    struct {
        const char* typed;
        const char* shown;
        const char* collected;
    } cases[] = {
        {"24.12.2011", "24/12/2011 [x]", "2011-12-24"},
        {"24.12.2011 18:30", "24/12/2011 18:30 [x]", "2011-12-24T18:30"},
        {"24.12.2011 18:30:05", "24/12/2011 18:30:05 [x]", "2011-12-24T18:30:05"},
        {"2011", " [x]", ""},  // not empty when the edit ended, so it stays checked
    };
    // The cases share one popover, so each typed date replaces the one before. The last case
    // therefore also shows that text which gives no date removes the previous date instead of
    // leaving it in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(p, "meta_iptc_image_date_created", c.typed);
        EXPECT_EQ(state(p, "meta_iptc_image_date_created"), c.shown);
        meta::tag_list tags;
        p.collect_tags(tags);
        const meta::tag* t = meta::find_tag(tags, "iptc", "Date Created");
        // The tag has to be in the list even for "2011", where its value is empty, because that
        // item is still checked.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->value, c.collected);
    }
}

TEST_F(metadata_popover_test, editing_buttons_and_snapshots) {
    kiv::metadata_popover p;
    build(p, true);
    ASSERT_TRUE(p.full_editor);
    p.show_centered(false);
    type(p, "meta_iptc_content_headline", "Head");
    EXPECT_EQ(state(p, "meta_iptc_content_headline"), "Head [x]");
    // Emptying the text must also take away the check mark that typing "Head" had set.
    type(p, "meta_iptc_content_headline", "");
    EXPECT_EQ(state(p, "meta_iptc_content_headline"), " [ ]") << "emptied by hand";

    click(p.check_all_button);
    for (auto& i : p.items) EXPECT_TRUE(i->apply.checked.value) << i->name;
    click(p.uncheck_all_button);
    for (auto& i : p.items) EXPECT_FALSE(i->apply.checked.value) << i->name;
    // Typing checks the item again after Uncheck All, so the Clear button has both a text and a
    // check mark to remove.
    type(p, "meta_iptc_status_source", "src");
    click(p.clear_button);
    EXPECT_EQ(state(p, "meta_iptc_status_source"), " [ ]");

    // Cancel goes back to the moment of showing; OK makes a new starting point.
    type(p, "meta_iptc_status_source", "kept");
    click(p.ok_button);
    EXPECT_FALSE(p.visible.value);
    // Showing again takes a new snapshot, now with "kept" in the source field, and that is the
    // state Cancel must restore below.
    p.show_centered(false);
    type(p, "meta_iptc_status_source", "dropped");
    type(p, "meta_iptc_content_headline", "dropped too");
    click(p.cancel_button);
    EXPECT_FALSE(p.visible.value);
    EXPECT_EQ(state(p, "meta_iptc_status_source"), "kept [x]");
    // The headline was empty and unchecked at the second showing, so Cancel must undo the check
    // mark as well as the text.
    EXPECT_EQ(state(p, "meta_iptc_content_headline"), " [ ]");
}

TEST_F(metadata_popover_test, template_editor_keeps_edits_after_close) {
    kiv::metadata_popover p;
    // With close_only set, the cancel button merely closes: the typed name survives it, whereas in
    // the ordinary editor Cancel restores the snapshot.
    build(p, true, true);
    EXPECT_EQ(p.ok_button.parent, nullptr);
    p.show_centered(false);
    type(p, "meta_iptc_contact_creator", "Ann");
    click(p.cancel_button);
    EXPECT_FALSE(p.visible.value);
    EXPECT_EQ(state(p, "meta_iptc_contact_creator"), "Ann [x]");
}

TEST_F(metadata_popover_test, quick_popover_has_closing_buttons_only) {
    kiv::metadata_popover p;
    build(p, false);
    EXPECT_FALSE(p.full_editor);
    EXPECT_EQ(p.items.size(), 6u);
    EXPECT_EQ(p.load_button.parent, nullptr);
    // The expected frame works out at x 223, y 242, 80 wide and 32 high.
    EXPECT_EQ(p.ok_button.frame, (kiv::rect{429 - 206, 311 - 69, 80, 32}));
}

TEST_F(metadata_popover_test, templates_through_the_file_dialogs) {
    stack_test::photo_folder dir;
    kiv::scripted_file_dialogs dialogs;
    kiv::set_file_dialog_backend(&dialogs);
    kiv::metadata_popover p;
    build(p, true, true);
    p.show_centered(false);
    type(p, "meta_iptc_contact_creator", "Ann");
    // Each answer is queued before the click that opens the dialog, and an empty string stands for
    // a cancelled dialog.
    dialogs.answer(dir.path("t.xml"));
    click(p.save_button);
    EXPECT_EQ(kiv::template_path, dir.path("t.xml"));
    ASSERT_EQ(dialogs.requests.size(), 1u);

    dialogs.answer("");  // a cancelled save writes nothing and keeps the path: only a save that landed changes it
    click(p.save_button);
    EXPECT_EQ(kiv::template_path, dir.path("t.xml"));

    // Emptying the fields first proves that the name seen after loading came from the file and was
    // not left over from typing.
    click(p.clear_button);
    dialogs.answer(dir.path("t.xml"));
    click(p.load_button);
    EXPECT_EQ(state(p, "meta_iptc_contact_creator"), "Ann [x]");
    EXPECT_EQ(kiv::template_path, dir.path("t.xml"));
    // A cancelled load differs from a cancelled save: it empties template_path, yet the fields
    // keep their contents.
    dialogs.answer("");
    click(p.load_button);
    EXPECT_EQ(kiv::template_path, "");
    EXPECT_EQ(state(p, "meta_iptc_contact_creator"), "Ann [x]");
}

// A Save... into a folder that refuses the write says so and leaves the old template whole; run
// by a child without root, since root writes anywhere.
TEST_F(metadata_popover_test, failed_template_save_is_reported) {
    stack_test::photo_folder dir;
    dir.folder("locked");
    const std::string old_text = "<iptc4><meta id=\"meta_iptc_status_source\" name=\"old\"/></iptc4>";
    // The old template has to be written before the folder loses its write permission.
    stack_test::photo_folder::write_text(dir.path("locked/t.xml"), old_text);
    ::chmod(dir.path("locked").c_str(), 0555);
    kiv::scripted_file_dialogs dialogs;
    kiv::set_file_dialog_backend(&dialogs);
    kiv::metadata_popover p;
    build(p, true);
    p.show_centered(false);
    type(p, "meta_iptc_status_source", "new");
    // The popover's failure message is set in the child, so it is examined inside the lambda and
    // only the verdict comes back.
    const bool reported = stack_test::as_unprivileged([&] {
        dialogs.answer(dir.path("locked/t.xml"));
        // Queued before the click because the message box opens during it; this step presses the
        // box's button so that the click can return.
        backend.loop_script.push_back([&] {
            if (kiv::message_view* box = kiv::shown_message_view()) click(box->button1);
        });
        click(p.save_button);
        return p.failure_message.find("could not be saved") != std::string::npos &&
               p.failure_message.find("unchanged") != std::string::npos;
    });
    ::chmod(dir.path("locked").c_str(), 0755);
    // Checked after the folder's permissions are back, so a failure here cannot leave it locked.
    EXPECT_TRUE(reported);
    EXPECT_EQ(dir.content("locked/t.xml"), old_text);
}

// exiftool's values of each (file, tags) query, "Tag: value" lines each; one exiftool run.
std::vector<std::string> exiftool_reads(const std::vector<std::pair<std::string, std::string>>& queries) {
    std::string command = "exiftool";
    // All queries go into one command line. The marker echoed after each query separates the
    // answers, -f prints "-" for a tag that is absent, and -sep joins list values with "|".
    for (const auto& [path, tags] : queries)
        command += " -m -q -s -s -f -sep '|' " + tags + " '" + path + "' -echo3 @@ -execute";
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f)) out += buffer;
        ::pclose(f);
    }
    std::vector<std::string> answers;
    std::size_t at = 0;
    // Cuts the output at each marker and skips its three bytes. With "A: 1" and a newline first,
    // the marker sits at 5 and the next answer starts at 8.
    for (std::size_t end; (end = out.find("@@\n", at)) != std::string::npos; at = end + 3)
        answers.push_back(out.substr(at, end - at));
    // Pads with empty strings, so callers can index by query even if exiftool could not be started
    // or stopped early.
    answers.resize(queries.size());
    return answers;
}

// JPEG, TIFF and a raw photo (a TIFF under a raw name, written into its sidecar) selected with an
// unselected photo, a read-only one and one in a folder that refuses the write. OK runs in a
// child without root, since root writes anywhere.
TEST_F(metadata_popover_test, ok_writes_the_selected_photos) {
    ASSERT_TRUE(stack_test::exiftool_available());
    stack_test::photo_folder dir;
    // Writes an 8 by 8 grey image as made.tif and then renames it, so that raw.NEF holds TIFF data
    // under a raw name.
    auto tiff = [&](const std::string& name) {
        pix::write_image_options o;
        std::uint8_t* px = o.bitmap.allocate(8, pix::format_rgba8, 8);
        std::fill(px, px + 8 * 8 * 4, std::uint8_t(128));
        ASSERT_TRUE(pix::write_image(o, dir.path("made.tif")));
        ASSERT_EQ(std::rename(dir.path("made.tif").c_str(), dir.path(name).c_str()), 0);
    };
    dir.jpeg("a.jpg");
    dir.jpeg("unselected.jpg");
    dir.jpeg("read_only.jpg");
    dir.jpeg("locked/c.jpg");
    tiff("b.tif");
    tiff("raw.NEF");
    // Rights and Source are not typed into the popover later; they are planted here to show that
    // OK preserves fields it was not asked to change.
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-XMP-dc:Rights=Old", "-IPTC:Source=Keep",
                                          dir.path("a.jpg"), dir.path("unselected.jpg"), dir.path("read_only.jpg")}));
    const std::vector<std::string> names = {"a.jpg", "b.tif", "raw.NEF", "unselected.jpg", "read_only.jpg",
                                            "locked/c.jpg"};
    // The child without root needs write permission on the files themselves. locked/c.jpg gets it
    // too, so its refusal comes from the folder and not from the file.
    for (const std::string& n : names) ::chmod(dir.path(n).c_str(), n == "read_only.jpg" ? 0444 : 0666);
    ::chmod(dir.root.c_str(), 0777);
    ::chmod(dir.path("locked").c_str(), 0555);

    // The index knows the photos before; OK brings its rows up to date.
    stack_test::index_at index(dir.path("index.idx"));
    // Opens the index afresh for each query and returns the matching paths relative to the folder,
    // each followed by a space.
    auto found = [&](const std::string& expression) {
        kiv::db_search db;
        db.open(dir.path("index.idx"));
        kiv::open_option_list hits;
        db.find(expression, hits);
        std::string names;
        for (const auto& h : hits) names += kiv::url_to_path(h.url).substr(dir.root.size() + 1) + " ";
        return names;
    };
    {
        kiv::db_search db;
        ASSERT_TRUE(db.open(dir.path("index.idx")));
        // Only these two photos are indexed beforehand; b.tif and raw.NEF must gain their rows
        // later.
        db.index(dir.path("a.jpg"), false);
        db.index(dir.path("unselected.jpg"), false);
    }
    ::chmod(dir.path("index.idx").c_str(), 0666);
    // No photo matches yet, so later matches can only stem from the city typed below.
    EXPECT_EQ(found("Lyon"), "");

    kiv::catalog cat;
    kiv::stack_desc* stack = cat.new_stack("s");
    cat.add_stack(stack);
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(dir.path(n));
    stack->add_photos(stack_test::file_options(paths), true);
    cat.set_current_stack(stack);
    // The read-only photo stays selected on purpose: OK must leave it alone without listing it as
    // a failure.
    for (kiv::stack_item_desc* e : stack->photos) e->selected = e->local_path() != dir.path("unselected.jpg");

    kiv::metadata_popover p;
    build(p, true);
    p.catalog = &cat;
    p.show_centered(false);
    type(p, "meta_iptc_content_headline", "Head line");
    type(p, "meta_iptc_content_keywords", "one, two");
    type(p, "meta_iptc_image_date_created", "24.12.2011");
    type(p, "meta_iptc_contact_city", "Lyon");
    const bool reported = stack_test::as_unprivileged([&] {
        std::string shown;
        backend.loop_script.push_back([&] {
            if (kiv::message_view* box = kiv::shown_message_view()) {
                shown = box->text;
                click(box->button1);
            }
        });
        // Capturing has to begin before the click, since the line is printed while OK is being
        // handled.
        testing::internal::CaptureStderr();
        click(p.ok_button);
        // Printed once on standard error too, as every refused write is.
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::string line = "TAMOR: 1 photo could not be written:\n" + dir.path("locked/c.jpg") + ": ";
        const std::size_t first = printed.find(line);
        // A second search from one byte past the first match proves that the report was printed
        // exactly once.
        const bool once = first != std::string::npos && printed.find(line, first + 1) == std::string::npos;
        // The failure list must hold the locked photo alone, so a read-only photo counted as a
        // failure would break this comparison.
        const bool ok = once && p.write_failures == std::vector<std::string>{dir.path("locked/c.jpg")} &&
                        shown.find("1 photo could not be written:\n" + dir.path("locked/c.jpg") + ": ") == 0 &&
                        shown.find("Permission denied") != std::string::npos;
        // Only the bool leaves the child, so the details of a mismatch are printed here.
        if (!ok) std::printf("failures %zu, message '%s', printed '%s'\n", p.write_failures.size(), shown.c_str(), printed.c_str());
        return ok;
    });
    ::chmod(dir.path("locked").c_str(), 0755);
    EXPECT_TRUE(reported);

    // The index follows the files on a thread of its own.
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(60)));
    EXPECT_EQ(found("Lyon"), "a.jpg b.tif raw.NEF ");

    const std::string fields =
        "-IPTC:Headline -XMP-photoshop:Headline -IPTC:Keywords -XMP-dc:Subject -IPTC:DateCreated "
        "-XMP-photoshop:DateCreated -XMP-iptcCore:CreatorCity -XMP-dc:Rights -IPTC:Source";
    // The lines follow the order of the fields above, hence the pairs: IPTC first, then XMP. The
    // typed "one, two" has become two separate keywords, printed as one|two.
    const std::string written =
        "Headline: Head line\nHeadline: Head line\nKeywords: one|two\nSubject: one|two\n"
        "DateCreated: 2011:12:24\nDateCreated: 2011:12:24\nCreatorCity: Lyon\n";
    const std::string none = "Headline: -\nHeadline: -\n";
    const std::vector<std::pair<std::string, std::string>> queries = {
        {dir.path("a.jpg"), fields},
        {dir.path("b.tif"), fields},
        {dir.path("raw.xmp"), "-XMP-photoshop:Headline -XMP-dc:Subject -XMP-photoshop:DateCreated"},
        {dir.path("raw.NEF"), "-IPTC:Headline -XMP-photoshop:Headline"},
        {dir.path("unselected.jpg"), "-XMP-photoshop:Headline -IPTC:Headline"},
        {dir.path("read_only.jpg"), "-XMP-photoshop:Headline -IPTC:Headline"},
        {dir.path("locked/c.jpg"), "-XMP-photoshop:Headline -IPTC:Headline"},
    };
    // Runs parallel to queries. Rights and Source survive in a.jpg, while b.tif never had them and
    // shows "-".
    const std::vector<std::string> expected = {
        written + "Rights: Old\nSource: Keep\n",
        written + "Rights: -\nSource: -\n",
        "Headline: Head line\nSubject: one|two\nDateCreated: 2011:12:24\n",
        none,  // a raw photo keeps its own blocks
        none, none, none,
    };
    const std::vector<std::string> answers = exiftool_reads(queries);
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << queries[i].first;
}

}  // namespace
