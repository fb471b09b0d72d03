// Moving a photo file never replaces another: within a file system and across file systems
// (a folder on tmpfs), with a failing move leaving the original and no partial copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <unistd.h>

#include "catalog/file_move.h"
#include "stack_fixture.h"

namespace {

using names = std::vector<std::string>;

// A folder on another file system than the temp folder (tmpfs), when the machine has one;
// removed with the object.
struct other_file_system_folder {
    explicit other_file_system_folder(const stack_test::photo_folder& near) {
        struct stat a, b;
        if (::stat(near.root.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return;
        std::string pattern = "/dev/shm/tamor_move_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~other_file_system_folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(command_file_move, never_replaces_and_keeps_the_original_on_failure) {
    stack_test::photo_folder dir;
    const other_file_system_folder other(dir);
    const std::string& far = other.path;
    struct row {
        const char* name;
        bool across;
        bool taken;
        bool gone;
        bool moves;
    } rows[] = {
        {"same file system", false, false, false, true},
        {"same file system, name taken", false, true, false, false},
        {"missing original", false, false, true, false},
        {"across file systems", true, false, false, true},
        {"across file systems, name taken", true, true, false, false},
    };
    for (const row& r : rows) {
        if (r.across && far.empty()) continue;
        const std::string to_folder = r.across ? far : dir.folder("to");
        const std::string from = dir.file("from/a.jpg", "the photo");
        ::chmod(from.c_str(), 0640);
        const std::string to = to_folder + "/b.jpg";
        if (r.taken) stack_test::photo_folder::write_text(to, "someone else");
        if (r.gone) ::unlink(from.c_str());
        std::string why;
        EXPECT_EQ(kiv::move_file_no_replace(from, to, why), r.moves) << r.name;
        if (r.moves) {
            EXPECT_FALSE(dir.exists("from/a.jpg")) << r.name;
            EXPECT_EQ(stack_test::photo_folder::read_text(to), "the photo") << r.name;
            struct stat st;
            ASSERT_EQ(::stat(to.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << r.name;
        } else {
            EXPECT_FALSE(why.empty()) << r.name;
            if (!r.gone) {
                EXPECT_EQ(dir.content("from/a.jpg"), "the photo") << r.name;
            }
            if (r.taken) {
                EXPECT_EQ(stack_test::photo_folder::read_text(to), "someone else") << r.name;
            }
        }
        // No hidden partial copy is left behind.
        EXPECT_EQ(stack_test::photo_folder::list(to_folder),
                  (r.moves || r.taken) ? names{"b.jpg"} : names{})
            << r.name;
        ::unlink(to.c_str());
    }
}

}  // namespace
