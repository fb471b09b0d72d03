// Damaged files in a shown folder are met by every reader the program runs on it, at the start
// and again at each change the folder's watch reports: the picture loader, the metadata reader,
// the search index, the rating reader and the rating writer. Each complaint about a file goes to
// standard error once, naming the file, however many readers meet it and however often.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/catalog/stack_fixture.h"
#include "catalog/db_search.h"
#include "catalog/stack.h"
#include "framework/path.h"
#include "meta/reader.h"
#include "pix/loader.h"
#include "pix/picture.h"
#include "raw/raw.h"
#include "tests/catalog/search_fixture.h"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> out(count);
    for (std::uint8_t& b : out) b = std::uint8_t(generator());
    return out;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& content) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                std::streamsize(content.size()));
}

std::vector<std::uint8_t> with_head(std::vector<std::uint8_t> head, std::vector<std::uint8_t> rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

// What the program does with every photo of the folder, once.
void read_folder(const std::vector<std::string>& photos, const std::string& index_path) {
    for (const std::string& path : photos) {
        // The grid's thumbnail, with its rating and label, and the viewer's full picture.
        for (int size : {64, 0}) {
            kiv::read_options r;
            r.auto_delete = false;
            r.synchronous.value = true;
            r.mode = 1;
            r.requested_size = size;
            r.pixel_format = pix::format_rgba8;
            r.read_rating_and_label.value = size != 0;
            kiv::open_option photo;
            photo.url = kiv::path_to_url(path);
            kiv::load_photo_image(photo, &r);
        }
        pix::image_info info;
        pix::read_image_info(path, info);
        meta::tag_list tags;
        meta::read_tags(path, tags);
        meta::read_xmp_tags(path, tags);
    }
    kiv::db_search index;
    if (index.open(index_path)) {
        for (const std::string& path : photos) index.index(path, false);
        index.close();
    }
    // A key press that rates the raw photo: its rating is read back and written to its sidecar.
    kiv::stack_item_desc item;
    item.fill_url(kiv::path_to_url(photos.back()));
    item.read_rating_and_label();
    item.rating = 3;
    stack_test::write_marks(item, false, true);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(damaged_files, each_complaint_is_told_once_with_the_file_it_is_about) {
    raw::install();
    search_test::temp_folder dir;
    const std::string damaged_sidecar = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><broken";
    const std::map<std::string, std::vector<std::uint8_t>> files = {
        {"bad.jpg", random_bytes(4096, 7)},
        {"empty.JPG", {}},
        {"t.TIF", with_head({'I', 'I', 42, 0, 8, 0, 0, 0}, random_bytes(200, 11))},
        {"z.png", with_head({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, random_bytes(200, 13))},
        {"y.NEF", random_bytes(2048, 17)},
        {"y.xmp", std::vector<std::uint8_t>(damaged_sidecar.begin(), damaged_sidecar.end())},
    };
    for (const auto& [name, content] : files) write_file(dir.path(name), content);
    // A sound photo beside them, which the watch sees change.
    const std::string sound = dir.path("a.jpg");
    ASSERT_TRUE(search_test::write_plain_jpeg(sound));
    const std::vector<std::string> photos = {sound, dir.path("bad.jpg"), dir.path("empty.JPG"), dir.path("t.TIF"),
                                             dir.path("z.png"), dir.path("y.NEF")};

    // The start, and three changes of the folder. Standard output is the metadata reader's and
    // writer's account of their work, not looked at here.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 4; ++round) read_folder(photos, dir.path("index.idx"));
    const std::string told = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = lines_of(told);
    std::map<std::string, int> times;
    for (const std::string& line : lines) ++times[line];
    for (const auto& [line, count] : times) {
        EXPECT_EQ(count, 1) << "told " << count << " times: " << line;
        EXPECT_NE(line.find('/'), std::string::npos) << "names no file: " << line;
    }
    // Every damaged file is named; the sidecar's damage is told with the sidecar's name.
    for (const char* name : {"bad.jpg", "empty.JPG", "t.TIF", "z.png", "y.NEF", "y.xmp"}) {
        const std::string path = dir.path(name);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(path) != std::string::npos; }))
            << name << " is not named:\n" << told;
    }
}

}  // namespace
