// The selection operations on a row of photos: which entries end selected, which one is current,
// and the events every operation fires.
#include <gtest/gtest.h>

#include <functional>

#include "catalog/stack.h"
#include "stack_fixture.h"

namespace {

using kiv::stack_desc;

// Listens to the four selection events of a stack. The three phase events each append a letter, so
// `log` shows their order and how often they fired. Photo events are only counted, which keeps
// `log` the same however many photos an operation reports.
struct recorder {
    void will() { log += 'w'; }
    void photo() { ++photos; }
    void did() { log += 'd'; }
    void changed() { log += 'c'; }
    std::string log;
    int photos = 0;
};

// Selection as a pattern: '*' selected, '.' not; ratings and labels as digits.
void set_up(stack_desc& s, const std::string& selection) {
    // Entry i is named "/p/i.jpg" after its position, and later tests find entries by these paths.
    kiv::open_option_list files;
    for (size_t i = 0; i < selection.size(); ++i)
        files.push_back(stack_test::file_option("/p/" + std::to_string(i) + ".jpg"));
    s.add_photos(files, true);
    for (size_t i = 0; i < selection.size(); ++i) {
        // The flags are written straight into the entries, past the selection operations, so the
        // starting pattern depends neither on what add_photos selects nor on the code under test.
        // The zero rating and label likewise give every entry known codes instead of whatever
        // add_photos leaves there.
        s.photos[i]->selected = selection[i] == '*';
        s.photos[i]->rating = 0;
        s.photos[i]->label = 0;
    }
}

// Uses the same characters as set_up, so a result can be compared directly with a row's `after`
// string.
std::string pattern(const stack_desc& s) {
    std::string p;
    for (const kiv::stack_item_desc* e : s.photos) p += e->selected ? '*' : '.';
    return p;
}

// Recounts from the flags themselves, as the yardstick for the count the stack keeps on its own.
int fresh_count(const stack_desc& s) {
    int n = 0;
    for (const kiv::stack_item_desc* e : s.photos) n += e->selected ? 1 : 0;
    return n;
}

TEST(stack_selection, operations_table) {
    using op = std::function<void(stack_desc&)>;
    // Each row is one operation on a new stack. "select_only keeps its own flag" shows that
    // select_only clears the other entries but does not set its target: "**..." with entry 2 ends
    // as "....." although entry 2 becomes current. "previous" and "next" start from the same
    // ".*..*": previous moves the mark at 4 to 3, next moves the one at 1 to 2, and the other mark
    // stays.
    struct row {
        const char* name;
        const char* before;
        op run;
        const char* after;
        int current;  // index of `current` afterwards; -1 none, -2 unchanged (it starts at 0)
        // Firings of photo_selection_changed, which need not equal the number of flips:
        // select_only on "**.**" fires 5 times for 3 flipped entries, while "previous" flips 2 and
        // fires none.
        int photo_events;
        // The order also pins the direction of the walk: to_first on "...*." lists "012", to_last
        // on ".*..." lists "432", and in both the entry visited last, 2, becomes current.
        const char* flipped;  // indexes of the entries listed in selection_changes, in order
    } rows[] = {
        {"select_all", "..*..", [](stack_desc& s) { s.select_all(); }, "*****", -1, 5, "0134"},
        {"select_only", "**.**", [](stack_desc& s) { s.select_only(s.photos[3]); }, "...*.", 3, 5, "014"},
        {"select_only none", "**.**", [](stack_desc& s) { s.select_only(nullptr); }, ".....", -1, 5, "0134"},
        {"select_only keeps its own flag", "**...",
         [](stack_desc& s) { s.select_only(s.photos[2]); }, ".....", 2, 5, "01"},
        {"select_path", "*....",
         [](stack_desc& s) { s.select_path(stack_test::file_option("/p/3.jpg")); }, "*..*.", 3, 1, "3"},
        {"select_path unknown", "*....",
         [](stack_desc& s) { s.select_path(stack_test::file_option("/p/9.jpg")); }, "*....", -2, 0, ""},
        {"invert", "*.*..", [](stack_desc& s) { s.invert_selection(); }, ".*.**", -2, 5, "01234"},
        {"to_first", "...*.", [](stack_desc& s) { s.extend_selection_to_first(); }, "****.", 2, 3, "012"},
        {"to_first none", ".....", [](stack_desc& s) { s.extend_selection_to_first(); }, "*****", 4, 5, "01234"},
        {"to_first at first", "*..*.", [](stack_desc& s) { s.extend_selection_to_first(); }, "*..*.", -2, 0, ""},
        {"to_last", ".*...", [](stack_desc& s) { s.extend_selection_to_last(); }, ".****", 2, 3, "432"},
        {"to_last none", ".....", [](stack_desc& s) { s.extend_selection_to_last(); }, "*****", 0, 5, "43210"},
        {"left", "..*.*", [](stack_desc& s) { s.extend_selection_left(); }, ".**.*", 1, 2, "1"},
        {"left at first", "*..*.", [](stack_desc& s) { s.extend_selection_left(); }, "*..*.", 0, 0, ""},
        {"left none", ".....", [](stack_desc& s) { s.extend_selection_left(); }, ".....", -2, 5, ""},
        {"right", "*.*..", [](stack_desc& s) { s.extend_selection_right(); }, "*.**.", 3, 2, "3"},
        {"right at last", "....*", [](stack_desc& s) { s.extend_selection_right(); }, "....*", 4, 0, ""},
        {"previous", ".*..*", [](stack_desc& s) { s.select_previous(); }, ".*.*.", 3, 0, "43"},
        {"previous at first", "*....", [](stack_desc& s) { s.select_previous(); }, "*....", 0, 4, ""},
        {"previous none", ".....", [](stack_desc& s) { s.select_previous(); }, ".....", -2, 5, ""},
        {"next", ".*..*", [](stack_desc& s) { s.select_next(); }, "..*.*", 2, 1, "12"},
        {"next at last", "....*", [](stack_desc& s) { s.select_next(); }, "....*", 4, 4, ""},
        {"deselect_first", ".*.*.", [](stack_desc& s) { s.deselect_first(1); }, "...*.", -2, 1, "1"},
        {"deselect_first 0", ".*.*.", [](stack_desc& s) { s.deselect_first(0); }, ".*.*.", -2, 0, ""},
        {"empty stack", "", [](stack_desc& s) { s.select_next(); }, "", -2, 0, ""},
    };
    for (const row& r : rows) {
        stack_desc s;
        set_up(s, r.before);
        // The empty row has no photos[0] to point at, so its current entry stays null, and `start`
        // then expects null afterwards as well.
        s.current = s.photos.empty() ? nullptr : s.photos[0];
        kiv::stack_item_desc* start = s.current;
        recorder rec;
        // Hooked up only after set_up, so the events of adding the photos are not counted as the
        // operation's.
        s.selection_will_change.add(kiv::funct<recorder>(&rec, &recorder::will));
        s.photo_selection_changed.add(kiv::funct<recorder>(&rec, &recorder::photo));
        s.selection_did_change.add(kiv::funct<recorder>(&rec, &recorder::did));
        s.selection_changed.add(kiv::funct<recorder>(&rec, &recorder::changed));
        // Counted before, so the operation has to keep the count, not count afresh.
        EXPECT_EQ(s.count_selected(), fresh_count(s)) << r.name;
        r.run(s);
        // A separate call from count_selected, reading the count as the operation left it. An
        // operation that flips a flag without adjusting the count shows up here.
        EXPECT_EQ(s.kept_count_selected(), fresh_count(s)) << r.name;
        EXPECT_EQ(pattern(s), r.after) << r.name;
        // Compares pointers for the "unchanged" rows, which also covers the empty stack, where an
        // index would have no meaning.
        if (r.current == -2)
            EXPECT_EQ(s.current, start) << r.name;
        else
            EXPECT_EQ(s.current ? s.index_of(s.current) : -1, r.current) << r.name;
        // Every operation fires will, did and changed exactly once and in this order, even when
        // nothing flips, as in "left at first" or on the empty stack. Listeners can therefore rely
        // on the pairs being complete.
        EXPECT_EQ(rec.log, "wdc") << r.name;
        EXPECT_EQ(rec.photos, r.photo_events) << r.name;
        std::string flipped;
        // One digit per entry, so a pattern in the table must not be longer than ten photos.
        for (const kiv::stack_item_desc* e : s.selection_changes) flipped += char('0' + s.index_of(e));
        EXPECT_EQ(flipped, r.flipped) << r.name;
    }
}

// The kept count through what changes the flags or the photos past the selection operations,
// each step after one that kept it.
TEST(stack_selection, the_kept_count_follows_every_change_of_flags_and_photos) {
    using op = std::function<void(stack_desc&, stack_desc&)>;
    // The steps run in this order on one pair of stacks, each starting from what the last one
    // left, so moving or dropping one changes what the later ones meet. A flag written directly
    // has to be followed by selection_written(), and an entry taken out by release() belongs to
    // the caller, which is why that step deletes it.
    const std::pair<const char*, op> steps[] = {
        {"a step", [](stack_desc& s, stack_desc&) { s.select_next(); }},
        {"flag written and said", [](stack_desc& s, stack_desc&) { s.photos[0]->selected = true; s.selection_written(); }},
        {"selected removed, neighbour kept", [](stack_desc& s, stack_desc&) { s.remove_selected_and_advance(true); }},
        {"photos added", [](stack_desc& s, stack_desc&) {
             s.add_photos({stack_test::file_option("/p/a.jpg"), stack_test::file_option("/p/b.jpg")}, true);
         }},
        {"selected by path", [](stack_desc& s, stack_desc&) {
             // One path comes from the step before and the other from set_up, where the number is
             // the entry's original position, not its present one.
             s.set_selected_for({stack_test::file_option("/p/a.jpg"), stack_test::file_option("/p/4.jpg")}, true, true);
         }},
        {"all", [](stack_desc& s, stack_desc&) { s.select_all(); }},
        {"one released", [](stack_desc& s, stack_desc&) { delete s.release(s.photos[1]); }},
        {"copied to the other", [](stack_desc& s, stack_desc& t) { transfer_selected(0, s, t); }},
        {"moved to the other", [](stack_desc& s, stack_desc& t) { transfer_selected(1, s, t); }},
        {"inverted", [](stack_desc& s, stack_desc&) { s.invert_selection(); }},
        {"cleared", [](stack_desc& s, stack_desc&) { s.clear_photos(true); }},
    };
    stack_desc s, other;
    set_up(s, "*.*..*");
    set_up(other, ".*");
    for (const auto& [name, run] : steps) {
        // Both stacks are counted before each step, because the two transfer steps involve both
        // and each needs a kept count to carry forward.
        s.count_selected();
        other.count_selected();
        run(s, other);
        EXPECT_EQ(s.kept_count_selected(), fresh_count(s)) << name;
        EXPECT_EQ(other.kept_count_selected(), fresh_count(other)) << name;
    }
}

TEST(stack_selection, by_rating_and_label) {
    struct row {
        const char* name;
        // Only a single character is available per photo, so the rating -1 needs a letter of its
        // own.
        const char* ratings;  // digits; 'r' rejected (-1)
        const char* labels;
        std::function<void(stack_desc&)> run;
        const char* after;
        // Index of the last matching entry, or -2 when nothing matches and `current` stays at 0.
        // For rating 3 in "03134" the matches are 1 and 3, so 3 is expected.
        int current;
    } rows[] = {
        {"rating 3", "03134", "00000", [](stack_desc& s) { s.select_by_rating(3); }, ".*.*.", 3},
        {"rating none", "01124", "00000", [](stack_desc& s) { s.select_by_rating(5); }, ".....", -2},
        {"rejected", "0r1r4", "00000", [](stack_desc& s) { s.select_by_rating(-1); }, ".*.*.", 3},
        {"rated", "0r120", "00000", [](stack_desc& s) { s.select_rated(); }, "..**.", 3},
        {"label 2", "00000", "20102", [](stack_desc& s) { s.select_by_label(2); }, "*...*", 4},
        {"labelled", "00000", "07100", [](stack_desc& s) { s.select_labelled(); }, ".**..", 2},
    };
    for (const row& r : rows) {
        stack_desc s;
        // Starts with entries selected that mostly do not match, so the old selection must be
        // dropped: rating 3 turns "*.*.*" into ".*.*.", and a rating nobody has leaves none
        // selected.
        set_up(s, "*.*.*");
        for (size_t i = 0; i < s.photos.size(); ++i) {
            s.photos[i]->rating = r.ratings[i] == 'r' ? -1 : static_cast<std::int8_t>(r.ratings[i] - '0');
            s.photos[i]->label = static_cast<std::int8_t>(r.labels[i] - '0');
        }
        s.current = s.photos[0];
        r.run(s);
        EXPECT_EQ(pattern(s), r.after) << r.name;
        EXPECT_EQ(s.index_of(s.current), r.current == -2 ? 0 : r.current) << r.name;
    }
}

// Unlike in set_up, no rating or label is written into the entries here, so selecting by code has
// to fetch them from the files before it compares.
TEST(stack_selection, unread_codes_are_read_from_the_files_first) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    stack_test::photo_folder dir;
    const std::string minus = dir.jpeg("minus.jpg");
    const std::string three = dir.jpeg("three.jpg");
    // The -execute argument ends one command and begins the next, so a single exiftool run marks
    // both files: the first gets a rating and a label, the second only a rating.
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-XMP-xmp:Rating=-1",
                                          "-XMP-xmp:Label=Orange", minus, "-execute",
                                          "-XMP-xmp:Rating=3", three}));
    stack_desc s;
    s.add_photos(stack_test::file_options({minus, three}), true);
    // A file's rating of -1 reads back as 0, so selecting rating 0 takes it.
    s.select_by_rating(0);
    EXPECT_EQ(pattern(s), "*.");
    EXPECT_EQ(s.photos[1]->rating, 3);
    // The label text Orange is expected to read as code 2, and three.jpg has no label, so only the
    // first photo matches.
    s.select_by_label(2);
    EXPECT_EQ(pattern(s), "*.");
}

}  // namespace
