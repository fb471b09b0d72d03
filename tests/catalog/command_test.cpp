// Every undoable command done, undone and redone through the history on real files in a
// temporary folder, with files and stacks checked after each step; failing steps leave both as
// they were.
#include "tests/framework/file_contents.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "catalog/trash.h"
#include "framework/file_system.h"
#include "meta/tag.h"
#include "meta/writer.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "stack_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

using namespace stack_test;
using kiv::stack_desc;
using names = std::vector<std::string>;

// Listener for a stack's change events. hit is connected through kiv::funct, so the count tells
// how many notifications the steps under test sent.
struct counter {
    void hit() { ++count; }
    int count = 0;
};

// A catalog with one album "s" of real photo files, and the history the commands go on.
class command_test : public ::testing::Test {
protected:
    // The kind is set before the stack joins the catalog. The test that deletes the stack checks
    // that this kind comes back with the undo.
    void SetUp() override {
        stack = cat.new_stack("s");
        stack->kind = kiv::kind_album;
        cat.add_stack(stack);
    }
    // The paths need not name real files: tests that look at stacks alone pass made-up ones such
    // as /p/a.jpg.
    void add(const std::vector<std::string>& paths) {
        stack->add_photos(file_options(paths), true);
    }
    // Takes one character per photo in the stack's current order: '*' selects, anything else
    // deselects. Photos beyond the end of the pattern keep their selection, and surplus characters
    // are ignored. With a, b, c in the stack, "**." selects a and b.
    void select(const std::string& pattern) {
        for (size_t i = 0; i < stack->photos.size() && i < pattern.size(); ++i)
            stack->photos[i]->selected = pattern[i] == '*';
    }
    // Fills in what a command on a single stack needs. The id goes in beside the pointer because a
    // stack that was deleted and brought back is a new object, which is then found by its id.
    // Commands from here go on to history.push, and the tests do not delete them afterwards.
    template <typename C>
    C* make(const char* name) {
        auto* c = new C();
        c->name = name;
        c->catalog = &cat;
        c->stack = stack;
        c->stack_id = stack->id;
        return c;
    }

    // Members are destroyed in reverse order: the history goes first, then the catalog its
    // commands point at, and the folder with the files last. Keep that order when adding a member.
    photo_folder dir;
    index_at no_index{""};
    kiv::catalog cat;
    stack_desc* stack = nullptr;
    kiv::undo_redo_history history;
};

// ---- Ratings, labels and names --------------------------------------------------------------

TEST_F(command_test, rating_and_label_done_undone_redone_in_the_files) {
    // The files are read back by exiftool rather than by the code under test, so without it there
    // is nothing to compare with.
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    const std::string a = dir.jpeg("a.jpg"), b = dir.jpeg("b.jpg"), c = dir.jpeg("c.jpg");
    add({a, b, c});
    // Writes a known starting state into the files as well as the entries, so that an undo has
    // something to put back. Rating 2 with label 1 reads as "2|Select" in exiftool's answer.
    for (auto* e : stack->photos) {
        e->rating = 2;
        e->label = 1;
        stack_test::write_marks(*e, true, true);
    }
    // c stays unselected. It is the control: its file has to read "2|Select" in all three
    // snapshots.
    select("**.");
    counter ratings, labels;
    stack->ratings_changed.add(kiv::funct<counter>(&ratings, &counter::hit));
    stack->labels_changed.add(kiv::funct<counter>(&labels, &counter::hit));

    // The command records an edit that is made outside it. capture_before has to run while the
    // entries still hold the old values and capture_after once they hold the new ones; swapped or
    // late calls would record the wrong end state.
    auto* cmd = make<kiv::modify_command>("Rating");
    cmd->capture_before();
    for (auto* e : stack->photos) {
        if (!e->selected) continue;
        kiv::step_rating_code(e->rating, kiv::edit_step_up);  // the view's edit
        e->label = 4;
        stack_test::write_marks(*e, true, true);
    }
    cmd->capture_after();
    history.push(cmd);
    // Each step's files are kept aside and read by one exiftool run at the end.
    names snapshots;
    // The running count keeps the copies apart and in order: done_0, done_1, done_2, undone_3 and
    // so on. copy_file takes the destination first and the source second.
    auto keep = [&](const char* step) {
        for (const std::string& p : {a, b, c}) {
            snapshots.push_back(dir.path(std::string(step) + "_" + std::to_string(snapshots.size()) + ".jpg"));
            ASSERT_TRUE(kiv::copy_file(snapshots.back(), p, false));
        }
    };
    keep("done");

    EXPECT_TRUE(stack_test::undo(history));
    EXPECT_EQ(stack->photos[0]->rating, 2);
    EXPECT_EQ(stack->photos[1]->label, 1);
    // Two photos were changed, so the undo accounts for two notifications of each kind; the
    // unselected c adds none.
    EXPECT_EQ(ratings.count, 2);
    EXPECT_EQ(labels.count, 2);
    keep("undone");

    EXPECT_TRUE(stack_test::redo(history));
    EXPECT_EQ(stack->photos[1]->rating, 3);
    keep("redone");
    // Nine answers in the order of the snapshots: a, b, c after the edit, then after the undo,
    // then after the redo. Label 4 reads as "Approved", and the rating went from 2 to 3 by one
    // step up.
    EXPECT_EQ(exiftool_rating_labels(snapshots),
              (names{"3|Approved", "3|Approved", "2|Select", "2|Select", "2|Select", "2|Select",
                     "3|Approved", "3|Approved", "2|Select"}));
}

// A step moves in the history as far as it reached the files: an undo refused for every photo
// stays to be asked for again; one refused for some moves only the photos it wrote, and the rest
// stays behind as a command of its own. Through the write queue as through a plain call.
TEST_F(command_test, an_undo_or_redo_moves_in_the_history_only_the_photos_it_wrote) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "through the write queue" : "called");
        const std::string a = dir.jpeg("a.jpg"), b = dir.jpeg("b.jpg");
        add({a, b});
        // A history of its own for each pass, so that counts and indexes start from nothing and
        // the fixture's history does not mix in.
        kiv::undo_redo_history h;
        kiv::write_queue writes;
        // Runs one undo or redo and returns whether it was complete, whichever road is taken. On
        // the queued road the result comes through the callback, which may be handed a null
        // command; that counts as not complete. The callback writes to locals, so it has to run
        // before the lambda returns, which the check on ended confirms.
        auto step = [&](bool forward) {
            if (!queued) return forward ? stack_test::redo(h) : stack_test::undo(h);
            bool complete = false, ended = false;
            auto done = [&](kiv::command* c) {
                complete = c && c->complete;
                ended = true;
            };
            if (forward)
                h.redo(writes, done);
            else
                h.undo(writes, done);
            EXPECT_TRUE(ended) << "a write that waits for no lock ends before the call returns";
            return complete;
        };
        // Both entries start at 0, so the string of ratings reads "00" when undone and "44" when
        // done.
        for (auto* e : stack->photos) {
            e->rating = 0;
            e->label = 0;
            e->selected = true;
        }
        auto* cmd = make<kiv::modify_command>("Rating");
        cmd->capture_before();
        for (auto* e : stack->photos) {
            e->rating = 4;
            ASSERT_TRUE(stack_test::write_marks(*e, false, true));
        }
        cmd->capture_after();
        h.push(cmd);
        // Two digits in stack order, a then b: "04" means that a is undone while b still has its
        // new rating.
        auto ratings = [&] {
            return std::to_string(stack->photos[0]->rating) + std::to_string(stack->photos[1]->rating);
        };

        // Neither photo takes the undo (a pipe in its place is refused at once): nothing moves.
        const std::string good_a = dir.content("a.jpg"), good_b = dir.content("b.jpg");
        // mkfifo fails on a path that exists, so the file goes first. That destroys its content,
        // which is why good_a and good_b are read before the first call; they hold the files as
        // the edit left them, with rating 4.
        auto refuse = [&](const std::string& p) {
            ::unlink(p.c_str());
            ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        };
        // The pipe is removed before the file is written: opening a pipe for writing would block
        // until a reader came.
        auto mend = [&](const std::string& name, const std::string& content) {
            ::unlink(dir.path(name).c_str());
            dir.file(name, content);
        };
        refuse(a);
        refuse(b);
        // With both writes refused, the command stays the last one done: index 0 of a single
        // command, nothing ahead of it to redo, and entries that still agree with the edit.
        EXPECT_FALSE(step(false));
        EXPECT_EQ(ratings(), "44");
        EXPECT_EQ(h.count(), 1);
        EXPECT_EQ(h.index.get(), 0);
        EXPECT_EQ(h.redo_name(), "");

        // Only a takes it: a moves to the redo side, b stays to be undone.
        mend("a.jpg", good_a);
        // The one command splits in two. The part for b keeps index 0 and is still to be undone,
        // the part for a sits behind it on the redo side, so the count is 2 and both sides show
        // the same name. The step reports false because it was not complete, and cmd carries the
        // reason with the name of the refused file.
        EXPECT_FALSE(step(false));
        EXPECT_NE(cmd->failure.find("b.jpg"), std::string::npos) << cmd->failure;
        EXPECT_EQ(ratings(), "04");
        ASSERT_EQ(h.count(), 2);
        EXPECT_EQ(h.index.get(), 0);
        EXPECT_EQ(h.undo_name(), "Rating");
        EXPECT_EQ(h.redo_name(), "Rating");

        // b taken once its file is whole again; both redone in turn.
        mend("b.jpg", good_b);
        // An index of -1 means that no command is left to undo. Both parts are now on the redo
        // side.
        EXPECT_TRUE(step(false));
        EXPECT_EQ(ratings(), "00");
        EXPECT_EQ(h.index.get(), -1);
        // Redo takes the part nearest to the index first. That is b, hence "04", and the second
        // redo brings a to "44". The index ends at 1, the last of the two commands.
        EXPECT_TRUE(step(true));
        EXPECT_EQ(ratings(), "04");
        EXPECT_TRUE(step(true));
        EXPECT_EQ(ratings(), "44");
        EXPECT_EQ(h.index.get(), 1);
        EXPECT_EQ(h.redo_name(), "");

        // The next pass uses the same file names and reads photos[0] and photos[1], so entries and
        // files of this pass have to be gone first.
        stack->remove_photos(file_options({a, b}));
        ::unlink(a.c_str());
        ::unlink(b.c_str());
    }
}

// Permission bits do not hold root back, so the steps run through as_unprivileged and their checks
// are folded into the bool it returns. The entry has to go from 5 to 1 and back to 5 while the
// bytes of the file stay as they were.
TEST_F(command_test, a_read_only_photo_keeps_its_file_while_its_entry_changes) {
    const std::string a = dir.jpeg("a.jpg");
    const std::string before = dir.content("a.jpg");
    const bool ok = as_unprivileged([&] {
        stack->add_photos(file_options({a}), true);
        stack->photos[0]->selected = true;
        stack->photos[0]->rating = 1;
        auto* cmd = make<kiv::modify_command>("Rating");
        cmd->capture_before();
        stack->photos[0]->rating = 5;
        cmd->capture_after();
        history.push(cmd);
        stack_test::undo(history);
        // is_read_only is part of the check because the test rests on it: with a writable photo,
        // unchanged bytes would not show that the steps left a protected file alone.
        const bool undone = stack->photos[0]->rating == 1 && stack->photos[0]->is_read_only();
        stack_test::redo(history);
        return undone && stack->photos[0]->rating == 5;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir.content("a.jpg"), before);
}

// assign_from treats a step code in the incoming record as a change to the value already in the
// target, and a plain value as its replacement. The four number fields cover a step from the
// middle, at the top and from below zero, and a plain value.
TEST_F(command_test, records_copy_by_the_step_rule) {
    kiv::modification_record target;
    target.undo_rating = 2;
    target.undo_label = 7;
    target.redo_rating = -1;
    target.redo_label = 3;
    kiv::modification_record edit;
    // The record's fields are eight bits wide, so the step code has to be narrowed to be stored in
    // place of a rating or label.
    edit.undo_rating = static_cast<std::int8_t>(kiv::edit_step_up);
    edit.undo_label = static_cast<std::int8_t>(kiv::edit_step_up);
    edit.redo_rating = static_cast<std::int8_t>(kiv::edit_step_up);
    edit.redo_label = 5;
    edit.redo_name = "x.jpg";
    target.assign_from(edit);
    // One step up takes 2 to 3 and -1 to 0, while 7 stays 7 instead of running past the end. The
    // plain 5 replaces the 3, and the name is taken over as it is.
    EXPECT_EQ(target.undo_rating, 3);
    EXPECT_EQ(target.undo_label, 7);
    EXPECT_EQ(target.redo_rating, 0);
    EXPECT_EQ(target.redo_label, 5);
    EXPECT_EQ(target.redo_name, "x.jpg");
}

// The companions have their extensions in different case, and IMG_2.CR2 is a bystander that must
// keep its name throughout.
TEST_F(command_test, renaming_with_companions_in_either_case) {
    const std::string photo = dir.file("IMG_1.CR2", "raw");
    dir.file("IMG_1.XMP", "side");
    dir.file("IMG_1.thm", "thumb");
    dir.file("IMG_2.CR2", "other");
    add({photo, dir.path("IMG_2.CR2")});
    select("*.");
    counter renamed;
    stack->names_changed.add(kiv::funct<counter>(&renamed, &counter::hit));

    auto* cmd = make<kiv::modify_command>("Renaming");
    cmd->capture_before();
    // The new name is given without an extension: photo and companions each keep their own, in the
    // case they had, so "beach" gives beach.CR2, beach.XMP and beach.thm.
    ASSERT_TRUE(kiv::rename_photo_file("beach", *stack->photos[0], stack));
    cmd->capture_after();
    history.push(cmd);
    // The expected lists are in byte order, where capitals sort before small letters; that is why
    // IMG_2.CR2 stands ahead of the beach files.
    const names renamed_files = {"IMG_2.CR2", "beach.CR2", "beach.XMP", "beach.thm"};
    const names original_files = {"IMG_1.CR2", "IMG_1.XMP", "IMG_1.thm", "IMG_2.CR2"};
    EXPECT_EQ(dir.names(), renamed_files);

    EXPECT_TRUE(stack_test::undo(history));
    EXPECT_EQ(dir.names(), original_files);
    // describe gives the names in stack order with a star behind each selected photo, so these
    // lines also check that the selection survives the renaming.
    EXPECT_EQ(describe(*stack), "IMG_1.CR2* IMG_2.CR2");
    // The counter was connected before the rename, so this is the total of the edit and its undo:
    // one notification.
    EXPECT_EQ(renamed.count, 1);
    EXPECT_TRUE(stack_test::redo(history));
    EXPECT_EQ(dir.names(), renamed_files);
    EXPECT_EQ(dir.content("beach.CR2"), "raw");
    EXPECT_EQ(describe(*stack), "beach.CR2* IMG_2.CR2");

    // The old name is taken in the meantime: the undo moves nothing and says why.
    dir.file("IMG_1.CR2", "newcomer");
    EXPECT_FALSE(stack_test::undo(history));
    EXPECT_FALSE(cmd->failure.empty());
    EXPECT_EQ(dir.content("IMG_1.CR2"), "newcomer");
    EXPECT_EQ(dir.content("beach.CR2"), "raw");
    EXPECT_EQ(describe(*stack), "beach.CR2* IMG_2.CR2");
    // It applied nothing, so it stays to be asked for again, and goes once the name is free.
    EXPECT_EQ(history.undo_name(), "Renaming");
    EXPECT_EQ(history.redo_name(), "");
    ::unlink(dir.path("IMG_1.CR2").c_str());
    EXPECT_TRUE(stack_test::undo(history));
    EXPECT_EQ(describe(*stack), "IMG_1.CR2* IMG_2.CR2");

    // The file is gone: the redo changes no file and keeps the entry's name.
    ::unlink(dir.path("beach.CR2").c_str());
    ::unlink(dir.path("IMG_1.CR2").c_str());
    stack->photos[0]->name = "IMG_1.CR2";
    stack->photos[0]->file = file_option(dir.path("IMG_1.CR2"));
    // The whole folder is compared, so a redo that moved the companions without their photo would
    // show up here.
    const names before = dir.names();
    EXPECT_FALSE(stack_test::redo(history));
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(stack->photos[0]->name, "IMG_1.CR2");
}

TEST_F(command_test, renaming_follows_in_the_search_index) {
    const std::string photo = dir.jpeg("a.jpg");
    // Neither the rename nor the history is given the path of an index; index_at is what directs
    // their updates to this file.
    index_at index(dir.path("index.idx"));
    {
        // The database lives in a block of its own, so that it is closed before the updates work
        // on the same file.
        kiv::db_search db;
        ASSERT_TRUE(db.open(dir.path("index.idx")));
        db.index(photo, false);
    }
    add({photo});
    select("*");
    auto* cmd = make<kiv::modify_command>("Renaming");
    cmd->capture_before();
    ASSERT_TRUE(kiv::rename_photo_file("b", *stack->photos[0], stack));
    cmd->capture_after();
    history.push(cmd);
    // Opens the index anew for each look, so the answer comes from what was stored in the file.
    auto listed = [&] {
        kiv::db_search db;
        db.open(dir.path("index.idx"));
        kiv::string_list urls;
        db.list_all(urls);
        return urls;
    };
    // The index follows on a thread of its own.
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
    // The comparison is with a list of exactly one entry: the old path has to be gone, not just
    // joined by the new one.
    EXPECT_EQ(listed(), kiv::string_list{dir.path("b.jpg")});
    stack_test::undo(history);
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
    EXPECT_EQ(listed(), kiv::string_list{dir.path("a.jpg")});
}

// ---- Rotation -------------------------------------------------------------------------------

TEST_F(command_test, rotation_through_the_exif_orientation) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    // Takes the place of a view that shows the photo. It adds up the photos it is asked to reload,
    // so a step that forgets the views, or tells them twice, changes the sum.
    struct reloader : kiv::photo_reloader {
        void reload_images(const kiv::open_option_list& photos) override { reloaded += photos.size(); }
        size_t reloaded = 0;
    } view;
    const std::string a = dir.jpeg("a.jpg");
    add({a});
    select("*");
    // Sizes other than 0, so that the 0 after the undo shows that the step dropped the remembered
    // width. A quarter turn swaps the sides, so the old size can't be kept.
    stack->photos[0]->width = 8;
    stack->photos[0]->height = 8;
    // This command is filled by hand instead of by captures: each photo has a pair at the same
    // index, orientation before and orientation after. In the Exif standard 1 is upright and 6
    // asks for a quarter turn clockwise.
    auto* cmd = make<kiv::modify_rotation_command>("Rotation");
    cmd->photos = file_options({a});
    cmd->orientations = {{1, 6}};
    cmd->views = {&view};
    meta::tag_list tags;
    tags.emplace_back("exif", "Orientation", "6", "", "");
    ASSERT_TRUE(meta::write_tags_all_blocks(a, tags));  // the creator's edit
    history.push(cmd);
    names snapshots;
    // Keeps a copy of the file after each step, so that a single exiftool run can read step0,
    // step1 and step2 together at the end.
    auto keep = [&] {
        snapshots.push_back(dir.path("step" + std::to_string(snapshots.size()) + ".jpg"));
        ASSERT_TRUE(kiv::copy_file(snapshots.back(), a, false));
    };
    keep();

    EXPECT_TRUE(stack_test::undo(history));
    keep();
    EXPECT_EQ(stack->photos[0]->width, 0);
    EXPECT_EQ(view.reloaded, 1u);
    EXPECT_TRUE(stack_test::redo(history));
    keep();
    EXPECT_EQ(view.reloaded, 2u);
    EXPECT_EQ(exiftool_orientations(snapshots), (names{"6", "1", "6"}));
}

// A JFIF segment first and the Exif segment behind it, as many editors write: the picture, its
// Exif thumbnail and its export come out upright for every orientation, and the rotation command
// changes the orientation's value in place and nothing else.
namespace jfif_first {

using bytes = std::vector<std::uint8_t>;

bytes file_bytes(const std::string& path) { return tamor_test::read_file_bytes(path); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is whole when the next line reads it. Binary mode keeps the bytes from being translated.
void put_bytes(const std::string& path, const bytes& content) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                               std::streamsize(content.size()));
}

// A w x h JPEG, black with a white block in its top-left corner, as libjpeg writes it (JFIF first).
bytes corner_jpeg(const std::string& scratch, int w, int h, int block) {
    pix::write_image_options o;
    o.jpeg_quality = 95;
    // allocate takes the format between width and height. Each pixel is three equal bytes, so a
    // check of one channel is enough later on.
    o.bitmap.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) o.bitmap.row(y)[x * 3 + c] = x < block && y < block ? 255 : 0;
    // A failed write gives an empty result, which the test's check on the size of the picture
    // turns into a stop before any byte of it is indexed.
    if (!pix::write_jpeg(o, scratch)) return {};
    return file_bytes(scratch);
}

// An Exif APP1 (little-endian TIFF): IFD0 with the orientation, IFD1 with the thumbnail.
bytes exif_segment(int orientation, const bytes& thumbnail) {
    // Both helpers append the low byte first, as the "II" header announces: 0x0112 becomes 12 01,
    // and an offset of 26 becomes 1A 00 00 00.
    auto u16 = [](bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](bytes& b, std::uint32_t v) { u16(b, v & 0xFFFF); u16(b, v >> 16); };
    // The TIFF header: the byte order, the number 42 and, next, the offset of the first directory.
    // That is 8, directly behind the header. Offsets in here count from the first byte of this
    // header, not from the start of the segment or file.
    bytes t = {'I', 'I', 0x2A, 0};
    u32(t, 8);
    u16(t, 1);
    // Writes one directory entry of 12 bytes: tag, type, a count of 1 and a four-byte value field.
    // A short (type 3) takes the first two bytes of that field and needs two zero bytes of
    // padding; a long (type 4) fills it.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        u16(t, tag);
        u16(t, type);
        u32(t, 1);
        if (type == 3) {
            u16(t, value);
            u16(t, 0);
        } else {
            u32(t, value);
        }
    };
    entry(0x0112, 3, std::uint32_t(orientation));
    // IFD1 starts where IFD0 ends: 8 bytes of header, 2 for the entry count, 12 for the one entry
    // and 4 for the link to the next directory make 26. The link is written right below with this
    // very value.
    const std::uint32_t ifd1 = 8 + 2 + 12 + 4;
    u32(t, ifd1);
    u16(t, 2);
    // Tags 513 and 514 are the thumbnail's offset and length. IFD1 takes 2 + 24 + 4 bytes from 26
    // on, so the thumbnail begins at 56, which is where it is appended. An entry added to either
    // directory moves these offsets.
    entry(513, 4, ifd1 + 2 + 24 + 4);
    entry(514, 4, std::uint32_t(thumbnail.size()));
    u32(t, 0);
    t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), t.begin(), t.end());
    // The two length bytes were left at 0 until the size was known. JPEG stores them high byte
    // first, unlike the TIFF part, and the length counts itself but not the two marker bytes. The
    // segment has to stay below 64 KB, so the thumbnail must be small.
    seg[2] = std::uint8_t((seg.size() - 2) >> 8);
    seg[3] = std::uint8_t(seg.size() - 2);
    return seg;
}

// Where the stored picture's top-left corner shows after each orientation (TIFF 6.0, tag 274).
struct corner {
    bool right, bottom;
};
// Indexed by the orientation itself, 1 to 8; entry 0 is a filler. For 6 it gives right and not
// bottom: after a quarter turn clockwise the stored top-left corner shows at the top right.
constexpr corner shown_corner[9] = {{false, false}, {false, false}, {true, false}, {true, true}, {false, true},
                                    {false, false}, {true, false},  {true, true}, {false, true}};

}  // namespace jfif_first

TEST_F(command_test, jfif_first_photos_show_upright_and_rotate_in_place) {
    using namespace jfif_first;
    // Both pictures go through the same scratch file. That works because corner_jpeg hands back
    // the bytes, so the second write does not touch the first picture.
    const bytes picture = corner_jpeg(dir.path("scratch.jpg"), 64, 32, 16);
    const bytes thumbnail = corner_jpeg(dir.path("scratch.jpg"), 32, 16, 8);
    ASSERT_GT(picture.size(), 20u);
    ASSERT_EQ(picture[3], 0xE0) << "libjpeg writes JFIF first";
    // The end of the JFIF segment: 2 bytes of start marker and 2 of segment marker, then a length
    // that counts from its own first byte. A length of 00 10 gives 4 + 16 = 20.
    const std::size_t app0_end = 4 + (std::size_t{picture[4]} << 8 | picture[5]);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // Splices the Exif segment in between the JFIF segment and the rest of the picture, once
        // for each orientation, so that the eight files differ in the orientation value alone.
        bytes file(picture.begin(), picture.begin() + std::ptrdiff_t(app0_end));
        const bytes exif = exif_segment(o, thumbnail);
        file.insert(file.end(), exif.begin(), exif.end());
        file.insert(file.end(), picture.begin() + std::ptrdiff_t(app0_end), picture.end());
        const std::string path = dir.path("o" + std::to_string(o) + ".jpg");
        put_bytes(path, file);
        add({path});

        // Checks the size and two opposite corners. Orientations from 5 on swap the sides. The
        // samples lie one pixel in from the edge, and the limits of 200 and 60 leave room for JPEG
        // and scaling losses. For orientation 6 and a 64 x 32 picture the bitmap is 32 x 64, with
        // white expected at (30, 1) and black at (1, 62).
        auto upright = [&](const pix::bitmap& b, int w, int h, const char* what) {
            const bool turned = o >= 5;
            ASSERT_EQ(b.width, turned ? h : w) << what;
            ASSERT_EQ(b.height, turned ? w : h) << what;
            const int bpp = pix::bytes_per_pixel(b.format);
            const int x = shown_corner[o].right ? b.width - 2 : 1, y = shown_corner[o].bottom ? b.height - 2 : 1;
            EXPECT_GT(b.row(y)[x * bpp], 200) << what << ": the white corner";
            EXPECT_LT(b.row(b.height - 1 - y)[(b.width - 1 - x) * bpp], 60) << what << ": the opposite corner";
        };
        pix::read_image_options thumb;
        thumb.requested_size = 16;  // the Exif thumbnail's road
        ASSERT_TRUE(pix::read_image(path, thumb));
        // The size expected is that of the embedded thumbnail, 32 x 16, while the picture itself
        // is 64 x 32.
        upright(thumb.bitmap, 32, 16, "thumbnail");
        pix::read_image_options preview;
        preview.requested_size = 0;
        ASSERT_TRUE(pix::read_image(path, preview));
        upright(preview.bitmap, 64, 32, "preview");
        const std::string exported = dir.path("export" + std::to_string(o) + ".jpg");
        // The export has to fit into 48 x 48, so 64 x 32 becomes 48 x 24, or 24 x 48 when turned.
        // It is read back with the same reader as its source, so an orientation left in the export
        // beside turned pixels would turn it twice and fail the check.
        ASSERT_TRUE(pix::convert_image_file(path, exported, 48, 48, 0, 72, true, false, false, nullptr, 95));
        pix::read_image_options out;
        out.requested_size = 0;
        ASSERT_TRUE(pix::read_image(exported, out));
        upright(out.bitmap, 48, 24, "export");

        // The rotation: the orientation's value changes where it stands, and nothing else.
        const int next = o % 8 + 1;
        bytes rotated = file;
        // The low byte of the orientation value, counted from the start of the Exif segment: 10
        // bytes up to the TIFF header, 8 of header, 2 of entry count, then 8 of tag, type and
        // count. That is byte 28 behind app0_end.
        rotated[app0_end + 10 + 8 + 2 + 8] = std::uint8_t(next);
        meta::tag_list tags;
        tags.emplace_back("exif", "Orientation", std::to_string(next), "", "");
        ASSERT_TRUE(meta::write_tags_all_blocks(path, tags));  // the creator's edit
        // The whole file is compared, so a rewrite that moved a segment or touched the thumbnail
        // would fail too. Comparing to a bool keeps a mismatch from printing both files.
        EXPECT_TRUE(file_bytes(path) == rotated);
        auto* cmd = make<kiv::modify_rotation_command>("Rotation");
        cmd->photos = file_options({path});
        cmd->orientations = {{o, next}};
        history.push(cmd);
        EXPECT_TRUE(stack_test::undo(history));
        EXPECT_TRUE(file_bytes(path) == file);
        EXPECT_TRUE(stack_test::redo(history));
        EXPECT_TRUE(file_bytes(path) == rotated);
        int value = 0;
        ASSERT_TRUE(pix::read_exif_orientation(path, value));
        EXPECT_EQ(value, next);
    }
}

// ---- Remove and reject ----------------------------------------------------------------------

TEST_F(command_test, remove_and_its_undo) {
    add({dir.file("a.jpg"), dir.file("b.jpg"), dir.file("c.jpg")});
    // A rating that differs from that of an entry nobody has rated, so the undo shows whether it
    // brings the old marks back.
    for (auto* e : stack->photos) e->rating = 4;
    select(".*.");
    // Logs the list events with the number of photos in each, so that both their order and their
    // size can be checked as one string.
    struct lists {
        void removing(kiv::stack_desc*&, kiv::open_option_list& l) { log += "removing " + std::to_string(l.size()) + " "; }
        void added(kiv::stack_desc*&, kiv::open_option_list& l) { log += "added " + std::to_string(l.size()) + " "; }
        std::string log;
    } seen;
    stack->photos_removing_list.connect(
        kiv::delegate_funct_p2<lists, kiv::stack_desc*, kiv::open_option_list>(&seen, &lists::removing));
    stack->photos_added_list.connect(
        kiv::delegate_funct_p2<lists, kiv::stack_desc*, kiv::open_option_list>(&seen, &lists::added));
    auto* cmd = make<kiv::remove_command>("Remove");
    // Has to come before remove_selected: afterwards the selected photo is no longer in the stack
    // to be recorded.
    cmd->capture_before();
    stack->remove_selected();
    history.push(cmd);
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg");

    stack_test::undo(history);
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg b.jpg") << "back at the end, unselected";
    // The photo comes back by a new entry, without the 4 it had. A rating of -3 is what an entry
    // holds that has not been given one.
    EXPECT_EQ(stack->photos[2]->rating, -3);
    EXPECT_EQ(stack->photos[2]->label, -2);
    EXPECT_EQ(stack->photos[2]->flag, -2);
    stack_test::redo(history);
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg");
    EXPECT_EQ(dir.names(), (names{"a.jpg", "b.jpg", "c.jpg"})) << "no file is touched";
    // The listeners were connected before the removal, yet the log holds just the undo's and the
    // redo's event: the direct call of remove_selected sends neither.
    EXPECT_EQ(seen.log, "added 1 removing 1 ");
}

TEST_F(command_test, reject_and_its_undo) {
    add({dir.file("a.jpg"), dir.file("b.jpg"), dir.file("c.jpg")});
    select("**.");
    auto* cmd = make<kiv::reject_command>("Reject");
    cmd->capture_before();
    // The photos are collected first and then handed over as a list, since reject_photos takes
    // them out of this stack and puts them into the catalog's reject stack.
    kiv::open_option_list selected;
    stack->collect_selected(selected);
    stack->reject_photos(selected);
    history.push(cmd);
    EXPECT_EQ(describe(*stack), "c.jpg");
    EXPECT_EQ(describe(cat.reject_stack), "a.jpg b.jpg");

    stack_test::undo(history);
    // Both come back in their own order but behind c, and with fresh marks. A redo gives the
    // rejected entries a rating of -1 again.
    EXPECT_EQ(describe(*stack), "c.jpg a.jpg b.jpg");
    EXPECT_EQ(stack->photos[1]->rating, -3);
    EXPECT_TRUE(cat.reject_stack.photos.empty());
    stack_test::redo(history);
    EXPECT_EQ(describe(*stack), "c.jpg");
    EXPECT_EQ(describe(cat.reject_stack), "a.jpg b.jpg");
    EXPECT_EQ(cat.reject_stack.photos[0]->rating, -1);
}

// A step of Remove or Reject names the photos it takes out or brings back, each by the key that a
// write holding the photo from before orders its writes by, so that it waits for those writes
// only; the stacks change when the step is asked for, and its turn only tells that it did.
TEST_F(command_test, remove_and_reject_steps_name_their_photos_and_change_the_stacks_when_asked) {
    const std::string a = dir.file("a.jpg"), b = dir.file("b.jpg"), c = dir.file("c.jpg");
    add({a, b, c});
    // References taken from the entries before the steps, as a write under way would hold them.
    // Below, their key has to stay the same while entry() leads to whichever entry now stands for
    // the photo.
    const kiv::photo_ref a_written(*stack->photos[0]), b_written(*stack->photos[1]);
    // Plays the part of the queue for one turn. The job has to come without a write, and its
    // finish, if there is one, is called by hand; after that the command tells whether it was
    // complete.
    auto turn = [](kiv::command& cmd, bool forward) {
        kiv::write_job job = cmd.step(forward);
        EXPECT_FALSE(job.write) << "no file is touched";
        if (job.finish) job.finish();
        return cmd.complete;
    };

    select(".*.");
    auto* remove = make<kiv::remove_command>("Remove");
    remove->capture_before();
    stack->remove_selected();
    history.push(remove);
    // ask_step does two things here: it returns the keys to wait for and changes the stack at
    // once. The turn that follows must not change the stack again, so the same description is
    // checked on both sides of it.
    EXPECT_EQ(kiv::keys_of(remove->ask_step(false)), (names{b_written.key()}));
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg b.jpg") << "not shown when asked";
    EXPECT_EQ(b_written.entry(), stack->photos[2]) << "the entry brought back is not the photo's";
    EXPECT_TRUE(turn(*remove, false));
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg b.jpg");
    EXPECT_EQ(kiv::keys_of(remove->ask_step(true)), (names{b_written.key()}));
    EXPECT_EQ(describe(*stack), "a.jpg c.jpg");
    EXPECT_TRUE(turn(*remove, true));

    // The stack is now a, c, as b was taken out again by the redo, so this pattern selects a.
    select("*.");
    auto* reject = make<kiv::reject_command>("Reject");
    reject->capture_before();
    kiv::open_option_list selected;
    stack->collect_selected(selected);
    stack->reject_photos(selected);
    history.push(reject);
    EXPECT_EQ(kiv::keys_of(reject->ask_step(false)), (names{a_written.key()}));
    EXPECT_EQ(describe(*stack), "c.jpg a.jpg");
    EXPECT_TRUE(cat.reject_stack.photos.empty());
    EXPECT_EQ(a_written.entry(), stack->photos[1]);
    EXPECT_TRUE(turn(*reject, false));
    EXPECT_EQ(kiv::keys_of(reject->ask_step(true)), (names{a_written.key()}));
    EXPECT_EQ(describe(*stack), "c.jpg");
    EXPECT_EQ(describe(cat.reject_stack), "a.jpg");
    EXPECT_TRUE(turn(*reject, true));
    EXPECT_EQ(dir.names(), (names{"a.jpg", "b.jpg", "c.jpg"}));
}

// ---- Drops onto stacks ----------------------------------------------------------------------

TEST_F(command_test, drop_by_copy_and_by_move) {
    for (int mode : {0, 1}) {
        kiv::catalog c;
        stack_desc* source = c.new_stack("source");
        stack_desc* target = c.new_stack("target");
        c.add_stack(source);
        c.add_stack(target);
        source->add_photos(file_options({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}), true);
        target->add_photos(file_options({"/p/x.jpg"}), true);
        // a and c are dropped and b stays behind, so a transfer of the whole stack would be
        // noticed.
        source->photos[0]->selected = source->photos[2]->selected = true;

        // A drop concerns two stacks, so the command is filled here instead of by make, with
        // pointer and id for both ends. Both captures surround the transfer, as with the other
        // recorded edits.
        auto* cmd = new kiv::drag_drop_command();
        cmd->name = mode ? "Move" : "Copy";
        cmd->catalog = &c;
        cmd->source_stack = source;
        cmd->target_stack = target;
        cmd->source_id = source->id;
        cmd->target_id = target->id;
        cmd->capture_before();
        kiv::transfer_selected(mode, *source, *target);
        cmd->capture_after();
        history.push(cmd);
        // A copy leaves the source with its selection; a move takes the selected photos out. In
        // the target they arrive unselected.
        const std::string source_done = mode ? "b.jpg" : "a.jpg* b.jpg c.jpg*";
        const std::string target_done = "a.jpg c.jpg x.jpg";
        EXPECT_EQ(describe(*source), source_done) << cmd->name;
        EXPECT_EQ(describe(*target), target_done) << cmd->name;

        stack_test::undo(history);
        EXPECT_EQ(describe(*target), "x.jpg") << cmd->name;
        EXPECT_EQ(describe(*source), mode ? "b.jpg a.jpg c.jpg" : source_done) << cmd->name;
        stack_test::redo(history);
        // Undo and redo restore which photos are in a stack, not where they stood: the drop itself
        // put a and c ahead of x, while the redo appends them. In the same way the undone move
        // brings them back behind b.
        EXPECT_EQ(describe(*target), "x.jpg a.jpg c.jpg") << cmd->name;
        EXPECT_EQ(describe(*source), mode ? "b.jpg" : source_done) << cmd->name;
    }
}

// ---- Files moved and copied into folders -----------------------------------------------------

kiv::transfer_entry transfer(const std::string& from, const std::string& to, int replace_mode) {
    // The tests use two values for modes[1]: with 1 an existing destination is replaced, with 2 it
    // is left alone and the transfer of that file fails.
    kiv::transfer_entry t;
    t.source = file_option(from);
    t.destination = file_option(to);
    t.modes[1] = static_cast<std::uint8_t>(replace_mode);
    return t;
}

TEST_F(command_test, file_move_and_copy_with_companions) {
    for (bool move : {true, false}) {
        photo_folder d;
        d.folder("in");
        d.folder("out");
        d.file("in/a.jpg", "A");
        d.file("in/a.XMP", "side");
        d.file("in/b.jpg", "B");
        // The cast gives both arms of the conditional a common type; pointers to two sibling
        // classes have none of their own.
        kiv::files_command* cmd = move ? static_cast<kiv::files_command*>(new kiv::move_files_command())
                                       : new kiv::copy_files_command();
        cmd->name = move ? "Move" : "Copy";
        // The list has .xmp while the file on disk is a.XMP, so companions must be matched without
        // regard to case. The file keeps its own spelling at the destination.
        cmd->companions = {".xmp", ".THM"};
        cmd->transfers = {transfer(d.path("in/a.jpg"), d.path("out/a.jpg"), 2),
                          transfer(d.path("in/b.jpg"), d.path("out/b.jpg"), 2)};
        cmd->capture_before();
        // Unlike the commands that record an edit made elsewhere, a files command does the work
        // itself in perform, before it is pushed.
        ASSERT_TRUE(cmd->perform()) << cmd->failure;
        cmd->capture_after();
        history.push(cmd);
        const names out = {"a.XMP", "a.jpg", "b.jpg"};
        EXPECT_EQ(d.names("out"), out) << cmd->name;
        EXPECT_EQ(d.names("in"), move ? names{} : out) << cmd->name;

        // The trash may already hold items from elsewhere, so the checks compare with this number
        // instead of expecting it to be empty.
        const auto trashed_before = trashed_names().size();
        EXPECT_TRUE(stack_test::undo(history)) << cmd->failure;
        EXPECT_EQ(d.names("in"), out) << cmd->name;
        EXPECT_EQ(d.names("out"), names{}) << cmd->name;
        // An undone copy waits in the trash rather than being deleted.
        EXPECT_EQ(trashed_names().size() - trashed_before, move ? 0u : 3u) << cmd->name;
        EXPECT_EQ(d.content("in/a.jpg"), "A");

        EXPECT_TRUE(stack_test::redo(history)) << cmd->failure;
        EXPECT_EQ(d.names("out"), out) << cmd->name;
        EXPECT_EQ(d.content("out/a.XMP"), "side");
        EXPECT_EQ(trashed_names().size(), trashed_before) << "the copy came back from the trash";
    }
}

TEST_F(command_test, a_replaced_file_comes_back_from_the_trash) {
    for (bool move : {true, false}) {
        photo_folder d;
        d.folder("in");
        d.folder("out");
        d.file("in/a.jpg", "new");
        d.file("out/a.jpg", "old");
        d.file("out/a.xmp", "old side");
        kiv::files_command* cmd = move ? static_cast<kiv::files_command*>(new kiv::move_files_command())
                                       : new kiv::copy_files_command();
        cmd->name = move ? "Move" : "Copy";
        cmd->companions = {".xmp"};
        // The source has no companion here while the file to be replaced has one. If that stayed
        // in place, it would end up beside a picture it was not made for.
        cmd->transfers = {transfer(d.path("in/a.jpg"), d.path("out/a.jpg"), 1)};
        ASSERT_TRUE(cmd->perform()) << cmd->failure;
        history.push(cmd);
        EXPECT_EQ(d.content("out/a.jpg"), "new");
        EXPECT_FALSE(d.exists("out/a.xmp")) << "the replaced file's companion went with it";

        EXPECT_TRUE(stack_test::undo(history)) << cmd->failure;
        // The new file has to leave the name before the old one can return to it, and the old
        // companion has to come back along with its photo.
        EXPECT_EQ(d.content("out/a.jpg"), "old") << cmd->name;
        EXPECT_EQ(d.content("out/a.xmp"), "old side") << cmd->name;
        EXPECT_EQ(d.content("in/a.jpg"), "new") << cmd->name;

        EXPECT_TRUE(stack_test::redo(history)) << cmd->failure;
        EXPECT_EQ(d.content("out/a.jpg"), "new") << cmd->name;
        EXPECT_EQ(d.names("in"), move ? names{} : names{"a.jpg"}) << cmd->name;
    }
}

TEST_F(command_test, the_trash_gives_back_the_item_it_was_given) {
    // Two files of the same original path in the trash: each restore takes its own.
    const std::string p = dir.file("same.jpg", "first");
    kiv::trashed_item first, second;
    ASSERT_TRUE(kiv::trash_file(p, first));
    dir.file("same.jpg", "second");
    ASSERT_TRUE(kiv::trash_file(p, second));
    // Both items share their original path, so the path can't tell them apart; the name each got
    // in the trash does, and a restore goes by that.
    EXPECT_NE(first.name, second.name);
    ASSERT_TRUE(kiv::restore_trashed(first));
    EXPECT_EQ(dir.content("same.jpg"), "first");
    EXPECT_FALSE(kiv::restore_trashed(second)) << "the name is taken again: nothing is replaced";
    EXPECT_EQ(dir.content("same.jpg"), "first");
    EXPECT_FALSE(kiv::restore_trashed(first)) << "already back";
    ::unlink(p.c_str());
    // A refused restore must leave the item in the trash: the same item is taken here once the
    // name is free.
    ASSERT_TRUE(kiv::restore_trashed(second));
    EXPECT_EQ(dir.content("same.jpg"), "second");
}

TEST_F(command_test, failing_file_transfers_change_nothing) {
    struct row {
        const char* name;
        bool move;
        bool taken;        // the destination exists and is not to be replaced
        bool source_gone;
    } rows[] = {
        {"move onto a taken name", true, true, false},
        {"copy onto a taken name", false, true, false},
        {"move of a missing file", true, false, true},
        {"copy of a missing file", false, false, true},
    };
    for (const row& r : rows) {
        photo_folder d;
        d.folder("in");
        d.folder("out");
        d.file("in/a.jpg", "A");
        d.file("in/ok.jpg", "OK");
        if (r.taken) d.file("out/a.jpg", "theirs");
        if (r.source_gone) ::unlink(d.path("in/a.jpg").c_str());
        kiv::files_command* cmd = r.move ? static_cast<kiv::files_command*>(new kiv::move_files_command())
                                         : new kiv::copy_files_command();
        // The first transfer is the one that fails and the second could go through, so the row
        // also shows that one failure does not stop the rest.
        cmd->transfers = {transfer(d.path("in/a.jpg"), d.path("out/a.jpg"), 2),
                          transfer(d.path("in/ok.jpg"), d.path("out/ok.jpg"), 2)};
        // Taken after the source was removed in the rows that need it, so it is the state which
        // the undo has to bring back.
        const names in_before = d.names("in");
        EXPECT_FALSE(cmd->perform()) << r.name;
        EXPECT_FALSE(cmd->failure.empty()) << r.name;
        EXPECT_EQ(cmd->transfers[0].status, 0) << r.name;
        EXPECT_EQ(cmd->transfers[1].status, 1) << "the rest goes on: " << r.name;
        // The command goes on the history although perform returned false: its second file was
        // transferred and has to be undoable. The undo itself counts as a success, since it puts
        // back what was done.
        history.push(cmd);
        // Undoing touches only what was transferred: the other file there stays.
        EXPECT_TRUE(stack_test::undo(history)) << r.name;
        EXPECT_EQ(d.names("in"), in_before) << r.name;
        EXPECT_EQ(d.names("out"), r.taken ? names{"a.jpg"} : names{}) << r.name;
        if (r.taken) {
            EXPECT_EQ(d.content("out/a.jpg"), "theirs") << r.name;
        }
    }
}

TEST_F(command_test, a_transfer_into_a_read_only_folder_changes_nothing) {
    for (bool move : {true, false}) {
        photo_folder d;
        d.folder("in");
        d.folder("out");
        d.file("in/a.jpg", "A");
        ::chmod(d.path("in/a.jpg").c_str(), 0666);
        ::chmod(d.path("in").c_str(), 0777);
        ::chmod(d.path("out").c_str(), 0555);
        // File and source folder are open to everyone, so the missing write permission on out is
        // what stops the transfer. It has to be tried without root's rights, as root would write
        // there regardless. The permission is given back before the folders are checked.
        const bool ok = as_unprivileged([&] {
            kiv::files_command* cmd = move ? static_cast<kiv::files_command*>(new kiv::move_files_command())
                                           : new kiv::copy_files_command();
            cmd->transfers = {transfer(d.path("in/a.jpg"), d.path("out/a.jpg"), 2)};
            const bool failed = !cmd->perform() && cmd->transfers[0].status == 0;
            // This command does not go on a history, so it is deleted here.
            delete cmd;
            return failed;
        });
        ::chmod(d.path("out").c_str(), 0755);
        EXPECT_TRUE(ok) << move;
        EXPECT_EQ(d.names("in"), names{"a.jpg"}) << move;
        EXPECT_EQ(d.names("out"), names{}) << move;
    }
}

// ---- Whole stacks ---------------------------------------------------------------------------

TEST_F(command_test, delete_stack_brings_back_every_entry_as_it_was) {
    add({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
    // Each photo gets a different kind of mark, and b also the selection and the cover, so that an
    // entry restored with another one's values would be noticed.
    stack->photos[0]->rating = 4;
    stack->photos[1]->label = 3;
    stack->photos[2]->flag = 1;
    select(".*.");
    stack->cover = file_option("/p/b.jpg");
    stack_desc* other = cat.new_stack("other");
    cat.add_stack(other);
    cat.set_current_stack(stack);
    // A copy of the text, because the stack can't be asked for its id once it has been removed.
    const std::string id = stack->id;

    // A rating change made before the deletion is still undone afterwards.
    auto* rating = make<kiv::modify_command>("Rating");
    rating->capture_before();
    stack->photos[1]->rating = 5;
    rating->capture_after();
    history.push(rating);

    // Here capture_before has to keep the stack whole, with its entries, marks, cover and kind:
    // after remove_stack there is nothing left to read them from.
    auto* cmd = make<kiv::remove_stack_command>("Delete Stack");
    cmd->capture_before();
    cat.remove_stack(stack);
    stack = nullptr;
    history.push(cmd);
    // describe on a catalog gives the names of its stacks in order; the reject stack is listed
    // last and stays when others go. Removing the current stack also leaves the catalog without
    // one.
    EXPECT_EQ(describe(cat), "other str_reject");
    EXPECT_EQ(cat.current_stack, nullptr);

    stack_test::undo(history);
    stack_desc* back = cat.find_stack(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(cat), "s other str_reject");
    EXPECT_EQ(describe(*back), "a.jpg b.jpg* c.jpg");
    EXPECT_EQ(back->photos[0]->rating, 4);
    EXPECT_EQ(back->photos[1]->label, 3);
    EXPECT_EQ(back->photos[2]->flag, 1);
    EXPECT_EQ(back->kind, kiv::kind_album);
    EXPECT_EQ(back->cover.url, "file:///p/b.jpg");

    stack_test::undo(history);  // the rating change, found through the identity text
    // This photo had no rating when the change was captured, so the undo returns it to -3, the
    // value of an unrated entry.
    EXPECT_EQ(back->photos[1]->rating, -3);
    stack_test::redo(history);
    EXPECT_EQ(back->photos[1]->rating, 5);
    // Redo runs in the order of the original steps: first the rating, then the deletion of the
    // stack.
    stack_test::redo(history);
    EXPECT_EQ(cat.find_stack(id), nullptr);
    EXPECT_EQ(describe(cat), "other str_reject");
}

TEST_F(command_test, add_stack_and_rename_stack) {
    photo_folder d;
    d.file("f/one.jpg");
    d.file("f/two.JPG");
    d.file("f/skip.txt");
    // Answers with a fixed list whatever extensions are asked for, so skip.txt is left out by this
    // stub and not by the catalog.
    struct lister : kiv::volume_browser {
        kiv::open_option make_open_option(const std::string& path) override {
            return file_option(path);
        }
        bool list_files(const std::string& folder, bool, const kiv::string_list&,
                        kiv::string_list& out) override {
            out = {folder + "/one.jpg", folder + "/two.JPG"};
            return true;
        }
    } browser;
    kiv::set_folder_browser(&browser);
    kiv::stack_desc* added = cat.create_stack(kiv::kind_folder, "Folder", d.path("f"), false, "");
    // The browser is a local object, so it is unset as soon as the stack is made. The later redo
    // of Add Stack therefore has none to ask, and its photos must come from what the command kept.
    kiv::set_folder_browser(nullptr);
    EXPECT_EQ(describe(*added), "one.jpg two.JPG");
    // There is no stack before it is added, so this command is captured once, afterwards.
    auto* paste = new kiv::paste_stack_command();
    paste->name = "Add Stack";
    paste->catalog = &cat;
    paste->stack = added;
    paste->stack_id = added->id;
    paste->capture_after();
    history.push(paste);

    auto* rename = new kiv::rename_stack_command();
    rename->name = "Rename Stack";
    rename->catalog = &cat;
    rename->stack = added;
    rename->stack_id = added->id;
    rename->capture_before();
    added->name = "Holiday";
    rename->capture_after();
    history.push(rename);
    // Connected after the new name was set, so the single notification counted below is the
    // undo's.
    counter named;
    added->name_changed.add(kiv::funct<counter>(&named, &counter::hit));

    stack_test::undo(history);
    EXPECT_EQ(added->name, "Folder");
    EXPECT_EQ(named.count, 1);
    stack_test::undo(history);
    EXPECT_EQ(describe(cat), "s str_reject");
    stack_test::redo(history);
    // The undo of Add Stack removed the stack that added points to, so the one made by the redo is
    // looked up by its id, which stays the same.
    stack_desc* again = cat.find_stack(paste->stack_id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(describe(*again), "one.jpg two.JPG");
    EXPECT_EQ(again->path, d.path("f"));
    // The rename command was made with the pointer to the first stack; its redo has to reach the
    // new one by the id.
    stack_test::redo(history);
    EXPECT_EQ(again->name, "Holiday");
    EXPECT_EQ(describe(cat), "Holiday s str_reject");
}

TEST_F(command_test, commands_whose_stack_is_gone_do_nothing) {
    add({"/p/a.jpg"});
    select("*");
    auto* cmd = make<kiv::remove_command>("Remove");
    cmd->capture_before();
    history.push(cmd);
    // The stack is removed behind the history's back, with no command for it, so the undo can't
    // bring it back first. Both steps have to report false and leave the catalog as it is.
    cat.remove_stack(stack);
    stack = nullptr;
    EXPECT_FALSE(stack_test::undo(history));
    EXPECT_FALSE(stack_test::redo(history));
    EXPECT_EQ(describe(cat), "str_reject");
}

}  // namespace

namespace {

TEST(command_trash, info_files_read_as_the_trash_layout_says) {
    // The rows cover percent escapes, Windows line ends, a missing date, which reads as empty, and
    // a missing or different group header, which is refused. A relative path is resolved against
    // the folder that holds the trash: one level up from .Trash-0, two from .Trash/0. With a plain
    // /h/Trash there is no such folder and it is refused. Escapes that are cut short or not
    // hexadecimal stay as they are written.
    struct row {
        const char* text;
        const char* trash;
        bool ok;
        const char* path;
        const char* date;
    } rows[] = {
        {"[Trash Info]\nPath=/p/a%20b.jpg\nDeletionDate=2026-12-14T12:30:05\n", "/h/Trash", true,
         "/p/a b.jpg", "2026-12-14T12:30:05"},
        {"[Trash Info]\r\nPath=/p/%C3%A9t%C3%A9.jpg\r\nDeletionDate=d\r\n", "/h/Trash", true,
         "/p/\xC3\xA9t\xC3\xA9.jpg", "d"},
        {"[Trash Info]\nPath=photos/a.jpg\n", "/media/card/.Trash-0", true, "/media/card/photos/a.jpg", ""},
        {"[Trash Info]\nPath=a.jpg\n", "/media/card/.Trash/0", true, "/media/card/a.jpg", ""},
        {"[Trash Info]\nPath=a.jpg\n", "/h/Trash", false, "", ""},
        {"[Other]\nPath=/p/a.jpg\n", "/h/Trash", false, "", ""},
        {"Path=/p/a.jpg\n", "/h/Trash", false, "", ""},
        {"[Trash Info]\nPath=/p/100%\nDeletionDate=x\n", "/h/Trash", true, "/p/100%", "x"},
        {"[Trash Info]\nPath=/p/%zz%4\n", "/h/Trash", true, "/p/%zz%4", ""},
        {"", "/h/Trash", false, "", ""},
    };
    for (const row& r : rows) {
        std::string path, date;
        EXPECT_EQ(kiv::parse_trash_info(r.text, r.trash, path, date), r.ok) << r.text;
        // For a refused text the outputs are not looked at; the empty strings in those rows are
        // fillers.
        if (!r.ok) continue;
        EXPECT_EQ(path, r.path) << r.text;
        EXPECT_EQ(date, r.date) << r.text;
    }
}

}  // namespace
