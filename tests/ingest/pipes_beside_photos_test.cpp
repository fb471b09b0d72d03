// Named pipes that carry photos' names, beside a real photo, given to every reader of photo files:
// the picture readers, the picture loader, the metadata reader, the search index, renaming by the
// rules, an ingest and a card listing. A reader that opened a pipe the plain way would wait for a
// writer for ever; each must return at once, name the pipe for what it is, and still handle the
// photo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/stack.h"
#include "framework/path.h"
#include "ingest/batch_rename.h"
#include "files_fixture.h"
#include "ingest/card_ingest.h"
#include "ingest/ingest_request.h"
#include "meta/reader.h"
#include "pix/loader.h"
#include "pix/media.h"
#include "pix/media_codec.h"
#include "pix/picture.h"
#include "raw/raw.h"
#include "tests/catalog/search_fixture.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/reader_guard.h"

namespace {

namespace fs = std::filesystem;

// What a reader did with the folder: whether the photo came through, and everything it said
// (its printed lines and the reasons it returned).
struct outcome {
    bool photo_handled = false;
    std::string said;
    std::vector<std::string> faults;  // what went wrong with a pipe (checked once the output is back)
    void expect(bool holds, const std::string& what) {
        if (!holds) faults.push_back(what);
    }
};

struct folder_of_pipes {
    std::string root;
    std::string photo;               // a JPEG with a capture date and a camera model
    std::vector<std::string> pipes;  // named like photos of each kind
};

struct reader_row {
    const char* name;
    std::function<outcome(const folder_of_pipes&)> run;
    bool names_each_pipe;  // a listing leaves pipes out without a word
};

// Failures name the row by its reader.
void PrintTo(const reader_row& r, std::ostream* out) { *out << r.name; }

const char* const pipe_reason = "it is a named pipe, not a regular file";

// Each pipe is named, with the reason, on a line of what the reader said.
bool names_the_pipe(const std::string& said, const std::string& pipe) {
    for (std::size_t at = said.find(pipe); at != std::string::npos; at = said.find(pipe, at + 1)) {
        const std::size_t end = said.find('\n', at);
        if (said.substr(at, end == std::string::npos ? std::string::npos : end - at).find(pipe_reason) !=
            std::string::npos)
            return true;
    }
    return false;
}

outcome read_pictures(const folder_of_pipes& f) {
    outcome o;
    for (const std::string& p : f.pipes) {
        pix::read_image_options options;
        options.requested_size = 0;
        o.expect(!pix::read_image(p, options), p + ": a picture");
    }
    pix::read_image_options options;
    options.requested_size = 0;
    o.photo_handled = pix::read_image(f.photo, options) && !options.bitmap.empty();
    return o;
}

outcome read_picture_information(const folder_of_pipes& f) {
    outcome o;
    for (const std::string& p : f.pipes) {
        pix::image_info info;
        pix::read_image_info(p, info);
        o.expect(info.width <= 0, p + ": a width of " + std::to_string(info.width));
    }
    pix::image_info info;
    o.photo_handled = pix::read_image_info(f.photo, info) && info.width == 8;
    return o;
}

// A thumbnail as the views ask for one: a pipe gets the placeholder of an unreadable file.
outcome load_thumbnails(const folder_of_pipes& f) {
    outcome o;
    auto load = [](const std::string& path, kiv::read_options& r) {
        r.auto_delete = false;
        r.synchronous.value = true;
        r.delivered.clear();
        r.mode = 1;
        r.requested_size = 64;
        r.pixel_format = pix::format_rgba8;
        r.read_rating_and_label.value = false;
        kiv::open_option photo;
        photo.url = kiv::path_to_url(path);
        kiv::load_photo_image(photo, &r);
    };
    for (const std::string& p : f.pipes) {
        kiv::read_options r;
        load(p, r);
        o.expect(r.rating == kiv::request_rating_placeholder, p + ": no placeholder");
    }
    kiv::read_options r;
    load(f.photo, r);
    o.photo_handled = !r.bitmap.empty() && r.rating != kiv::request_rating_placeholder;
    return o;
}

outcome read_metadata(const folder_of_pipes& f) {
    outcome o;
    for (const std::string& p : f.pipes) {
        meta::tag_list tags;
        meta::read_tags(p, tags);
        meta::read_xmp_tags(p, tags);
        o.expect(tags.empty(), p + ": tags");
    }
    meta::tag_list tags;
    meta::read_tags(f.photo, tags);
    o.photo_handled = meta::find_tag(tags, "exif", "DateTimeOriginal") != nullptr;
    return o;
}

outcome index_for_search(const folder_of_pipes& f) {
    outcome o;
    kiv::db_search index;
    if (!index.open(f.root + "/index.idx")) return o;
    for (const std::string& p : f.pipes) index.index(p, false);
    index.index(f.photo, false);
    o.photo_handled = !index.find_url_id(f.photo).empty();
    index.close();
    return o;
}

// The rules name each file by its capture date, which the renaming reads from the file.
outcome rename_by_rules(const folder_of_pipes& f) {
    outcome o;
    kiv::catalog cat;
    kiv::stack_desc* stack = cat.new_stack("Trip");
    std::vector<std::string> paths = f.pipes;
    paths.push_back(f.photo);
    stack->add_photos(stack_test::file_options(paths), true);
    cat.add_stack(stack);
    for (kiv::stack_item_desc* e : stack->photos) e->selected = true;
    kiv::batch_rename_options options;
    options.rules_mode = true;
    kiv::renaming_settings rules;
    rules.file_rules = {kiv::rule_created_date, kiv::rule_original_name};
    const kiv::batch_rename_result result = files_test::rename_selected(cat, *stack, options, rules, 0);
    for (const kiv::batch_rename_refusal& r : result.refused) o.said += r.name + ": " + r.why + "\n";
    o.photo_handled = fs::exists(f.root + "/2011-12-03_a.jpg");
    return o;
}

// An ingest of the folder's files into dated folders, as the ingest dialog starts one.
outcome ingest_files(const folder_of_pipes& f) {
    outcome o;
    kiv::ingest_media_file_request q;
    q.settings.destination_folder = f.root + "/ingested";
    q.settings.folder_template.text = "<created_year>";
    q.settings.file_template.text = "<original_name>";
    q.settings.second_folder_template.text = "";
    q.settings.second_file_template.text = "<original_name>";
    q.settings.delete_moved_sources = 0;
    for (const std::string& p : f.pipes) q.settings.sources.push_back({kiv::path_to_url(p), "", ""});
    q.settings.sources.push_back({kiv::path_to_url(f.photo), "", ""});
    std::unique_ptr<kiv::thread_reponse> response(q.execute());
    for (const kiv::transfer_entry& e : q.entries)
        o.said += kiv::url_to_path(e.source.url) + ": " + e.reason + "\n";
    o.photo_handled = fs::exists(f.root + "/ingested/2011/a.jpg");
    return o;
}

outcome list_card(const folder_of_pipes& f) {
    outcome o;
    const kiv::string_list listed = kiv::collect_card_files(f.root, kiv::card_all_files, nullptr);
    for (const std::string& p : f.pipes)
        o.expect(std::count(listed.begin(), listed.end(), p) == 0, p + ": listed");
    o.photo_handled = std::count(listed.begin(), listed.end(), f.photo) == 1;
    return o;
}

const reader_row readers[] = {
    {"pictures", read_pictures, true},
    {"picture information", read_picture_information, true},
    {"thumbnails through the loader", load_thumbnails, true},
    {"metadata", read_metadata, true},
    {"search index", index_for_search, true},
    {"renaming by the rules", rename_by_rules, true},
    {"ingest", ingest_files, true},
    {"card listing", list_card, false},
};

class pipes_beside_photos : public testing::TestWithParam<reader_row> {
protected:
    static void SetUpTestSuite() {
        raw::install();
        kiv::enable_media_platform();
    }
};

TEST_P(pipes_beside_photos, row) {
    const reader_row& r = GetParam();
    const std::string made = search_test::shared_photo_folder(
        {{"a.jpg", {"-DateTimeOriginal=2011:12:03 14:05:09", "-Model=X5"}}});
    if (made.empty()) GTEST_SKIP() << "no exiftool";
    search_test::temp_folder dir;
    folder_of_pipes f;
    f.root = dir.root;
    f.photo = dir.path("a.jpg");
    fs::copy_file(made + "/a.jpg", f.photo);
    // Raw, TIFF and PNG have readers of their own; movies and Photoshop files go to the media
    // platform when it is there.
    std::vector<std::string> names = {"b.JPG", "c.NEF", "e.TIF", "f.png"};
    if (pix::media_available()) names.insert(names.end(), {"d.MOV", "g.PSD"});
    for (const std::string& n : names) {
        f.pipes.push_back(dir.path(n));
        ASSERT_EQ(::mkfifo(f.pipes.back().c_str(), 0600), 0) << n;
    }

    outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool in_time = tamor_test::returns_without_waiting([&] { o = r.run(f); }, f.pipes);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string complained = testing::internal::GetCapturedStderr();
    o.said += printed + complained;

    EXPECT_TRUE(in_time) << r.name << ": waited on a pipe until the test let it out";
    for (const std::string& fault : o.faults) ADD_FAILURE() << r.name << ": " << fault;
    EXPECT_TRUE(o.photo_handled) << r.name << "\n" << o.said;
    if (r.names_each_pipe) {
        for (const std::string& p : f.pipes)
            EXPECT_TRUE(names_the_pipe(o.said, p)) << r.name << ": " << p << "\n" << o.said;
    }
    // No pipe was copied or lost (renaming may give one a new name, as any file without a date).
    std::size_t pipes = 0;
    for (const auto& e : fs::recursive_directory_iterator(f.root))
        if (e.is_fifo()) ++pipes;
    EXPECT_EQ(pipes, f.pipes.size()) << r.name;
}

std::string row_name(const testing::TestParamInfo<reader_row>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(readers, pipes_beside_photos, testing::ValuesIn(readers), row_name);

}  // namespace
