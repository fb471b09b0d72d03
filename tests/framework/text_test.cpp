#include "framework/text.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using kiv::string_list;

TEST(text_numbers, formatting_and_conversion) {
    std::string s;
    kiv::format_int(7, 3, s);
    EXPECT_EQ(s, "007");
    kiv::format_int(7, 0, s);
    EXPECT_EQ(s, "7");
    kiv::format_int(-42, 5, s);
    EXPECT_EQ(s, "-0042");
    kiv::format_double(2.5, 0, s);
    EXPECT_EQ(s, "2.500000");
    kiv::format_double(2.5, 1, s);
    EXPECT_EQ(s, "2.5");
    EXPECT_EQ(kiv::float_to_string(2, 1.25f), "1.25");
    EXPECT_EQ(kiv::double_to_string(1e300, 0).size(), 308u);  // longer than any fixed buffer
    EXPECT_EQ(kiv::to_int("  -12abc"), -12);
    EXPECT_EQ(kiv::to_int("abc"), 0);
    EXPECT_DOUBLE_EQ(kiv::to_double("3.25x"), 3.25);
}

TEST(text_case, folds_ascii_bytes_and_stops_at_nul) {
    EXPECT_EQ(kiv::to_upper("ab\xc3\xa9z"), "AB\xc3\xa9Z");  // UTF-8 bytes left alone
    EXPECT_EQ(kiv::to_lower(std::string("AB\0CD", 5)), "ab");
}

TEST(text_split, table) {
    struct row {
        const char* text;
        const char* delim;
        string_list want;
    } rows[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a"}},
        {"", ",", {}},
        {"abc", ";", {"abc"}},
        {"a::b::c", "::", {"a", "b", "c"}},
    };
    for (const auto& r : rows) EXPECT_EQ(kiv::split(r.text, r.delim), r.want) << r.text;
    EXPECT_EQ(kiv::split_tokens("<a><b>c"), (string_list{"<a>", "<b>"}));
}

TEST(text_replace, table) {
    struct row {
        const char* search;
        const char* text;
        const char* replacement;
        bool ignore_case;
        const char* want;
    } rows[] = {
        {"ab", "xABy", "Q", true, "xQy"},
        {"ab", "xABy", "Q", false, "xABy"},
        // The replacement holds the search text: each occurrence is replaced once and it ends.
        {"IMG", "IMG_0001 IMG_0002", "2012_IMG", false, "2012_IMG_0001 2012_IMG_0002"},
        {"img", "IMG_1", "2012_img", true, "2012_img_1"},
        {"", "abc", "X", false, "Xabc"},
        {"aa", "aaaa", "a", false, "aa"},
        {"x", "axbxc", "", false, "abc"},
    };
    for (const auto& r : rows) {
        std::string text = r.text;
        kiv::replace_all(r.search, text, r.replacement, r.ignore_case);
        EXPECT_EQ(text, r.want) << r.search << " in " << r.text;
    }
}

TEST(text_lists, diff_contains_and_find_last) {
    string_list added, removed;
    kiv::diff_string_lists({"a", "b", "b", "d"}, {"b", "c", "c"}, added, removed);
    EXPECT_EQ(added, (string_list{"a", "d"}));
    EXPECT_EQ(removed, (string_list{"c", "c"}));
    // Each text of the fresh list takes the first unmatched equal one of the old list.
    added.clear();
    kiv::diff_string_lists({"x", "y", "x", "w"}, {"x", "z", "x", "x", "y"}, added, removed);
    EXPECT_EQ(added, (string_list{"w"}));
    EXPECT_EQ(removed, (string_list{"z", "x"}));
    EXPECT_TRUE(kiv::string_list_contains({"x", "y"}, "y"));
    EXPECT_FALSE(kiv::string_list_contains({"x", "y"}, "Y"));
    EXPECT_EQ(kiv::find_last_text("a/b/c", "/", 4), 3);
    EXPECT_EQ(kiv::find_last_text("a/b/c", "/", 2), 1);
    EXPECT_EQ(kiv::find_last_text("abc", "/", 2), -1);
    string_list target{"x"};
    kiv::append_string_list({"y", "z"}, target);
    EXPECT_EQ(target, (string_list{"x", "y", "z"}));
}

TEST(text_urls, splitting_and_joining) {
    struct row {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
        const char* query;
        const char* fragment;
    } rows[] = {
        {"http://h/p/q?x=1#f", "http", "h", "/p/q", "?x=1#f", "#f"},
        {"https://h:8080/p#f", "https", "h:8080", "/p", "", "#f"},
        {"ftp://user:secret@cam.local:2121/DCIM/IMG 1.JPG", "ftp", "user:secret@cam.local:2121",
         "user:secret@cam.local:2121/DCIM/IMG 1.JPG", "", ""},
        {"file:///home/ann/Bilder/\xc3\xa6\xc3\xb8\xc3\xa5.jpg", "file", "",
         "/home/ann/Bilder/\xc3\xa6\xc3\xb8\xc3\xa5.jpg", "", ""},
        {"abc", "", "", "abc", "", ""},
        {"a?b#c", "", "", "a?b#c", "?b#c", "#c"},
        {"", "", "", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(kiv::url_scheme(r.url), r.scheme);
        EXPECT_EQ(kiv::url_host(r.url), r.host);
        EXPECT_EQ(kiv::url_to_path(r.url), r.path);
        EXPECT_EQ(kiv::url_query(r.url), r.query);
        EXPECT_EQ(kiv::url_fragment(r.url), r.fragment);
    }
    EXPECT_EQ(kiv::path_to_url("/home/ann/x.jpg"), "file:///home/ann/x.jpg");
    EXPECT_EQ(kiv::path_to_url("ftp://h/x.jpg"), "ftp://h/x.jpg");
    EXPECT_EQ(kiv::url_to_path(kiv::path_to_url("/a b/\xc3\xa6.jpg")), "/a b/\xc3\xa6.jpg");
}

TEST(stopwatch, counts_wall_time_and_accumulates) {
    kiv::stopwatch w;
    w.start();
    EXPECT_TRUE(w.running.value);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // wall time, no CPU used
    double first = w.stop();
    EXPECT_FALSE(w.running.value);
    EXPECT_GE(first, 0.015);
    // elapsed after stop still counts from the last start, added to the accumulated seconds
    EXPECT_GE(w.elapsed(), 2 * first);
    w.reset();
    EXPECT_EQ(w.seconds(), 0.0);
}

}  // namespace
