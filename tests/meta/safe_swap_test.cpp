// Writing a photo never loses it: every file step of the swap is made to fail in turn, and the
// photo must stand whole, readable and unchanged under its name each time.
#include "meta/reader.h"
#include "meta/safe_swap.h"
#include "meta/writer.h"

#include "framework/notices.h"

#include "meta_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace meta_test;
namespace fs = std::filesystem;

enum class step { none, create, write, short_write, flush, set_mode, close, rename_to_backup,
                  rename_into_place, rename_back, delete_backup };

const char* step_name(step s) {
    switch (s) {
        case step::none: return "none";
        case step::create: return "create";
        case step::write: return "write";
        case step::short_write: return "short write";
        case step::flush: return "flush";
        case step::set_mode: return "set mode";
        case step::close: return "close";
        case step::rename_to_backup: return "rename to .bak";
        case step::rename_into_place: return "rename into place";
        case step::rename_back: return "rename back";
        case step::delete_backup: return "delete .bak";
    }
    return "";
}

// The system's operations, with one step made to fail; also records whether the notices were
// muted while the writer changed files.
class failing_operations : public meta::file_operations {
public:
    explicit failing_operations(step s) : fail(s) {}
    int create_exclusive(const std::string& path, mode_t mode) override {
        muted = muted && kiv::item_created.blocked && kiv::folder_changed.blocked;
        if (fail == step::create) return refuse(EACCES);
        return file_operations::create_exclusive(path, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        if (fail == step::write) return refuse(ENOSPC);
        if (fail == step::short_write) {
            // Half of the first call goes through, then the disk is full.
            if (writes++ == 0) return file_operations::write(fd, data, length / 2);
            return refuse(ENOSPC);
        }
        return file_operations::write(fd, data, length);
    }
    int flush(int fd) override { return fail == step::flush ? refuse(EIO) : file_operations::flush(fd); }
    int set_mode(int fd, mode_t mode) override {
        return fail == step::set_mode ? refuse(EPERM) : file_operations::set_mode(fd, mode);
    }
    int close(int fd) override {
        const int r = file_operations::close(fd);
        return fail == step::close ? refuse(EIO) : r;
    }
    int rename(const std::string& from, const std::string& to) override {
        const int n = renames++;
        if (fail == step::rename_to_backup && n == 0) return refuse(EXDEV);
        if ((fail == step::rename_into_place || fail == step::rename_back) && n == 1) return refuse(EIO);
        if (fail == step::rename_back && n == 2) return refuse(EIO);
        return file_operations::rename(from, to);
    }
    int remove(const std::string& path) override {
        if (fail == step::delete_backup && path.size() > 4 && path.compare(path.size() - 4, 4, ".bak") == 0)
            return refuse(EBUSY);
        return file_operations::remove(path);
    }

    step fail;
    bool muted = true;

private:
    int refuse(int error) {
        errno = error;
        return -1;
    }
    int writes = 0;
    int renames = 0;
};

struct installed {
    explicit installed(meta::file_operations* ops) { meta::set_file_operations(ops); }
    ~installed() { meta::set_file_operations(nullptr); }
};

meta::tag_list rating(const char* value) { return {meta::tag("xmp", "xmp:Rating", value, "", "")}; }

std::string rating_of(const std::string& path) {
    meta::tag_list tags;
    meta::read_tags(path, tags);
    const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating");
    return t ? t->value : "<none>";
}

TEST(safe_swap, every_failing_step_leaves_the_photo_whole) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    for (step s : {step::create, step::write, step::short_write, step::flush, step::set_mode,
                   step::close, step::rename_to_backup, step::rename_into_place}) {
        SCOPED_TRACE(step_name(s));
        const std::string photo = tmp.path(std::string("p-") + std::to_string(int(s)) + ".jpg");
        write_file(photo, original);
        failing_operations ops(s);
        {
            installed hold(&ops);
            EXPECT_FALSE(meta::write_tags(photo, rating("1")));
        }
        EXPECT_TRUE(ops.muted);
        EXPECT_TRUE(read_file(photo) == original);
        EXPECT_EQ(rating_of(photo), "4");
        EXPECT_FALSE(fs::exists(photo + ".new"));
        EXPECT_FALSE(fs::exists(photo + ".bak"));
    }
    EXPECT_FALSE(kiv::item_created.blocked || kiv::item_deleted.blocked ||
                 kiv::item_changed.blocked || kiv::folder_changed.blocked);
    // A caller that muted the notices itself finds them still muted after a write.
    kiv::folder_changed.blocked = true;
    const std::string photo = tmp.path("muted.jpg");
    write_file(photo, original);
    EXPECT_TRUE(meta::write_tags(photo, rating("2")));
    EXPECT_TRUE(kiv::folder_changed.blocked);
    EXPECT_FALSE(kiv::item_created.blocked);
    kiv::folder_changed.blocked = false;
}

TEST(safe_swap, undo_that_fails_too_keeps_the_photo_as_backup_and_says_so) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, original);
    failing_operations ops(step::rename_back);
    std::string why;
    {
        installed hold(&ops);
        const bytes content = text_bytes("new content");
        EXPECT_FALSE(meta::replace_with_swap(photo, content.data(), content.size(), why));
    }
    EXPECT_NE(why.find("kept as " + photo + ".bak"), std::string::npos) << why;
    EXPECT_TRUE(read_file(photo + ".bak") == original);
}

TEST(safe_swap, a_backup_that_cannot_go_does_not_undo_the_write) {
    temp_folder tmp;
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, read_file(data_path("full-ii.jpg")));
    failing_operations ops(step::delete_backup);
    {
        installed hold(&ops);
        EXPECT_TRUE(meta::write_tags(photo, rating("2")));
    }
    EXPECT_EQ(rating_of(photo), "2");
}

TEST(safe_swap, leftovers_beside_the_photo) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    // A stale backup and a stale new file of an interrupted write are ours to replace.
    const std::string a = tmp.path("a.jpg");
    write_file(a, original);
    write_file(a + ".bak", text_bytes("old backup"));
    write_file(a + ".new", text_bytes("half a write"));
    EXPECT_TRUE(meta::write_tags(a, rating("1")));
    EXPECT_EQ(rating_of(a), "1");
    EXPECT_FALSE(fs::exists(a + ".bak"));
    EXPECT_FALSE(fs::exists(a + ".new"));

    // A ".new" that is a link is never written through.
    const std::string b = tmp.path("b.jpg");
    const std::string elsewhere = tmp.path("elsewhere.txt");
    write_file(b, original);
    write_file(elsewhere, text_bytes("not yours"));
    fs::create_symlink(elsewhere, b + ".new");
    EXPECT_FALSE(meta::write_tags(b, rating("1")));
    EXPECT_TRUE(read_file(b) == original);
    EXPECT_TRUE(read_file(elsewhere) == text_bytes("not yours"));

    // A folder named like the backup stops the swap before the photo moves.
    const std::string c = tmp.path("c.jpg");
    write_file(c, original);
    fs::create_directory(c + ".bak");
    EXPECT_FALSE(meta::write_tags(c, rating("1")));
    EXPECT_TRUE(read_file(c) == original);
    EXPECT_FALSE(fs::exists(c + ".new"));
}

TEST(safe_swap, permissions_and_links_are_kept) {
    temp_folder tmp;
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, read_file(data_path("full-ii.jpg")));
    fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = tmp.path("link.jpg");
    fs::create_symlink(photo, link);
    EXPECT_TRUE(meta::write_tags(link, rating("5")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(rating_of(photo), "5");
    EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(safe_swap, read_only_folder_fails_clearly) {
    temp_folder tmp;
    const fs::path folder = tmp.root / "locked";
    fs::create_directory(folder);
    const std::string photo = (folder / "a.jpg").string();
    const bytes original = read_file(data_path("full-ii.jpg"));
    write_file(photo, original);
    ::chmod(folder.c_str(), 0555);
    // Root writes anywhere, so the write then runs in a child that has given up root.
    int result = -1;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const bool ok = meta::write_tags(photo, rating("1"));
            std::fflush(stdout);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result = meta::write_tags(photo, rating("1")) ? 0 : 1;
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(read_file(photo) == original);
    EXPECT_FALSE(fs::exists(photo + ".new"));
}

TEST(safe_swap, sidecar_is_replaced_whole_or_not_at_all) {
    temp_folder tmp;
    const std::string photo = tmp.path("IMG_1.CR2");
    const std::string sidecar = tmp.path("IMG_1.xmp");
    write_file(photo, text_bytes("raw bytes"));
    const bytes old_sidecar = read_file(data_path("raw.xmp"));
    write_file(sidecar, old_sidecar);
    for (step s : {step::create, step::write, step::flush, step::rename_into_place}) {
        SCOPED_TRACE(step_name(s));
        failing_operations ops(s == step::rename_into_place ? step::rename_to_backup : s);
        installed hold(&ops);
        EXPECT_FALSE(meta::write_xmp_tags(photo, rating("1")));
        EXPECT_TRUE(read_file(sidecar) == old_sidecar);
        EXPECT_FALSE(fs::exists(sidecar + ".new"));
    }
    EXPECT_TRUE(meta::write_xmp_tags(photo, rating("1")));
    EXPECT_EQ(rating_of(photo), "1");
    EXPECT_TRUE(read_file(photo) == text_bytes("raw bytes"));
}

}  // namespace
