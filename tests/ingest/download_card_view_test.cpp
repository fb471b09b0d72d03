// The memory-card dialog with the fake mount source presenting a temporary folder as a card:
// arrival and removal, the filters through the dialog's menu, the refusals without preferences,
// downloads into card stacks that survive a save and reopen, every eject outcome with its box,
// and "Operate on Card".
#include "ingest/download_card_view.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "catalog/catalog.h"
#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "ingest/card_ingest.h"
#include "ingest/renaming_rules_view.h"
#include "platform/shell_notices.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/ingest/dialog_fixture.h"

namespace {

using stack_test::photo_folder;

// A card holding DCIM/100CANON: two JPEGs with their ".THM", a raw photo with its sidecar and a
// JPEG the camera protected.
struct card_folder : photo_folder {
    // The write permission taken from IMG_0004.JPG is what makes it the one photo "Locked Files"
    // offers later on.
    card_folder() {
        dcim = folder("DCIM/100CANON");
        for (const char* f : {"IMG_0001.JPG", "IMG_0001.THM", "IMG_0002.JPG", "IMG_0002.THM", "IMG_0003.CR2",
                              "IMG_0003.xmp", "IMG_0004.JPG"})
            jpeg_or_text(f);
        ::chmod((dcim + "/IMG_0004.JPG").c_str(), 0444);
    }
    // Only ".JPG" names go through the fixture's jpeg helper; the others hold their own name as
    // text, which lets a test recognise a restored sidecar by its content. The length check keeps
    // the subtraction from wrapping on names shorter than the extension.
    void jpeg_or_text(const std::string& name) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".JPG") == 0)
            jpeg("DCIM/100CANON/" + name);
        else
            write_text(dcim + "/" + name, name);
    }
    std::string dcim;
};

// Sorted, so that comparisons do not depend on the order in which the photos entered the stack.
std::vector<std::string> names_of(const kiv::stack_desc* s) {
    std::vector<std::string> out;
    for (const auto* e : s->photos) out.push_back(e->name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class CardDialog : public ingest_test::dialog_test {
protected:
    // The base comes first because the dialogs need its open viewport and skin folder. The record
    // of transfered files is pointed into the temporary folder, so each test starts without
    // earlier downloads. Once the dialog watches the mounts, adding or removing one reaches it
    // directly, without a turn of the main loop.
    void SetUp() override {
        dialog_test::SetUp();
        kiv::set_mount_source(&mounts);
        mounts.delay_ms = 1;
        kiv::transfered_file_path = data.path("transfered.idx");
        rules.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
        dialog.owner = &cat;
        dialog.rules = &rules;
        dialog.create_at(v.root_layer(), 100, 100, TAMOR_SKIN_DIR);
        dialog.watch_mounts(&mounts);
        m.root = sd.root;
        m.name = "EOS_DIGITAL";
        m.can_eject = true;
    }
    // Workers must finish before the dialog they report to is torn down. The dialog goes before
    // the rules view it points to, and the base goes last because it takes away the hand-off and
    // the viewport that the dialogs use.
    void TearDown() override {
        wait_for_workers();
        dialog.teardown();
        rules.teardown();
        kiv::set_mount_source(nullptr);
        kiv::transfered_file_path.clear();
        dialog_test::TearDown();
    }
    // Plain copies into the folder, nothing else asked.
    void plain_download_into(const std::string& out) {
        // These three boxes start checked, and a second copy without a path would make on_ok
        // refuse. The alert and eject boxes are left as the test set them, so a test that expects
        // an end box has to queue its answer before calling this.
        dialog.subfolder_box.checked.set(false);
        dialog.second_copy_box.checked.set(false);
        dialog.iptc_box.checked.set(false);
        dialog.set_destination_folder(out);
        ASSERT_TRUE(dialog.on_ok());
        // on_ok only starts the transfer; its progress comes back through the main loop, which has
        // to be turned here until the dialog reports the end.
        deliver_until([&] { return !dialog.transferring(); });
    }

    // Members are destroyed in reverse order, so the dialog goes before the rules, the catalog and
    // the mount source it holds pointers to. Keep it declared last.
    kiv::fake_mount_source mounts;
    photo_folder data;
    card_folder sd;
    kiv::mount_info m;
    kiv::catalog cat;
    kiv::renaming_rules_view rules;
    kiv::detect_memory_card_view dialog;
};

TEST_F(CardDialog, a_card_opens_the_dialog_and_its_removal_closes_it) {
    EXPECT_EQ(dialog.title.name.value, "Download your photos");
    EXPECT_EQ(dialog.ok_button.name.value, "Download");
    EXPECT_FALSE(dialog.source_item.visible.value);
    EXPECT_TRUE(dialog.operate_button.disabled.value);
    // Counts the controls in the dialog's focus list, so adding or removing a focusable control
    // changes this number.
    EXPECT_EQ(dialog.focus.members.size(), 14u);

    // A mount without "DCIM" shows nothing.
    photo_folder stick;
    mounts.add(kiv::mount_info{stick.root, "STICK", true, true});
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_FALSE(dialog.has_card());

    mounts.add(m);
    EXPECT_TRUE(dialog.visible.value);
    // Opening moves the dialog from the 100, 100 it was created at to the top middle of the 1024
    // wide viewport: (1024 - 585) / 2 is 439 / 2, which integer division makes 219.
    EXPECT_EQ(dialog.frame.y, -10);
    EXPECT_EQ(dialog.frame.x, (1024 - 585) / 2);
    EXPECT_EQ(dialog.card_line.name.value, "EOS_DIGITAL (" + sd.root + ")");
    // The dialog keeps the DCIM folder as its source, not the root of the mount; the root appears
    // only in the caption.
    EXPECT_EQ(dialog.card_path, sd.root + "/DCIM");
    EXPECT_TRUE(dialog.has_card());
    EXPECT_FALSE(dialog.operate_button.disabled.value);

    // Removing a mount other than the shown card must leave the dialog open; only the card's own
    // removal closes it.
    mounts.remove(stick.root);
    EXPECT_TRUE(dialog.visible.value);
    mounts.remove(sd.root);
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_FALSE(dialog.has_card());
    EXPECT_TRUE(dialog.operate_button.disabled.value);
}

TEST_F(CardDialog, without_preferences_download_asks_for_the_folders_first) {
    mounts.add(m);
    EXPECT_TRUE(dialog.subfolder_box.checked.value);
    EXPECT_TRUE(dialog.second_copy_box.checked.value);
    EXPECT_TRUE(dialog.iptc_box.checked.value);
    EXPECT_TRUE(dialog.eject_box.checked.value);
    dialog.set_destination_folder("");
    std::string title, text;
    // The message box runs a nested loop inside on_ok, so its answer must be queued before the
    // call. The destination is checked first: with both paths unset, only its message appears.
    answer_next_box(title, text);
    EXPECT_FALSE(dialog.on_ok());
    EXPECT_EQ(text, "Before you continue, please set the destination path.");
    // With the destination given, the next refusal comes from the second copy box, which is still
    // checked and has no path.
    dialog.set_destination_folder(data.folder("out"));
    answer_next_box(title, text);
    EXPECT_FALSE(dialog.on_ok());
    EXPECT_EQ(text, "Before you continue, please set the second copy path.");
}

TEST_F(CardDialog, downloads_fill_their_own_card_stacks_and_record_the_files) {
    mounts.add(m);
    // With the alert off no end box comes up, which is why this test queues no answers for one.
    dialog.show_alert_box.checked.set(false);
    plain_download_into(data.folder("first"));
    kiv::stack_desc* first = dialog.last_card_stack;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(cat.contains_stack(first));
    // The number at the end of the key rises with each download from the card, 000001 here and
    // 000002 for the next, so a later download does not land in an earlier stack.
    EXPECT_EQ(first->path, "CFCARD-DCIM-000001");
    EXPECT_EQ(first->kind, kiv::kind_album);
    EXPECT_EQ(first->name, dialog.card_line.name.value);
    EXPECT_EQ(names_of(first),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.CR2", "IMG_0004.JPG"}));
    // The stack points at the copies, not at the card: finding the prefix at position 0 means that
    // the local path starts with the destination folder.
    EXPECT_EQ(first->photos[0]->local_path().rfind(data.path("first") + "/", 0), 0u);
    // The companions came along; the record knows every card photo.
    EXPECT_TRUE(data.exists("first/IMG_0001.THM"));
    EXPECT_TRUE(data.exists("first/IMG_0003.xmp"));
    // The record is keyed by the path on the card, not the path of the copy, together with the
    // creation time. The time is therefore read from the card's file, just as the filter compares
    // it.
    kiv::db_transfered_file record;
    ASSERT_TRUE(record.open_at(kiv::transfered_file_path));
    for (const char* f : {"IMG_0001.JPG", "IMG_0003.CR2", "IMG_0004.JPG"}) {
        kiv::time_value created, modified, accessed;
        std::int64_t size = 0;
        ASSERT_TRUE(kiv::get_file_info(sd.dcim + "/" + f, created, modified, accessed, size));
        EXPECT_TRUE(record.contains(sd.dcim + "/" + f, created)) << f;
    }
    record.close();

    // A photo taken since: "Untransfered Files" (chosen from the menu) offers only that one.
    sd.jpeg("DCIM/100CANON/IMG_0005.JPG");
    // The popup's answer is queued before the button is pressed, and the menu command is the
    // filter's own number.
    backend.popup_script.push_back(kiv::popup_command(kiv::card_untransfered_files));
    dialog.on_filter_button();
    EXPECT_EQ(dialog.filter_button.name.value, "Untransfered Files");
    // The first four photos are in the record by now, so only IMG_0005.JPG passes the filter and
    // the new stack holds a single photo.
    plain_download_into(data.folder("second"));
    kiv::stack_desc* second = dialog.last_card_stack;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->path, "CFCARD-DCIM-000002");
    EXPECT_EQ(names_of(second), std::vector<std::string>{"IMG_0005.JPG"});

    // "Locked Files", then "All Files" again from the menu.
    dialog.choose_filter(kiv::card_locked_files);
    plain_download_into(data.folder("locked"));
    EXPECT_EQ(names_of(dialog.last_card_stack), std::vector<std::string>{"IMG_0004.JPG"});
    backend.popup_script.push_back(kiv::popup_command(kiv::card_all_files));
    dialog.on_filter_button();
    EXPECT_EQ(dialog.filter, kiv::card_all_files);
    EXPECT_EQ(dialog.filter_button.name.value, "All Files");

    // Saved and reopened, each card stack keeps its own photos.
    const std::string file = data.path("cards.cat");
    ASSERT_TRUE(cat.save(file)) << cat.last_error;
    kiv::catalog reopened;
    ASSERT_EQ(reopened.open(file), kiv::catalog_open_result::opened) << reopened.last_error;
    // Gives null for an unknown key, so both lookups are asserted before their photos are read.
    auto find = [&](const std::string& key) -> kiv::stack_desc* {
        for (kiv::stack_desc* s : reopened.stacks)
            if (s->path == key) return s;
        return nullptr;
    };
    ASSERT_NE(find("CFCARD-DCIM-000001"), nullptr);
    ASSERT_NE(find("CFCARD-DCIM-000002"), nullptr);
    // Four and one, as downloaded: neither the later downloads nor the save may mix the photos of
    // stacks that came from the same card.
    EXPECT_EQ(find("CFCARD-DCIM-000001")->photos.size(), 4u);
    EXPECT_EQ(names_of(find("CFCARD-DCIM-000002")), std::vector<std::string>{"IMG_0005.JPG"});
}

TEST_F(CardDialog, each_eject_outcome_gives_its_box_later) {
    // The unmounted row goes with a mount that cannot be ejected, and its box reads the same as
    // for ejected. For busy the reason follows a colon after the card's name; for failed the
    // reason is empty, so the sentence ends at "ejected".
    const struct {
        kiv::eject_outcome outcome;
        const char* why;
        bool can_eject;
        const char* title;
        const char* text;
    } rows[] = {
        {kiv::eject_outcome::ejected, "", true, "The transfer was completed successfully.",
         "The transfer was completed successfully. It's safe now to remove the memory card and insert another one."},
        {kiv::eject_outcome::unmounted, "", false, "The transfer was completed successfully.",
         "The transfer was completed successfully. It's safe now to remove the memory card and insert another one."},
        {kiv::eject_outcome::busy, "Files are open in Photo Viewer", true,
         "The transfer was completed, but the memory card could not be ejected.",
         "The transfer was completed, but the memory card EOS_DIGITAL could not be ejected: Files are open in Photo "
         "Viewer. Do not remove it yet."},
        {kiv::eject_outcome::failed, "", true,
         "The transfer was completed, but the memory card could not be ejected.",
         "The transfer was completed, but the memory card EOS_DIGITAL could not be ejected. Do not remove it yet."},
    };
    // The program's own monitors under the card go before the eject; others stay.
    kiv::shell_notices notices;
    // Of the three watched folders two lie on the card, so the first eject brings the count from 3
    // to 1. They are not watched again, and the count stays 1 for the remaining rows.
    notices.watch_folder(data.root);
    notices.watch_folder(sd.dcim);
    notices.watch_folder(sd.root + "/DCIM");
    ASSERT_EQ(notices.watched_count(), 3);
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(n);
        m.can_eject = r.can_eject;
        // Each row needs the card mounted afresh: a safe outcome has taken the mount away, and
        // after the other outcomes the end of the loop removes it.
        mounts.add(m);
        mounts.script_eject(r.outcome, r.why);
        std::string title, text;
        answer_next_box(title, text);
        // The counter runs on across rows, so each row compares with the value it started from.
        const int answered = dialog.ejects_answered;
        // A folder of its own for each row keeps copies from earlier rows out of the way, which
        // would otherwise be met as existing files.
        plain_download_into(data.folder("out" + std::to_string(n++)));
        // The download's end asked for the eject and returned: the outcome comes later.
        EXPECT_EQ(dialog.ejects_answered, answered);
        // Title is declared inside the loop and starts empty, so an empty title here shows that
        // the box has not come up yet.
        EXPECT_TRUE(title.empty());
        deliver_until([&] { return dialog.ejects_answered == answered + 1; });
        EXPECT_EQ(title, r.title);
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(mounts.eject_requests.back(), sd.root);
        EXPECT_EQ(notices.watched_count(), 1);
        // A safe outcome must already have cleared the card from the dialog. Otherwise the card is
        // still mounted and is removed by hand for the next row.
        if (kiv::safe_to_remove(r.outcome)) {
            EXPECT_FALSE(dialog.has_card());
        } else {
            mounts.remove(sd.root);
        }
    }
}

// "All Files" downloaded again into the folder of an earlier download whose copies were edited
// since: the dialog's rule replaces them with the card's originals and sends them to the trash;
// the end box, with or without the eject, and the log say how many, never only "completed
// successfully". Unchanged copies are not counted.
TEST_F(CardDialog, a_download_over_edited_copies_says_how_many_went_to_the_trash) {
    mounts.add(m);
    // Without an eject the end box comes up within the download itself, so its text can be checked
    // as soon as plain_download_into returns.
    dialog.eject_box.checked.set(false);
    const std::string out = data.folder("out");
    std::string title, text;
    answer_next_box(title, text);
    plain_download_into(out);
    EXPECT_EQ(text, dialog.card_line.name.value);
    // Changes one photo and one sidecar, which makes the count 2: a companion counts like a photo,
    // and the untouched copies add nothing.
    auto edit_copies = [&] {
        photo_folder::write_text(out + "/IMG_0001.JPG", "edited photo");
        photo_folder::write_text(out + "/IMG_0003.xmp", "edited sidecar");
    };
    const std::string said = "2 existing copies differed from the card's and were moved to the Trash and replaced.";
    edit_copies();
    answer_next_box(title, text);
    plain_download_into(out);
    EXPECT_EQ(title, "The transfer was completed successfully.");
    // The notice goes on a line before the card's caption, while the title still reports success
    // because no file failed.
    EXPECT_EQ(text, said + "\n" + dialog.card_line.name.value);
    // The edited copies now hold the card's content again; the sidecar on the card was written
    // with its own name as text.
    EXPECT_EQ(data.content("out/IMG_0001.JPG"), photo_folder::read_text(sd.dcim + "/IMG_0001.JPG"));
    EXPECT_EQ(data.content("out/IMG_0003.xmp"), "IMG_0003.xmp");
    const std::string log = photo_folder::read_text(out + "/tamor_ingest_log.txt");
    // The line breaks on both sides require the notice to stand as a whole line in the log.
    EXPECT_NE(log.find("\n" + said + "\n"), std::string::npos) << log;

    // Through the eject: its box says it too.
    dialog.eject_box.checked.set(true);
    mounts.script_eject(kiv::eject_outcome::ejected, "");
    // The previous download restored both copies, so they must be edited again; the count is again
    // 2 and does not add up over downloads.
    edit_copies();
    // The box before this one left the same title behind, so without clearing it the title check
    // below could pass on the old value.
    title.clear();
    answer_next_box(title, text);
    const int answered = dialog.ejects_answered;
    plain_download_into(out);
    deliver_until([&] { return dialog.ejects_answered == answered + 1; });
    EXPECT_EQ(title, "The transfer was completed successfully.");
    EXPECT_NE(text.find(said), std::string::npos) << text;

    // Nothing edited: nothing said.
    mounts.add(m);
    dialog.eject_box.checked.set(false);
    answer_next_box(title, text);
    plain_download_into(out);
    // An exact comparison, so a notice about 0 replaced copies would fail here.
    EXPECT_EQ(text, dialog.card_line.name.value);
}

// Entries on the card named like photos that are no files to copy (a folder, a link to a
// folder, a link to nothing, a pipe) are left out, and the end box and the log name each with
// its reason, as failed entries; the photos beside them are copied.
TEST_F(CardDialog, odd_card_entries_are_named_with_their_reasons) {
    const std::string odd = sd.folder("DCIM/101ODD");
    sd.jpeg("DCIM/101ODD/IMG_9000.JPG");
    ASSERT_EQ(::mkdir((odd + "/IMG_9001.JPG").c_str(), 0755), 0);
    // The link leads to the folder with the four ordinary photos. If it were followed, they would
    // be found a second time and the total of 9 below would change.
    ASSERT_EQ(::symlink(sd.dcim.c_str(), (odd + "/IMG_9002.JPG").c_str()), 0);
    ASSERT_EQ(::symlink((odd + "/gone.JPG").c_str(), (odd + "/IMG_9003.JPG").c_str()), 0);
    // Opening a pipe for reading normally waits until someone writes to it, so the transfer has to
    // recognise it by its type or it could hang here.
    ASSERT_EQ(::mkfifo((odd + "/IMG_9004.JPG").c_str(), 0644), 0);
    mounts.add(m);
    dialog.eject_box.checked.set(false);
    const std::string out = data.folder("out");
    std::string title, text;
    answer_next_box(title, text);
    plain_download_into(out);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.CR2", "IMG_0004.JPG", "IMG_9000.JPG"})
        EXPECT_TRUE(data.exists(std::string("out/") + name)) << name;
    EXPECT_EQ(title, "An error occured during transfer.");
    // Nine entries are four photos in 100CANON, one in 101ODD and the four odd ones; five are
    // copied. Failures are grouped by reason, each group with its count and the names indented
    // below it.
    EXPECT_EQ(text, "An error occured during transfer.  Transfered 5 of 9 files."
                    "\nsource file cant open: it is a folder (1 file)\n    IMG_9001.JPG"
                    "\nsource file cant open: it is a link to a folder (1 file)\n    IMG_9002.JPG"
                    "\nsource file not exist: the file is a link to a file that does not exist (1 file)"
                    "\n    IMG_9003.JPG"
                    "\nsource file cant open: it is not a regular file (1 file)\n    IMG_9004.JPG");
    const std::string log = photo_folder::read_text(out + "/tamor_ingest_log.txt");
    // Unlike the box, the log gives the full path on the card, so each reason can be traced to one
    // entry.
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"IMG_9001.JPG", "it is a folder"},
             {"IMG_9002.JPG", "it is a link to a folder"},
             {"IMG_9003.JPG", "the file is a link to a file that does not exist"},
             {"IMG_9004.JPG", "it is not a regular file"}})
        EXPECT_NE(log.find("(" + odd + "/" + name + ") : " + reason + "\n"), std::string::npos) << name << "\n" << log;
    // Nine line ends for nine entries: an additional line in the log, such as a summary or a
    // notice, would break this count.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << log;
    // Nothing on the card was touched.
    struct stat st{};
    ASSERT_EQ(::lstat((odd + "/IMG_9004.JPG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(sd.exists("DCIM/101ODD/IMG_9001.JPG"));
}

// Nothing is copied here: the stack's path is the card's own DCIM folder. It has to be recursive
// because the photos lie one level down in 100CANON, and the companions are again left out of its
// photos.
TEST_F(CardDialog, operate_on_card_makes_a_current_folder_stack) {
    mounts.add(m);
    ASSERT_TRUE(dialog.visible.value);
    dialog.on_operate_on_card();
    EXPECT_FALSE(dialog.visible.value);
    kiv::stack_desc* s = cat.current_stack;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kiv::kind_folder);
    EXPECT_EQ(s->path, sd.root + "/DCIM");
    EXPECT_TRUE(s->recursive);
    EXPECT_EQ(s->name, "EOS_DIGITAL (" + sd.root + ")");
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.CR2",
                                                      "IMG_0004.JPG"}));
}
