// The stack model on a table of photos: entries, codes, edits written into real files and read
// back by exiftool, moves between stacks and renames with companions.
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include <cstring>
#include "meta/reader.h"
#include "meta/tag.h"
#include "stack_fixture.h"
#include "tests/meta/rating_texts.h"

namespace {

using namespace stack_test;
using kiv::stack_desc;
using kiv::stack_item_desc;

// The two edit codes that mean one step up or down. Any other byte is an absolute value: 4 sets
// rating 4, and 255 sets -1 because the code is stored as a signed byte.
constexpr std::uint8_t up = kiv::edit_step_up;
constexpr std::uint8_t down = kiv::edit_step_down;

struct counter {
    void hit() { ++count; }
    int count = 0;
};

// The event is given the counter's address, so the counter has to be alive whenever the event
// fires.
void watch(kiv::event& e, counter& c) { e.add(kiv::funct<counter>(&c, &counter::hit)); }

// A stack of photo entries named a.jpg, b.jpg, ... in a folder that need not exist.
void fill(stack_desc& s, const std::string& names, const std::string& folder = "/photos") {
    // One photo is added for each character, in order, so "xb" gives x.jpg and b.jpg. The final
    // true keeps photos_added quiet, so a counter watching the stack does not see this set-up.
    kiv::open_option_list files;
    for (char c : names) files.push_back(file_option(folder + "/" + std::string(1, c) + ".jpg"));
    s.add_photos(files, true);
}

// Steps stop at the ends of each range: rating 5 stays 5 going up, label 7 stays 7, a flag stays
// within -1 to 1. An unread code has no neighbour to step to, so rating -3 becomes -1 and label -2
// becomes 0 in either direction. Absolute values are not clamped: edit 9 stores rating 9.
TEST(stack_model, step_rule) {
    enum which { rating, label, flag };
    struct row {
        which what;
        int stored;
        std::uint8_t edit;
        int expected;
    } rows[] = {
        {rating, -1, up, 0},     {rating, 0, down, -1},  {rating, 5, up, 5},
        {rating, -3, up, -1},    {rating, -3, down, -1}, {rating, 2, 4, 4},
        {rating, 2, 9, 9},       {rating, 2, 255, -1},   {label, 7, up, 7},
        {label, 0, down, 0},     {label, -2, up, 0},     {label, -2, down, 0},
        {label, 3, 42, 42},      {flag, -1, down, -1},   {flag, 1, up, 1},
        {flag, -2, up, -1},      {flag, 0, 255, -1},     {flag, 0, 1, 1},
    };
    for (const row& r : rows) {
        // The step functions change their argument in place, so each row works on a fresh signed
        // byte of the same type as the entry's field.
        std::int8_t v = static_cast<std::int8_t>(r.stored);
        if (r.what == rating) kiv::step_rating_code(v, r.edit);
        if (r.what == label) kiv::step_label_code(v, r.edit);
        if (r.what == flag) kiv::step_flag_code(v, r.edit);
        EXPECT_EQ(v, r.expected) << "kind " << r.what << " stored " << r.stored << " edit "
                                 << int(r.edit);
    }
}

TEST(stack_model, entries_made_copied_and_applied) {
    stack_item_desc plain;
    EXPECT_FALSE(plain.selected);
    EXPECT_EQ(plain.rating, -3);
    EXPECT_EQ(plain.label, -2);
    EXPECT_EQ(plain.flag, 0);
    EXPECT_EQ(plain.read_only, -1);

    // The name is the last part of the URL and the local path is the URL without its scheme. An
    // entry made this way starts with flag -2, unlike the 0 of a default one.
    auto made = kiv::make_stack_item(kiv::open_option("file:///p/IMG_1.CR2", "u", "pw"));
    EXPECT_EQ(made->name, "IMG_1.CR2");
    EXPECT_EQ(made->flag, -2);
    EXPECT_EQ(made->file.user, "u");
    EXPECT_EQ(made->local_path(), "/p/IMG_1.CR2");

    // Applying an entry replaces name, file and selection, steps the codes, and keeps the size
    // only when applied onto itself.
    stack_item_desc target;
    target.rating = 2;
    target.label = 3;
    target.flag = 0;
    stack_item_desc edit = *made;
    edit.selected = true;
    edit.width = 40;
    edit.height = 30;
    // The fields are signed, so the step code is cast and keeps its bits; apply can still tell a
    // step from a value. Rating 2 steps to 3 and flag 0 steps to -1, while label 5 is no step code
    // and simply replaces 3.
    edit.rating = static_cast<std::int8_t>(up);
    edit.label = 5;
    edit.flag = static_cast<std::int8_t>(down);
    target.apply(edit);
    EXPECT_EQ(target.name, "IMG_1.CR2");
    EXPECT_TRUE(target.selected);
    EXPECT_EQ(target.width, 40);
    EXPECT_EQ(target.rating, 3);
    EXPECT_EQ(target.label, 5);
    EXPECT_EQ(target.flag, -1);

    target.rating = static_cast<std::int8_t>(up);
    target.apply(target);
    EXPECT_EQ(target.width, 40);
    EXPECT_EQ(target.height, 30);
    EXPECT_EQ(target.rating, 5) << "its own step code steps it";
}

TEST(stack_model, many_entries_made_and_deleted_in_any_order_keep_their_own_values) {
    // Enough entries for several of the blocks they live in; deleted in an order that empties
    // some blocks whole and leaves holes in others, then made again into the holes.
    std::vector<std::unique_ptr<kiv::stack_item_desc>> held;
    // Runs parallel to held: tag[i] is the number that held[i] was made with. Deleted entries stay
    // as null pointers instead of being erased, which keeps the two lists aligned.
    std::vector<int> tag;
    int next = 0;
    // Width and name both come from the same running number, and that number does not restart
    // between calls. An entry overwritten by another one therefore shows a value that belongs
    // elsewhere.
    auto make = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            auto e = std::make_unique<kiv::stack_item_desc>();
            e->fill(kiv::open_option("file:///p/a rather long folder name/" + std::to_string(next) + ".jpg", "", ""));
            e->width = next;
            held.push_back(std::move(e));
            tag.push_back(next);
        }
    };
    // A failing ASSERT inside a lambda returns from the lambda alone, so the test body goes on
    // after a failed check and still reports it.
    auto check = [&] {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!held[i]) continue;
            ASSERT_EQ(held[i]->width, tag[i]);
            ASSERT_EQ(held[i]->name, std::to_string(tag[i]) + ".jpg");
        }
    };
    // Each round deletes another third by index, plus everything from 5001 to 19999. Round 0 frees
    // 23333 of the 40000 entries, more than the 15000 made right after, so there are enough holes
    // for them. After round 2 the first 40000 indexes are all empty, as each remainder has had its
    // turn.
    for (int round = 0; round < 3; ++round) {
        make(40000);
        for (std::size_t i = 0; i < held.size(); ++i)
            if (i % 3 == std::size_t(round) || (i > 5000 && i < 20000)) held[i].reset();
        check();
        make(15000);
        check();
    }
    // Inserting an address a second time returns false, so this catches two live entries sharing
    // one place even where their values happen to look right.
    std::unordered_set<const void*> distinct;
    for (const auto& e : held) {
        if (e) {
            ASSERT_TRUE(distinct.insert(e.get()).second);
        }
    }
    // Both lists are emptied together to stay aligned. The ten entries made next show that
    // creation still works once every earlier entry of this test is gone.
    held.clear();
    tag.clear();
    make(10);
    check();
}

// The scheme plays no part in the comparison, so the ftp URL and the bare path match. Case, a
// doubled slash and backslashes all count as differences; nothing is normalised.
TEST(stack_model, same_photo_means_same_local_path_byte_for_byte) {
    stack_desc s;
    s.add_photos({file_option("/p/a.jpg")}, true);
    struct row {
        const char* url;
        bool found;
    } rows[] = {
        {"file:///p/a.jpg", true}, {"/p/a.jpg", true},   {"ftp:///p/a.jpg", true},
        {"file:///p/A.jpg", false}, {"file://\\p\\a.jpg", false}, {"file:///p//a.jpg", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(s.find_photo(kiv::open_option(r.url, "", "")) != nullptr, r.found) << r.url;
    EXPECT_TRUE(s.contains_path("/p/a.jpg"));
    EXPECT_FALSE(s.contains_path("/P/a.jpg"));
}

// The look-up of many photos at once finds what the look-up of each finds: the first of twin
// entries, a photo named by another form of its URL, nothing for a photo the stack lacks.
TEST(stack_model, photos_looked_up_together_are_those_looked_up_one_by_one) {
    stack_desc s;
    s.add_photos(file_options({"/p/a.jpg", "/p/a.jpg", "/p/b.jpg"}), true);
    // The stack was empty when the photos were added, so both twins were kept. Index 0 is then the
    // first a.jpg, the one a look-up has to return, and b.jpg sits at 2.
    ASSERT_EQ(s.photos.size(), 3u);
    struct row {
        const char* url;
        int entry;  // in the stack; -1: none
    } rows[] = {
        {"file:///p/b.jpg", 2}, {"file:///p/a.jpg", 0}, {"/p/b.jpg", 2},
        {"ftp:///p/a.jpg", 0},  {"file:///p/A.jpg", -1}, {"file:///p/c.jpg", -1},
    };
    kiv::open_option_list asked;
    for (const row& r : rows) asked.emplace_back(r.url, "", "");
    // Twice over, so that a photo asked again is found again.
    const kiv::open_option_list once = asked;
    // The source is a separate copy because a standard sequence may not insert a range of its own
    // elements into itself.
    asked.insert(asked.end(), once.begin(), once.end());
    const std::vector<kiv::stack_item_desc*> found = s.find_photos(asked);
    ASSERT_EQ(found.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // The list was asked twice over, so the index wraps: with six rows, result 6 belongs to
        // row 0 again.
        const row& r = rows[i % std::size(rows)];
        EXPECT_EQ(found[i], r.entry < 0 ? nullptr : s.photos[std::size_t(r.entry)]) << r.url;
        EXPECT_EQ(found[i], s.find_photo(asked[i])) << r.url;
    }
    EXPECT_TRUE(s.find_photos({}).empty());
}

TEST(stack_model, photos_added_removed_and_counted) {
    stack_desc s;
    counter added, removed;
    watch(s.photos_added, added);
    watch(s.photos_removed, removed);

    // An empty stack takes everything, twins included; a non-empty one filters against what it
    // held before the call, so a new file listed twice gets two entries.
    s.add_photos(file_options({"/p/a.jpg", "/p/a.jpg"}));
    EXPECT_EQ(describe(s), "a.jpg a.jpg");
    kiv::stack_photo_list made;
    s.add_photos(file_options({"/p/a.jpg", "/p/b.jpg", "/p/b.jpg"}), false, &made);
    EXPECT_EQ(describe(s), "a.jpg a.jpg b.jpg b.jpg");
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(s.loaded);
    // The event fires once for each call and not for each photo: two calls added four photos.
    EXPECT_EQ(added.count, 2);
    s.add_photos(file_options({"/p/c.jpg"}), true);
    EXPECT_EQ(added.count, 2) << "silent";

    // Selection by file reaches both twins of b.jpg, so two files select three entries, at indexes
    // 2 to 4.
    s.set_selected_for(file_options({"/p/b.jpg", "/p/c.jpg"}), true);
    EXPECT_EQ(s.count_selected(), 3);
    EXPECT_TRUE(s.has_multiple_selection());
    EXPECT_EQ(s.first_selected(), s.photos[2]);
    EXPECT_EQ(s.last_selected(), s.photos[4]);
    kiv::open_option_list selected;
    s.collect_selected(selected);
    EXPECT_EQ(selected.size(), 3u);

    // The current photo is about to be removed. The stack has to drop its pointer to it, or
    // current would refer to an entry no longer in the list.
    s.current = s.photos[0];
    s.remove_photos(file_options({"/p/a.jpg"}));
    EXPECT_EQ(describe(s), "b.jpg* b.jpg* c.jpg*");
    EXPECT_EQ(s.current, nullptr);
    // Index 1 is the second b.jpg. With its selection cleared, remove_selected takes the first
    // twin and c.jpg, which shows that it goes by entry and not by path.
    s.photos[1]->selected = false;
    s.remove_selected();
    EXPECT_EQ(describe(s), "b.jpg");
    EXPECT_FALSE(s.has_selection());
    s.clear_photos();
    EXPECT_TRUE(s.photos.empty());
    // One event each for remove_photos, remove_selected and clear_photos, however many photos went
    // with each call.
    EXPECT_EQ(removed.count, 3);
}

// The neighbour is the photo after the first selected one, wrapping at the end. In "..*.*" the
// first selected is 2, so the answer is 3; in "....*" it wraps to 0; a lone selected photo is its
// own neighbour. Without a selection there is none.
TEST(stack_model, neighbour_of_selection) {
    struct row {
        const char* selection;  // '*' selected
        int neighbour;          // index, -1 none
    } rows[] = {{"*....", 1}, {"..*.*", 3}, {"....*", 0}, {"*", 0}, {".....", -1}, {"", -1}};
    for (const row& r : rows) {
        stack_desc s;
        // The length of the pattern decides how many photos the stack gets, so each character has
        // a photo at the same index. Patterns may be up to eight characters long.
        fill(s, std::string("abcdefgh").substr(0, std::strlen(r.selection)));
        for (size_t i = 0; r.selection[i]; ++i) s.photos[i]->selected = r.selection[i] == '*';
        kiv::stack_item_desc* n = s.neighbour_of_selection();
        EXPECT_EQ(n ? s.index_of(n) : -1, r.neighbour) << r.selection;
    }
}

// Setting the flag outright to -1 (edit 255) also sets the rating to -1, while stepping down to -1
// leaves the rating at 3. The last two columns keep these two ways of reaching the same flag
// apart.
TEST(stack_model, flags_of_the_selection_stay_in_the_entries) {
    struct row {
        int flag;
        std::uint8_t edit;
        int expected_flag;
        int expected_rating;
    } rows[] = {
        {0, up, 1, 3}, {1, up, 1, 3}, {0, down, -1, 3}, {-1, down, -1, 3},
        {-2, up, -1, 3}, {0, 1, 1, 3}, {1, 255, -1, -1}, {0, 0, 0, 3},
    };
    for (const row& r : rows) {
        photo_folder dir;
        const std::string photo = dir.jpeg("a.jpg");
        stack_desc s;
        s.add_photos({file_option(photo)}, true);
        s.photos[0]->selected = true;
        s.photos[0]->flag = static_cast<std::int8_t>(r.flag);
        s.photos[0]->rating = 3;
        const std::string before = dir.content("a.jpg");
        counter flags;
        watch(s.flags_changed, flags);
        s.set_flag_on_selection(r.edit);
        EXPECT_EQ(s.photos[0]->flag, r.expected_flag) << r.flag << " " << int(r.edit);
        EXPECT_EQ(s.photos[0]->rating, r.expected_rating) << r.flag << " " << int(r.edit);
        // One event is expected even where the flag ends as it began, as with 1 stepped up or 0
        // set to 0.
        EXPECT_EQ(flags.count, 1);
        EXPECT_EQ(dir.content("a.jpg"), before) << "no file is written for a flag";
    }
}

// A mark that was not asked for must stay absent from the file. The second row writes the rating
// alone and exiftool shows "-" for the label; the last writes the label alone, so its rating 0
// does not appear.
TEST(stack_model, rating_and_label_written_into_the_file_and_read_back) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    struct row {
        int rating;
        int label;
        bool write_label, write_rating;
        const char* expected;  // exiftool's "rating|label"
    } rows[] = {
        {3, 2, true, true, "3|Orange"},
        {5, 0, false, true, "5|-"},
        {-1, 7, true, true, "-1|Gray"},
        {0, 4, true, false, "-|Approved"},
    };
    photo_folder dir;
    std::vector<std::string> photos;
    for (const row& r : rows) {
        const std::string photo = dir.jpeg("p" + std::to_string(photos.size()) + ".jpg");
        stack_item_desc e;
        e.fill(file_option(photo));
        e.rating = static_cast<std::int8_t>(r.rating);
        e.label = static_cast<std::int8_t>(r.label);
        EXPECT_TRUE(stack_test::write_marks(e, r.write_label, r.write_rating));
        photos.push_back(photo);
    }
    const auto read = exiftool_rating_labels(photos);
    ASSERT_EQ(read.size(), photos.size());
    for (size_t i = 0; i < photos.size(); ++i)
        EXPECT_EQ(read[i], rows[i].expected) << rows[i].rating << " " << rows[i].label;

    // A missing file counts as read-only: nothing is written, nothing is made.
    stack_item_desc gone;
    gone.fill(file_option(dir.path("gone.jpg")));
    gone.rating = 4;
    EXPECT_TRUE(gone.is_read_only());
    EXPECT_FALSE(stack_test::write_marks(gone, true, true));
    EXPECT_FALSE(dir.exists("gone.jpg"));
}

// The same marks written for many photos at once: each file gets its own, a read-only or
// missing photo and a code never read are left alone.
TEST(stack_model, ratings_and_labels_of_many_photos_written_as_one_group) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    struct row {
        int rating;
        int label;
        bool write_label, write_rating;
        bool written;
        const char* expected;  // exiftool's "rating|label"
    } rows[] = {
        {3, 2, true, true, true, "3|Orange"},
        {5, 0, false, true, true, "5|-"},
        {-1, 7, true, true, true, "-1|Gray"},
        {0, 4, true, false, true, "-|Approved"},
        {kiv::rating_not_read, 3, false, true, false, "-|-"},
    };
    photo_folder dir;
    std::vector<std::string> photos;
    std::vector<std::unique_ptr<stack_item_desc>> entries;
    kiv::photo_writes files;
    // Results are matched to photos by the order of add, so each row adds exactly one file. The
    // missing photo is added after the loop and is therefore the last result.
    for (const row& r : rows) {
        photos.push_back(dir.jpeg("g" + std::to_string(photos.size()) + ".jpg"));
        entries.push_back(std::make_unique<stack_item_desc>());
        entries.back()->fill(file_option(photos.back()));
        entries.back()->rating = static_cast<std::int8_t>(r.rating);
        entries.back()->label = static_cast<std::int8_t>(r.label);
        files.add(photos.back(), entries.back()->rating_and_label_tags(r.write_label, r.write_rating));
    }
    stack_item_desc gone;
    gone.fill(file_option(dir.path("gone.jpg")));
    gone.rating = 4;
    files.add(gone.local_path(), gone.rating_and_label_tags(true, true));
    files.write();
    const std::vector<bool> ok = files.written;
    ASSERT_EQ(ok.size(), files.paths.size());
    const auto read = exiftool_rating_labels(photos);
    ASSERT_EQ(read.size(), photos.size());
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(ok[i], rows[i].written) << i;
        EXPECT_EQ(read[i], rows[i].expected) << rows[i].rating << " " << rows[i].label;
    }
    EXPECT_FALSE(ok.back());
    EXPECT_FALSE(dir.exists("gone.jpg"));
}

// Reading brings values into the range of stars: 3.7 is cut to 3, 7 is limited to 5, and -1 in a
// file reads as 0. A missing mark or an unknown label text gives 0, so a photo that was read no
// longer carries the not-read codes.
TEST(stack_model, rating_and_label_read_from_the_file) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    struct row {
        const char* rating;  // written by exiftool; null for none
        const char* label;
        int expected_rating;
        int expected_label;
    } rows[] = {
        {"-1", nullptr, 0, 0}, {"3.7", "Orange", 3, 2}, {"7", "Red", 5, 1},
        {nullptr, nullptr, 0, 0}, {"2", "Nothing known", 2, 0},
    };
    photo_folder dir;
    std::vector<std::string> photos, arguments = {"-q", "-overwrite_original"};
    for (const row& r : rows) {
        photos.push_back(dir.jpeg("r" + std::to_string(photos.size()) + ".jpg"));
        // The photo is already in the list, so skipping its arguments leaves it without marks
        // while the indexes still match the rows.
        if (!r.rating && !r.label) continue;
        // The list starts with two options, so a size above 2 means that a command is already
        // there and needs a separator before the next one.
        if (arguments.size() > 2) arguments.push_back("-execute");
        if (r.rating) arguments.push_back(std::string("-XMP-xmp:Rating=") + r.rating);
        if (r.label) arguments.push_back(std::string("-XMP-xmp:Label=") + r.label);
        arguments.push_back(photos.back());
    }
    ASSERT_TRUE(exiftool_run(arguments));
    for (size_t i = 0; i < photos.size(); ++i) {
        stack_item_desc e;
        e.fill(file_option(photos[i]));
        e.read_rating_and_label();
        EXPECT_EQ(e.rating, rows[i].expected_rating) << (rows[i].rating ? rows[i].rating : "none");
        EXPECT_EQ(e.label, rows[i].expected_label) << (rows[i].label ? rows[i].label : "none");
    }
}

// A raw photo's rating as its sidecar holds it, read as the rest of the program reads it.
TEST(stack_model, rating_texts_read_as_whole_stars) {
    photo_folder dir;
    int n = 0;
    // The NEF file holds only placeholder bytes, so the marks can come from nowhere but the
    // sidecar. The label is checked as well, to show that an odd rating text does not cost the
    // photo its label: Red reads as 1.
    for (const rating_texts::row& r : rating_texts::rows) {
        const std::string name = "r" + std::to_string(n++);
        dir.file(name + ".NEF");
        dir.file(name + ".xmp",
                 std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                             "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='") +
                     r.text + "' xmp:Label='Red'/></rdf:RDF></x:xmpmeta>");
        stack_item_desc e;
        e.fill(file_option(dir.path(name + ".NEF")));
        e.read_rating_and_label();
        EXPECT_EQ(e.rating, rating_texts::without_reject(r.stars)) << '"' << r.text << '"';
        EXPECT_EQ(e.label, 1) << '"' << r.text << '"';
    }
}

TEST(stack_model, photos_moved_and_copied_between_stacks) {
    kiv::catalog cat;
    stack_desc* source = cat.new_stack("source");
    stack_desc* target = cat.new_stack("target");
    cat.add_stack(source);
    cat.add_stack(target);
    fill(*source, "abcd");
    fill(*target, "xb");
    source->photos[1]->selected = true;  // b: the target has it already
    source->photos[2]->selected = true;  // c: rejected
    source->photos[3]->selected = true;  // d
    source->photos[2]->rating = -1;

    // Copies arrive in their order ahead of the target's photos, unselected; a rejected photo
    // landing in an ordinary stack is read again, in the source too.
    kiv::transfer_selected(0, *source, *target);
    EXPECT_EQ(describe(*target), "c.jpg d.jpg x.jpg b.jpg");
    EXPECT_EQ(source->photos[2]->rating, -3);
    EXPECT_EQ(target->photos[0]->rating, -3);
    EXPECT_EQ(describe(*source), "a.jpg b.jpg* c.jpg* d.jpg*");

    stack_desc* other = cat.new_stack("other");
    cat.add_stack(other);
    fill(*other, "b");
    // In a move the selected b.jpg leaves the source although the target already had it and takes
    // no second entry. That is why a.jpg alone remains.
    kiv::transfer_selected(1, *source, *other);
    EXPECT_EQ(describe(*source), "a.jpg");
    EXPECT_EQ(describe(*other), "c.jpg d.jpg b.jpg") << "moved entries arrive unselected";
}

TEST(stack_model, rejected_photos_go_to_the_reject_stack) {
    kiv::catalog cat;
    stack_desc* s = cat.new_stack("s");
    cat.add_stack(s);
    fill(*s, "abcde");
    // The reject stack already holds c.jpg. Rejecting it again must take it out of the ordinary
    // stack without making a twin, while b and e are put ahead of it.
    fill(cat.reject_stack, "c");
    counter moved;
    watch(cat.rejects_moved, moved);
    s->photos[1]->selected = true;

    EXPECT_TRUE(s->reject_photos(file_options({"/photos/b.jpg", "/photos/c.jpg", "/photos/e.jpg"})));
    EXPECT_EQ(describe(*s), "a.jpg d.jpg");
    EXPECT_EQ(describe(cat.reject_stack), "b.jpg e.jpg c.jpg");
    EXPECT_EQ(cat.reject_stack.photos[0]->rating, -1);
    EXPECT_EQ(moved.count, 1);

    // Keeping a neighbour: the photo after the first selected one takes the selection.
    s->photos[0]->selected = true;
    s->photos[0]->rating = -1;
    EXPECT_TRUE(s->move_rejected_to_reject_stack(true));
    EXPECT_EQ(describe(*s), "d.jpg*");

    // Rejecting inside the reject stack only marks.
    cat.reject_stack.photos[1]->rating = 2;
    EXPECT_FALSE(cat.reject_stack.reject_photos(file_options({"/photos/b.jpg"})));
    EXPECT_EQ(cat.reject_stack.photos[1]->rating, -1);
    // The four are a, b, e and c. The earlier move put a.jpg in front, which is why b.jpg is now
    // at index 1; rejecting it again neither moves it nor adds an entry.
    EXPECT_EQ(cat.reject_stack.photos.size(), 4u);
}

// ---- Renaming ---------------------------------------------------------------------------------

TEST(stack_model, rename_takes_companions_in_any_case) {
    struct row {
        const char* photo;
        std::vector<std::string> beside;
        const char* new_name;
        std::vector<std::string> expected;  // every name in the folder afterwards
        const char* entry_name;
    } rows[] = {
        {"IMG_1.CR2", {"IMG_1.THM", "IMG_1.XMP", "IMG_1.jpg", "other.xmp"}, "beach",
         {"beach.CR2", "beach.THM", "beach.XMP", "beach.jpg", "other.xmp"}, "beach.CR2"},
        {"IMG_2.CR2", {"IMG_2.xmp", "IMG_2.thm"}, "holiday.JPG",
         {"holiday.JPG.CR2", "holiday.JPG.thm", "holiday.JPG.xmp"}, "holiday.JPG.CR2"},
        {"a.jpg", {}, "b.JPG", {"b.JPG.jpg"}, "b.JPG.jpg"},
        {"a.jpg", {"a.PSD"}, "b.jpg", {"b.PSD", "b.jpg"}, "b.jpg"},
        {"noext", {}, "named", {"named"}, "named"},
    };
    for (const row& r : rows) {
        photo_folder dir;
        const std::string photo = dir.file(r.photo, "photo");
        // Each companion holds its own name as content and the photo holds "photo", so the content
        // check below would notice a companion landing on the photo's new name.
        for (const std::string& b : r.beside) dir.file(b, b);
        stack_desc s;
        s.add_photos({file_option(photo)}, true);
        std::string why;
        ASSERT_TRUE(kiv::rename_photo_file(r.new_name, *s.photos[0], &s, &why)) << why;
        EXPECT_EQ(dir.names(), r.expected) << r.photo << " -> " << r.new_name;
        EXPECT_EQ(s.photos[0]->name, r.entry_name);
        EXPECT_EQ(s.photos[0]->file.url, "file://" + dir.path(r.entry_name));
        EXPECT_EQ(dir.content(r.entry_name), "photo");
    }
}

TEST(stack_model, a_renamed_raw_photo_keeps_a_sidecar_the_reader_finds) {
    photo_folder dir;
    const std::string raw = dir.file("IMG_5.CR2", "raw");
    dir.file("IMG_5.xmp",
             "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'/></rdf:RDF></x:xmpmeta>");
    stack_desc s;
    s.add_photos({file_option(raw)}, true);
    ASSERT_TRUE(kiv::rename_photo_file("holiday.JPG", *s.photos[0], &s));
    // The reader looks for the sidecar by replacing the last extension only. For holiday.JPG.CR2
    // that is holiday.JPG.xmp; a sidecar renamed to holiday.xmp would not be found and the rating
    // 4 would be lost to the program.
    EXPECT_EQ(meta::sidecar_path(s.photos[0]->local_path()), dir.path("holiday.JPG.xmp"));
    s.photos[0]->read_rating_and_label();
    EXPECT_EQ(s.photos[0]->rating, 4);
}

TEST(stack_model, rename_moves_a_companion_shown_in_the_stack_with_it) {
    photo_folder dir;
    const std::string raw = dir.file("IMG_1.CR2");
    const std::string jpg = dir.file("IMG_1.jpg");
    stack_desc s;
    s.add_photos({file_option(raw), file_option(jpg)}, true);
    // The stack is passed along so that the entry of a companion follows its file. Without that,
    // the second entry would still point at IMG_1.jpg, which no longer exists.
    ASSERT_TRUE(kiv::rename_photo_file("beach", *s.photos[0], &s));
    EXPECT_EQ(describe(s), "beach.CR2 beach.jpg");
    EXPECT_EQ(s.photos[1]->local_path(), dir.path("beach.jpg"));
}

TEST(stack_model, a_refused_rename_changes_nothing) {
    struct row {
        // A std::string and not a C string, because one of the names contains a zero byte that
        // would otherwise end it early.
        std::string name;
        bool prepare_taken;
        bool remove_photo;
    } rows[] = {
        {"", false, false},       {".", false, false},          {"..", false, false},
        {"sub/x", false, false},  {"../x", false, false},       {"a\x01z", false, false},
        {std::string("a\0z", 3), false, false},                 {"tab\there", false, false},
        {"a.jpg", false, false},  {"taken", true, false},       {"taken.jpg", true, false},
        {"fine", false, true},
    };
    for (const row& r : rows) {
        photo_folder dir;
        const std::string photo = dir.file("a.jpg", "photo");
        dir.file("a.xmp", "side");
        if (r.prepare_taken) dir.file("taken.jpg", "other");
        if (r.remove_photo) ::unlink(photo.c_str());
        // Listed after the set-up, including the removal of the photo, so that any difference
        // later comes from the rename. In the "fine" row this also checks that a.xmp is not
        // renamed when its photo is missing.
        const auto before = dir.names();
        stack_desc s;
        s.add_photos({file_option(photo)}, true);
        std::string why;
        EXPECT_FALSE(kiv::rename_photo_file(r.name, *s.photos[0], &s, &why)) << r.name;
        EXPECT_FALSE(why.empty()) << "the caller learns why: " << r.name;
        EXPECT_EQ(dir.names(), before) << r.name;
        EXPECT_EQ(s.photos[0]->name, "a.jpg") << r.name;
        EXPECT_EQ(s.photos[0]->local_path(), photo);
        if (r.prepare_taken) {
            EXPECT_EQ(dir.content("taken.jpg"), "other");
        }
    }
}

TEST(stack_model, rename_in_a_read_only_folder_changes_nothing) {
    photo_folder dir;
    dir.folder("locked");
    const std::string photo = dir.file("locked/a.jpg", "photo");
    ::chmod(dir.path("locked").c_str(), 0555);
    // Root may write to a folder whatever its mode, so the rename runs without root's rights. It
    // runs in a child process, where a failed expectation would not reach this test, so all
    // conditions are folded into the one result that comes back.
    const bool step_ok = as_unprivileged([&] {
        stack_desc s;
        s.add_photos({file_option(photo)}, true);
        std::string why;
        const bool renamed = kiv::rename_photo_file("b", *s.photos[0], &s, &why);
        return !renamed && !why.empty() && s.photos[0]->name == "a.jpg";
    });
    ::chmod(dir.path("locked").c_str(), 0755);
    EXPECT_TRUE(step_ok);
    EXPECT_EQ(dir.names("locked"), std::vector<std::string>{"a.jpg"});
}

}  // namespace

namespace {

TEST(stack_model, positions_written_into_the_writable_selected_photos) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    photo_folder dir;
    // b.jpg is in the stack but not selected; it shows at the end that an unselected photo gets no
    // position.
    const std::string a = dir.jpeg("a.jpg"), b = dir.jpeg("b.jpg");
    stack_desc s;
    s.add_photos(file_options({a, b, dir.path("gone.jpg")}), true);
    s.photos[0]->selected = true;
    s.photos[2]->selected = true;  // missing: read-only, skipped
    kiv::latitude lat;
    kiv::longitude lon;
    lat.set_decimal(-33.5);
    lon.set_decimal(151.25);
    kiv::open_option_list chosen;
    s.collect_selected(chosen);
    std::vector<std::string> names;
    // This only gathers what is to be written; the files change in write(). The names stand in the
    // same order as the files, so names[1] and written[1] both belong to gone.jpg.
    kiv::photo_writes files = s.gps_writes(chosen, lat, lon, 12.0f, names);
    files.write();
    // The missing photo, not writable when the write asks, is left alone: nothing to tell.
    ASSERT_EQ(names, (std::vector<std::string>{"a.jpg", "gone.jpg"}));
    EXPECT_EQ(files.written, (std::vector<bool>{true, false}));
    // Landed is not the same as written: the skipped photo has written false, yet counts as
    // landed, so it is not listed among the failures for the user.
    EXPECT_TRUE(files.landed(1));
    EXPECT_TRUE(kiv::not_landed(files, names).empty());
    EXPECT_FALSE(dir.exists("gone.jpg"));
    std::string out;
    // The -n option gives signed decimal numbers and -f prints "-" for a missing value. The single
    // quotes keep the shell from expanding the ${...} fields, which exiftool has to see as they
    // are.
    if (std::FILE* p = ::popen(("/usr/bin/exiftool -q -n -f -p '${GPSLatitude}|${GPSLongitude}' '" + a +
                                "' '" + b + "' 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    EXPECT_EQ(out, "-33.5|151.25\n-|-\n");
}

}  // namespace

namespace {

TEST(stack_model, positions_off_the_globe_are_never_written) {
    photo_folder dir;
    const std::string a = dir.jpeg("a.jpg");
    const std::string before = dir.content("a.jpg");
    stack_desc s;
    s.add_photos(file_options({a}), true);
    s.photos[0]->selected = true;
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Each row has one bad value and zeros elsewhere, so each limit is tested alone. NaN needs its
    // own rows because every ordered comparison with it is false, so a test for "too small or too
    // large" would let it pass.
    struct row {
        double lat, lon;
        float alt;
    } rows[] = {{90.000001, 0, 0}, {-91, 0, 0}, {0, 180.5, 0}, {0, -181, 0}, {nan, 0, 0},
                {0, nan, 0},       {inf, 0, 0}, {0, -inf, 0}, {0, 0, static_cast<float>(nan)}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.lat << " " << r.lon << " " << r.alt);
        kiv::latitude lat;
        kiv::longitude lon;
        lat.set_decimal(r.lat);
        lon.set_decimal(r.lon);
        EXPECT_FALSE(kiv::gps_position_writable(lat, lon, r.alt));
        kiv::open_option_list chosen;
        s.collect_selected(chosen);
        std::vector<std::string> names;
        kiv::photo_writes files = s.gps_writes(chosen, lat, lon, r.alt, names);
        EXPECT_TRUE(files.paths.empty() && names.empty());
        // Writing an empty group has to be harmless, since nothing was gathered for a refused
        // position; the bytes compared after the loop confirm it.
        files.write();
    }
    EXPECT_EQ(dir.content("a.jpg"), before);
    kiv::latitude edge_lat;
    kiv::longitude edge_lon;
    edge_lat.set_decimal(-90);
    edge_lon.set_decimal(180);
    // The limits are inclusive, and a negative altitude is accepted as a place below sea level.
    EXPECT_TRUE(kiv::gps_position_writable(edge_lat, edge_lon, -400.0f)) << "the edges themselves are places";
}

}  // namespace
