// Replacing a file in place: the new content appears under the name whole, with the old file's
// owner and permissions, and nothing but the file is left in the folder; what is in the way is
// refused without touching the target.
#include "framework/replace_file.h"
#include "framework/swap_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs_fixture.h"

namespace {

bool replace(const std::string& path, const std::string& content, std::string& note,
             const kiv::replace_options& options = {}) {
    return kiv::replace_file_atomically(path, content.data(), content.size(), note, options);
}

mode_t mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ReplaceFile, NewAndExistingFiles) {
    fs_test::temp_tree tree;
    std::string note;
    // A file that did not exist gets the usual permissions of a new file.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(replace(tree.path("prefs.xml"), "<a/>", note)) << note;
    ::umask(mask);
    EXPECT_EQ(tree.read("prefs.xml"), "<a/>");
    EXPECT_EQ(mode_of(tree.path("prefs.xml")), mode_t(0644));

    // An existing file keeps its permissions; a backup asked for is gone afterwards.
    const std::string rules = tree.write("rules.xml", "old");
    ::chmod(rules.c_str(), 0640);
    kiv::replace_options options;
    options.backup_suffix = ".bak";
    options.temporary_suffix = ".tmp";
    ASSERT_TRUE(replace(rules, "new", note, options)) << note;
    EXPECT_TRUE(note.empty()) << note;
    EXPECT_EQ(tree.read("rules.xml"), "new");
    EXPECT_EQ(mode_of(rules), mode_t(0640));
    EXPECT_EQ(tree.names(""), (std::vector<std::string>{"prefs.xml", "rules.xml"}));

    // Reached through a link, the file is replaced where it lies and the link stays.
    tree.link("link.xml", rules);
    ASSERT_TRUE(replace(tree.path("link.xml"), "through", note)) << note;
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("link.xml")));
    EXPECT_EQ(tree.read("rules.xml"), "through");
}

// What is in the way of a swap is refused; what stands under a temporary's usual name is not
// in its way.
TEST(ReplaceFile, RefusesWhatIsInTheWay) {
    fs_test::temp_tree tree;
    kiv::set_swap_record_folder(tree.path("records"));
    const std::string target = tree.write("a.txt", "old");
    tree.write("elsewhere.txt", "not yours");
    tree.folder("dir");
    tree.write("stale.txt", "old");
    tree.write("stale.txt.new", "half a write");
    tree.write("theirs.txt", "old");
    tree.write("theirs.txt.new", "another process's new file");
    kiv::replace_options must_exist, photo;
    must_exist.target_must_exist = true;
    photo.leftovers_may_be_copies = true;
    const struct {
        const char* name;
        std::string path;
        kiv::replace_options options;
        bool ok;
    } cases[] = {
        {"target is a folder", tree.path("dir"), {}, false},
        {"missing target that must exist", tree.path("none.txt"), must_exist, false},
        {"missing folder", tree.path("no/such.txt"), {}, false},
        // What stands under the usual name of a temporary, a file or a link, may be another
        // process's running swap's or the user's: the swap makes its own under a name of its
        // record or its process, and leaves that one alone.
        {"a file under the usual name, a photo's swap", tree.path("stale.txt"), photo, true},
        {"a file under the usual name", tree.path("theirs.txt"), {}, true},
        {"a link under the usual name", target, {}, true},
    };
    tree.link("a.txt.new", tree.path("elsewhere.txt"));
    for (const auto& c : cases) {
        std::string note;
        EXPECT_EQ(replace(c.path, "new", note, c.options), c.ok) << c.name;
        EXPECT_NE(note.empty(), !c.ok) << c.name << ": " << note;
    }
    kiv::set_swap_record_folder({});
    EXPECT_EQ(tree.read("a.txt"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("a.txt.new")));
    EXPECT_EQ(tree.read("elsewhere.txt"), "not yours");
    EXPECT_FALSE(tree.exists("none.txt"));
    EXPECT_EQ(tree.read("stale.txt"), "new");
    EXPECT_EQ(tree.read("stale.txt.new"), "half a write");
    EXPECT_EQ(tree.read("theirs.txt"), "new");
    EXPECT_EQ(tree.read("theirs.txt.new"), "another process's new file");
    EXPECT_EQ(tree.names(""), (std::vector<std::string>{"a.txt", "a.txt.new", "dir", "elsewhere.txt", "records",
                                                        "stale.txt", "stale.txt.new", "theirs.txt", "theirs.txt.new"}));
}

}  // namespace
