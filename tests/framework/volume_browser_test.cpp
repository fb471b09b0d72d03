#include "framework/volume_browser.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenOption, CloneFillAndMakeGiveUrls) {
    kiv::open_option bare("/home/me/a.jpg", "u", "p");
    std::unique_ptr<kiv::open_option> copy(bare.clone());
    EXPECT_EQ(copy->url, "file:///home/me/a.jpg");
    EXPECT_EQ(copy->user, "u");
    EXPECT_EQ(copy->password, "p");

    kiv::open_option d;
    kiv::fill_open_option("ftp://h/x.jpg", d, "u", "p");
    EXPECT_EQ(d, kiv::open_option("ftp://h/x.jpg", "u", "p"));

    kiv::open_option_list list;
    kiv::make_open_options({"/a.jpg", "file:///b.jpg"}, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], kiv::open_option("file:///a.jpg", "", ""));
    EXPECT_EQ(list[1].url, "file:///b.jpg");
}

TEST(OpenOption, DiffComparesAllThreeFields) {
    kiv::open_option a("file:///a", "", ""), b("file:///b", "", ""), c("file:///c", "", "");
    kiv::open_option b_other_password("file:///b", "", "x");
    struct row {
        kiv::open_option_list fresh, old, removed, added;
    };
    const row rows[] = {
        {{a, b}, {b, c}, {c}, {a}},
        {{b_other_password}, {b}, {b}, {b_other_password}},
        {{a, a}, {a}, {}, {}},
        {{}, {a, b}, {a, b}, {}},
    };
    for (const row& r : rows) {
        kiv::open_option_list removed, added;
        kiv::diff_open_option_lists(r.fresh, r.old, removed, added);
        EXPECT_EQ(removed, r.removed);
        EXPECT_EQ(added, r.added);
    }
    EXPECT_TRUE(kiv::open_option_list_contains(a, {c, a}));
    EXPECT_FALSE(kiv::open_option_list_contains(b_other_password, {a, b}));
}

TEST(OpenOption, DisplayedUrlsNeverHoldThePassword) {
    const std::pair<const char*, const char*> rows[] = {
        {"ftp://me:secret@host/dir/a.jpg", "ftp://me@host/dir/a.jpg"},
        {"ftps://me:p@ss:w@rd@host:2121/", "ftps://me@host:2121/"},
        {"ftp://me@host/", "ftp://me@host/"},
        {"ftp://host:21/x@y", "ftp://host:21/x@y"},
        {"http://a:b@h?q=1@2", "http://a@h?q=1@2"},
        {"/home/me/a:b@c", "/home/me/a:b@c"},
        {"file:///x", "file:///x"},
    };
    for (auto [url, shown] : rows) EXPECT_EQ(kiv::url_for_display(url), shown) << url;
}

TEST(FileInfo, MergeStepsEditCodesWithinTheirRanges) {
    struct row {
        int target, source, expected;
    };
    const row ratings[] = {{5, 100, 5}, {0, 101, 255}, {4, 100, 5}, {255, 100, 0},
                           {255, 101, 255}, {2, 3, 3}, {2, 255, 255}};
    for (const row& r : ratings) {
        kiv::file_info t, s;
        t.rating = static_cast<unsigned char>(r.target);
        s.rating = static_cast<unsigned char>(r.source);
        kiv::file_info::merge(t, s);
        EXPECT_EQ(t.rating, r.expected) << r.target << " " << r.source;
    }
    const row labels[] = {{0, 101, 0}, {7, 100, 7}, {3, 100, 4}, {3, 6, 6}};
    for (const row& r : labels) {
        kiv::file_info t, s;
        t.color_label = static_cast<unsigned char>(r.target);
        s.color_label = static_cast<unsigned char>(r.source);
        kiv::file_info::merge(t, s);
        EXPECT_EQ(t.color_label, r.expected) << r.target << " " << r.source;
    }
    const row flags[] = {{1, 100, 1}, {-1, 101, -1}, {0, 101, -1}, {0, -1, -1}};
    for (const row& r : flags) {
        kiv::file_info t, s;
        t.flag = static_cast<signed char>(r.target);
        s.flag = static_cast<signed char>(r.source);
        kiv::file_info::merge(t, s);
        EXPECT_EQ(t.flag, r.expected) << r.target << " " << r.source;
    }
}

TEST(FileInfo, CopyTakesFieldsAndEntries) {
    kiv::file_info s;
    s.name = "IMG_0001.JPG";
    s.size = 5LL << 30;
    s.created = 100;
    s.modified = 200;
    s.accessed = 300;
    s.rating = 100;  // one step up from a fresh record
    s.entries.push_back({"keyword", 1, 0});
    kiv::file_info c = kiv::file_info::copy_construct(s);
    EXPECT_EQ(c.name, s.name);
    EXPECT_EQ(c.size, 5LL << 30);
    EXPECT_EQ(c.created, 100);
    EXPECT_EQ(c.modified, 200);
    EXPECT_EQ(c.accessed, 300);
    EXPECT_EQ(c.rating, 1);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries[0].text, "keyword");
}

TEST(VolumeBrowser, BaseOperationsFailOrDoNothing) {
    kiv::volume_browser b;
    kiv::string_list names;
    kiv::file_info_list infos;
    EXPECT_EQ(b.make_open_option("/x"), kiv::open_option());
    EXPECT_FALSE(b.list_roots(names) || b.list_folders("/", true, names) ||
                 b.list_files("/", true, {".jpg"}, names) ||
                 b.list_file_infos("/", false, {".jpg"}, infos));
    EXPECT_FALSE(b.create_folder("/x") || b.delete_folder("/x") || b.rename_folder("/x", "/y") ||
                 b.folder_exists("/") || b.add_link("/x", "/") || b.reserved_op("/x", "/y") ||
                 b.delete_file("/x") || b.rename_file("/x", "/y") || b.file_exists("/x") ||
                 b.copy_file("/x", "/y", true));
    EXPECT_EQ(b.open_read_stream("/x"), nullptr);
    EXPECT_EQ(b.open_write_stream("/x"), nullptr);
    EXPECT_EQ(b.file_size("/x"), 0);
    EXPECT_GE(b.file_time("/x"), kiv::time_now() - 5);
    EXPECT_TRUE(b.file_info("/x").name.empty());
    EXPECT_TRUE(names.empty() && infos.empty());
}

}  // namespace
