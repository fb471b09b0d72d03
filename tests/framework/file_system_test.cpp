/*
 * Checks the file functions against real files, links, pipes, sockets and devices, mostly in a
 * temporary folder made afresh for each test. A typical test builds a small tree, calls a
 * function, then looks at its answer, at what is left on disk and, where it matters, at the error
 * text or the folders announced as changed. Two larger tests cross a table of ways to open or
 * write with a table of kinds of file, and put back what a round changed before the next one.
 * Answers are not uniform: most functions return true for success, but delete_folder_tree returns
 * true when something was left.
 */
#include "framework/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "framework/path.h"
#include "framework/stream.h"
#include "fs_fixture.h"
#include "tests/framework/reader_guard.h"

namespace {

using fs_test::notice_recorder;
using fs_test::temp_tree;
using strings = std::vector<std::string>;

TEST(FileSystem, ExistenceTests) {
    temp_tree t;
    std::string file = t.write("f.jpg");
    std::string dir = t.folder("d");
    t.link("to_dir", dir);
    t.link("dangling", t.path("nowhere"));
    struct row {
        std::string path;
        bool file, folder;
    };
    // A link is judged by what it leads to: to_dir counts as a folder, with or without a slash at
    // its end, and dangling counts as nothing at all.
    const row rows[] = {
        {file, true, true},  // an existing file answers true to folder_exists as well
        {dir, false, true},
        {dir + "/", false, true},
        {t.path("to_dir"), false, true},
        {t.path("to_dir/"), false, true},
        {t.path("dangling"), false, false},
        {t.path("missing"), false, false},
        {"", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(kiv::file_exists(r.path), r.file);
        EXPECT_EQ(kiv::folder_exists(r.path), r.folder);
    }
}

TEST(FileSystem, CopyNeverReplacesUnlessAsked) {
    temp_tree t;
    // The flag same makes the target the source itself; ok is the answer expected of copy_file,
    // and expected_target is what the target must hold afterwards.
    struct row {
        const char* name;
        bool target_exists, overwrite, same, ok;
        const char* expected_target;
    };
    const row rows[] = {
        {"new target", false, false, false, true, "source"},
        {"existing target kept", true, false, false, false, "old"},
        {"existing target replaced", true, true, false, true, "source"},
        {"onto itself", false, true, true, false, "source"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string source = t.write("src/a b's \"photo\".jpg", "source");
        std::string target = r.same ? source : t.path("dst/copy.jpg");
        // All rows share one target name and an earlier row may have left a copy there, so it is
        // removed and made again only for the rows that want it.
        std::filesystem::remove(t.path("dst/copy.jpg"));
        t.folder("dst");
        if (r.target_exists) t.write("dst/copy.jpg", "old");
        notice_recorder notices;
        EXPECT_EQ(kiv::copy_file(target, source, r.overwrite), r.ok);
        // In the row that copies onto itself the overwrite flag is set, yet the source must keep
        // its text: emptying the target before reading would lose the photo.
        EXPECT_EQ(t.read(r.same ? "src/a b's \"photo\".jpg" : "dst/copy.jpg"), r.expected_target);
        EXPECT_EQ(t.read("src/a b's \"photo\".jpg"), "source");
        if (!r.ok) {
            EXPECT_NE(kiv::last_file_error().find("copy"), std::string::npos);
        }
        // The target's folder is announced whether the copy worked or not.
        EXPECT_EQ(notices.folders, strings{r.same ? t.path("src") : t.path("dst")});
    }
    // Overwriting is allowed in both calls, so the refusal comes from the source: one is missing,
    // the other is a folder. The check after them shows that neither left a target behind.
    EXPECT_FALSE(kiv::copy_file(t.path("x.jpg"), t.path("missing.jpg"), true));
    EXPECT_FALSE(kiv::copy_file(t.path("x.jpg"), t.folder("adir"), true));
    EXPECT_FALSE(t.exists("x.jpg"));
}

TEST(FileSystem, CopyKeepsPermissionsAndModificationTime) {
    temp_tree t;
    std::string source = t.write("s.jpg", "x");
    ::chmod(source.c_str(), 0444);
    // The first entry is the access time and the second the modification time, so the copy must
    // show 1500000000.
    timespec times[2] = {{1600000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_TRUE(kiv::copy_file(t.path("d.jpg"), source, false));
    struct stat st;
    ASSERT_EQ(::stat(t.path("d.jpg").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, which must be the source's
    // read-only 0444 even though the copy had to be written first.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_mtime, 1500000000);
    // Exactly two names: no temporary file may stay beside the copy.
    EXPECT_EQ(t.names(""), (strings{"d.jpg", "s.jpg"}));
}

TEST(FileSystem, MoveNeverReplacesUnlessAsked) {
    temp_tree t;
    std::string photo = t.write("in/p.jpg", "new");
    t.write("out/p.jpg", "old");
    {
        notice_recorder notices;
        // The source comes first here, while copy_file and rename_file take the target first.
        EXPECT_FALSE(kiv::move_file_to_folder(photo, t.path("out")));
        EXPECT_EQ(t.read("in/p.jpg"), "new");
        EXPECT_EQ(t.read("out/p.jpg"), "old");
        EXPECT_NE(kiv::last_file_error().find(photo), std::string::npos);
        // Both folders are announced, the source's first, even though the move was refused.
        EXPECT_EQ(notices.folders, (strings{t.path("in"), t.path("out")}));
    }
    // With overwriting asked for, the same move succeeds, and a slash at the end of the folder
    // makes no difference.
    EXPECT_TRUE(kiv::move_file_to_folder(photo, t.path("out/"), true));
    EXPECT_FALSE(t.exists("in/p.jpg"));
    EXPECT_EQ(t.read("out/p.jpg"), "new");
    // Into its own folder is refused, never a loss.
    EXPECT_FALSE(kiv::move_file_to_folder(t.path("out/p.jpg"), t.path("out"), true));
    EXPECT_EQ(t.read("out/p.jpg"), "new");

    // A link moves as a link: its target stays where it is.
    std::string target = t.write("keep/target.jpg", "kept");
    t.link("in/link.jpg", target);
    EXPECT_TRUE(kiv::move_file_to_folder(t.path("in/link.jpg"), t.path("out")));
    // is_symlink looks at the entry itself, so a move that had copied the target's bytes into a
    // plain file would fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(t.path("out/link.jpg")));
    EXPECT_EQ(t.read("keep/target.jpg"), "kept");
}

TEST(FileSystem, RenameNeverReplaces) {
    temp_tree t;
    std::string a = t.write("a.jpg", "a");
    std::string b = t.write("b.jpg", "b");
    // The target comes first: this asks for a.jpg to become b.jpg, which exists. There is no
    // overwrite flag to pass.
    EXPECT_FALSE(kiv::rename_file(b, a));
    EXPECT_EQ(t.read("a.jpg"), "a");
    EXPECT_EQ(t.read("b.jpg"), "b");
    // A rename onto its own name is refused as well.
    EXPECT_FALSE(kiv::rename_file(a, a));
    notice_recorder notices;
    // The missing folder is not created by the rename; the same call works once the folder is
    // there.
    EXPECT_FALSE(kiv::rename_file(t.path("sub/c.jpg"), a));  // no such folder yet
    t.folder("sub");
    EXPECT_TRUE(kiv::rename_file(t.path("sub/c.jpg"), a));
    EXPECT_EQ(t.read("sub/c.jpg"), "a");
    EXPECT_FALSE(t.exists("a.jpg"));
    // Unlike copy and move, a rename announces nothing, whether refused or done.
    EXPECT_TRUE(notices.folders.empty());
}

TEST(FileSystem, DeleteFileAnnouncesItsFolder) {
    temp_tree t;
    // The file is made read-only next. Removing a name depends on the folder's permissions, not
    // the file's, so the deletion must still work.
    std::string p = t.write("d/x.jpg");
    ::chmod(p.c_str(), 0444);
    notice_recorder notices;
    EXPECT_TRUE(kiv::delete_file(p));
    EXPECT_FALSE(kiv::delete_file(p));
    EXPECT_FALSE(kiv::delete_file(t.path("d")));  // a folder is not a file
    EXPECT_TRUE(t.exists("d"));
    // One announcement for each of the three calls, failed ones included. For the last the item
    // was d itself, so its parent is announced.
    EXPECT_EQ(notices.folders, (strings{t.path("d"), t.path("d"), t.path("")}));
}

TEST(FileSystem, DeleteTreeStaysInsideTheTree) {
    temp_tree t;
    std::string outside = t.write("outside/precious.jpg", "keep");
    t.write("outside/sub/deep.jpg", "keep");
    t.write("tree/a.jpg");
    std::string ro = t.write("tree/read-only.jpg");
    ::chmod(ro.c_str(), 0444);
    t.write("tree/sub/b.jpg");
    // The folder deeper loses its write permission next, and an ordinary user cannot then remove
    // c.jpg from it as it stands. The deletion has to cope with that too.
    t.write("tree/sub/deeper/c.jpg");
    ::chmod(t.path("tree/sub/deeper").c_str(), 0555);
    // The three links lead to a folder outside, a file outside and nowhere. Each must be removed
    // as an entry of the tree, without being followed.
    t.link("tree/link_to_folder", t.path("outside"));
    t.link("tree/sub/link_to_file.jpg", outside);
    t.link("tree/dangling", t.path("nowhere"));

    // False means that nothing is left.
    EXPECT_FALSE(kiv::delete_folder_tree(t.path("tree/")));
    EXPECT_FALSE(t.exists("tree"));
    EXPECT_EQ(t.read("outside/precious.jpg"), "keep");
    EXPECT_EQ(t.read("outside/sub/deep.jpg"), "keep");

    // A link handed in place of the folder is refused, and what it points to is untouched.
    t.link("folder_link", t.path("outside"));
    // True means that something is left, here the link itself.
    EXPECT_TRUE(kiv::delete_folder_tree(t.path("folder_link")));
    EXPECT_EQ(t.read("outside/precious.jpg"), "keep");
    EXPECT_TRUE(t.exists("folder_link"));

    // Already gone counts as done.
    EXPECT_FALSE(kiv::delete_folder_tree(t.path("tree")));
}

TEST(FileSystem, DeleteTreeLeavesDotFilesAndReportsIt) {
    temp_tree t;
    t.write("tree/a.jpg");
    t.write("tree/sub/.keep", "hidden");
    // A dot file is not deleted, so its folder cannot go either and the answer is true. The other
    // files are gone by then: a.jpg is not kept just because the whole could not be finished.
    EXPECT_TRUE(kiv::delete_folder_tree(t.path("tree")));
    EXPECT_EQ(t.read("tree/sub/.keep"), "hidden");
    EXPECT_FALSE(t.exists("tree/a.jpg"));

    // Without descending, the files go and the folder stays with its sub-folder.
    t.write("flat/x.jpg");
    t.write("flat/sub/y.jpg");
    // This function answers 0 for success, and its second argument says whether to go into
    // sub-folders.
    EXPECT_EQ(kiv::delete_tree_walk(t.path("flat"), false), 0);
    EXPECT_FALSE(t.exists("flat/x.jpg"));
    EXPECT_TRUE(t.exists("flat/sub/y.jpg"));
}

TEST(FileSystem, ListFoldersDepthFirstInNameOrder) {
    temp_tree t;
    t.folder("A/2");
    t.folder("A/1/x");
    t.folder("A/.git");
    t.write("A/file.jpg");
    // The link leads back to the folder being listed. It must appear in the list but not be
    // entered, or the walk would go round in circles.
    t.link("A/3_loop", t.path("A"));
    kiv::string_list list;
    EXPECT_TRUE(kiv::list_folders(t.path("A"), true, list));
    // A parent comes before its children, so 1/x stands between 1 and 2. The hidden folder is
    // listed too, and comes first because a dot sorts before digits.
    EXPECT_EQ(list, (strings{t.path("A/.git"), t.path("A/1"), t.path("A/1/x"), t.path("A/2"),
                             t.path("A/3_loop")}));
    list.clear();
    kiv::list_folders(t.path("A/"), false, list);
    // The four direct sub-folders are .git, 1, 2 and 3_loop; x lies one level down and is left
    // out. The slash at the end of the argument must not be doubled in the results.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1], t.path("A/1"));
    list.clear();
    // Neither a missing folder nor an empty path adds anything, so one check serves both calls.
    kiv::list_folders(t.path("missing"), true, list);
    kiv::list_folders("", true, list);
    EXPECT_TRUE(list.empty());
}

TEST(FileSystem, ListFilesMatchesExtensionsWithTheirCase) {
    temp_tree t;
    t.write("r/a.jpg");
    t.write("r/b.JPG");
    t.write("r/c.jp");
    t.write("r/d.png");
    t.write("r/.e.jpg");
    t.write("r/noext");
    t.write("r/sub/f.jpg");
    t.write("r/.hidden/g.jpg");
    t.write("r/outside_tree/h.jpg");
    ::mkfifo(t.path("r/pipe.jpg").c_str(), 0600);
    t.link("r/linked", t.path("r/outside_tree"));
    t.link("r/link.jpg", t.path("r/d.png"));
    kiv::string_list list;
    kiv::list_files(t.path("r"), true, {".jpg", ".tif"}, list);
    // For .jpg the list holds c.jp as well, but not b.JPG, whose case differs. Hidden files and
    // folders are passed over, and so is the pipe despite its name. link.jpg counts by its own
    // name although it leads to a .png, and linked is not entered, so h.jpg appears once.
    EXPECT_EQ(list, (strings{t.path("r/a.jpg"), t.path("r/c.jp"), t.path("r/link.jpg"),
                             t.path("r/outside_tree/h.jpg"), t.path("r/sub/f.jpg")}));
    list.clear();
    kiv::list_files(t.path("r/"), false, {".JPG"}, list);
    EXPECT_EQ(list, (strings{t.path("r/b.JPG")}));
    list.clear();
    // No extensions means no files, not all files.
    kiv::list_files(t.path("r"), true, {}, list);
    EXPECT_TRUE(list.empty());
}

// Every way the program opens a file to read it opens a regular file, and nothing else: a named
// pipe (whose plain open waits for a writer), a link to one, a socket, a device or a folder is
// refused at once with what it is, and a copy from one leaves no target.
TEST(FileSystem, ReadingOpensOnlyRegularFilesAndNeverWaits) {
    temp_tree t;
    const std::string photo = t.write("a.jpg", "photo bytes");
    const std::string pipe = t.path("b.JPG");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    t.link("c.jpg", pipe);
    const std::string socket_path = t.path("d.jpg");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket's path must fit the fixed array in the address. Being strictly shorter leaves
    // room for the closing zero, which the zeroed structure already holds.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding is what creates the socket's file; nothing needs to listen on it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string path;
        const char* says;  // empty: opens
    } files[] = {
        {photo, ""},
        {pipe, "it is a named pipe, not a regular file"},
        {t.path("c.jpg"), "it is a named pipe, not a regular file"},
        {socket_path, "it is a socket, not a regular file"},
        {"/dev/null", "it is a character device, not a regular file"},
        {t.folder("e.jpg"), "it is a folder, not a regular file"},
        {t.path("missing.jpg"), "No such file or directory"},
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> open;  // true when it opened and read the photo's bytes
    } openers[] = {
        {"descriptor", [](const std::string& p) {
             // The photo holds 11 bytes and the buffer 16, so a first read of exactly 11 and a
             // second of 0 show that the whole file came, and no more.
             struct stat st{};
             const int fd = kiv::open_regular_file(p, false, nullptr, &st);
             char bytes[16] = {};
             // A read-only descriptor keeps O_NONBLOCK, which a regular file's reads ignore: the
             // whole file, then its end, never "try again".
             const bool read = fd >= 0 && ::read(fd, bytes, sizeof bytes) == 11 &&
                               std::string(bytes, 11) == "photo bytes" && ::read(fd, bytes, sizeof bytes) == 0;
             // The status handed back must describe the same file: a regular one of 11 bytes.
             const bool told = fd >= 0 && S_ISREG(st.st_mode) && st.st_size == 11;
             if (fd >= 0) ::close(fd);
             return read && told;
         }},
        {"descriptor to update", [](const std::string& p) {
             const int fd = kiv::open_regular_file(p, true);
             // Writes block as usual.
             const bool blocking = fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
             if (fd >= 0) ::close(fd);
             return blocking;
         }},
        {"buffered file", [](const std::string& p) {
             std::FILE* f = kiv::open_file(p, "rb");
             char bytes[5] = {};
             const bool read = f && std::fread(bytes, 1, 5, f) == 5 && std::string(bytes, 5) == "photo";
             if (f) std::fclose(f);
             return read;
         }},
        {"buffered file to update", [](const std::string& p) {
             // Opening is all that is checked here; nothing is read or written, so the photo is
             // unchanged for the openers that follow.
             std::FILE* f = kiv::open_file(p, "r+b");
             if (f) std::fclose(f);
             return f != nullptr;
         }},
        {"stream", [](const std::string& p) {
             kiv::fs_stream s;
             return s.open(p, kiv::fs_stream::read_mode) && s.read_all() == "photo bytes";
         }},
        {"copy", [&t](const std::string& p) {
             // The copy is removed after each round, so finding a target means that this round
             // made it.
             const std::string target = t.path("copied.jpg");
             const bool copied = kiv::copy_file(target, p, true);
             const bool there = kiv::file_exists(target);
             ::unlink(target.c_str());
             return copied && there;
         }},
    };
    for (const auto& opener : openers) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(opener.name) + " " + f.path);
            bool opened = false;
            std::string error;  // the reason is kept per thread
            EXPECT_TRUE(tamor_test::returns_without_waiting(
                [&] {
                    opened = opener.open(f.path);
                    // Read inside the call, on the thread that did the opening: from another
                    // thread the reason would not be seen.
                    error = kiv::last_file_error();
                },
                {pipe}));
            // An empty text in the table marks the one file that should open, the photo.
            EXPECT_EQ(opened, *f.says == 0);
            if (*f.says) {
                EXPECT_NE(error.find(f.says), std::string::npos) << error;
            }
        }
    }
    ::close(listener);
}

// Every way the program writes a file, and every copy, move and rename onto a name, refuses a
// name taken by something that is not a regular file, at once and saying what it is: a named
// pipe (whose plain open for writing waits for a reader), a link to one, a socket, a device, a
// folder. The thing stays as it was. A regular file is written, a missing one made.
TEST(FileSystem, WritingOpensOnlyRegularFilesAndNeverWaits) {
    temp_tree t;
    const std::string photo = t.write("photo.jpg", "photo bytes");
    const std::string pipe = t.path("b.jpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    t.link("c.jpg", pipe);
    const std::string socket_path = t.path("d.jpg");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The null device's twin inside the test's folder, where replacing it would harm nothing.
    const std::string device = t.path("f.jpg");
    // Making a device takes privileges that a test run may lack; without them the device's row is
    // skipped in the loop below.
    const bool has_device = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const struct {
        std::string path;
        const char* says;  // empty: written
        // The type lstat must still report after a refusal: for c.jpg that is the link, not the
        // pipe behind it. 0 stands for a name with nothing there yet.
        mode_t kind;
    } targets[] = {
        {t.write("old.jpg", "old"), "", S_IFREG},
        {t.path("new.jpg"), "", 0},
        {pipe, "it is a named pipe, not a regular file", S_IFIFO},
        {t.path("c.jpg"), "it is a named pipe, not a regular file", S_IFLNK},
        {socket_path, "it is a socket, not a regular file", S_IFSOCK},
        {device, "it is a character device, not a regular file", S_IFCHR},
        {t.folder("e.jpg"), "it is a folder, not a regular file", S_IFDIR},
    };
    // A move keeps the file's name, so a file to be moved onto a target must first stand in
    // another folder under that same name.
    const std::string elsewhere = t.folder("elsewhere");
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;  // true when the photo's bytes stand at the name
    } writers[] = {
        {"descriptor", [](const std::string& p) {
             const int fd = kiv::open_regular_file_to_write(p, "wb");
             const bool blocking = fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
             // The write of 11 bytes must be taken whole, and the descriptor must be a blocking
             // one.
             const bool wrote = fd >= 0 && ::write(fd, "photo bytes", 11) == 11;
             if (fd >= 0) ::close(fd);
             return wrote && blocking;
         }},
        {"buffered file", [](const std::string& p) {
             std::FILE* f = kiv::open_file(p, "wb");
             const bool wrote = f && std::fwrite("photo bytes", 1, 11, f) == 11;
             // Closing comes before the test of wrote, so the file is closed even after a short
             // write, and an error while flushing counts as a failure.
             return f && std::fclose(f) == 0 && wrote;
         }},
        {"buffered file to append", [](const std::string& p) {
             // Nothing is appended, so true here means only that the file could be opened and
             // closed.
             std::FILE* f = kiv::open_file(p, "a+b");
             return f && std::fclose(f) == 0;
         }},
        {"stream", [](const std::string& p) {
             kiv::fs_stream s;
             return s.open(p, kiv::fs_stream::write_mode) && s.write("photo bytes", 0, 11) == 11 && s.close();
         }},
        {"copy", [&](const std::string& p) { return kiv::copy_file(p, photo, true); }},
        {"move", [&](const std::string& p) {
             std::string name;
             kiv::file_name_of(p, name);
             const std::string moved = kiv::join_path(elsewhere, name);
             // For the target old.jpg this copies the photo to elsewhere/old.jpg, then moves that
             // into the root with overwriting allowed. After a refusal the copy still stands in
             // elsewhere, so it is removed below.
             const bool written = kiv::copy_file(moved, photo, true) && kiv::move_file_to_folder(moved, t.root, true);
             ::unlink(moved.c_str());
             return written;
         }},
        {"rename", [&](const std::string& p) {
             const std::string moved = t.path("renamed.jpg");
             // A fresh copy is the thing renamed, so the photo itself survives every round.
             const bool written = kiv::copy_file(moved, photo, true) && kiv::rename_file(p, moved);
             ::unlink(moved.c_str());
             return written;
         }},
    };
    for (const auto& writer : writers) {
        for (const auto& target : targets) {
            if (target.kind == S_IFCHR && !has_device) continue;
            SCOPED_TRACE(std::string(writer.name) + " " + target.path);
            bool wrote = false;
            std::string error;  // the reason is kept per thread
            EXPECT_TRUE(tamor_test::writes_without_waiting(
                [&] {
                    wrote = writer.write(target.path);
                    error = kiv::last_file_error();
                },
                {pipe}, std::chrono::seconds(20)));
            struct stat st{};
            // The name itself is examined without following a link, so a link replaced by a plain
            // file would be noticed.
            const bool there = ::lstat(target.path.c_str(), &st) == 0;
            if (*target.says) {
                EXPECT_FALSE(wrote);
                EXPECT_NE(error.find(target.says), std::string::npos) << error;
                // The test stops here if the thing is gone, since the type compared next would
                // then mean nothing.
                ASSERT_TRUE(there);
                EXPECT_EQ(st.st_mode & S_IFMT, target.kind) << "what was there was replaced";
            } else if (std::string(writer.name) == "rename" && target.kind == S_IFREG) {
                // A rename never replaces a file: the plain refusal of an existing one.
                EXPECT_FALSE(wrote);
                EXPECT_NE(error.find("the target exists"), std::string::npos) << error;
            } else {
                EXPECT_TRUE(wrote) << error;
                EXPECT_TRUE(there && S_ISREG(st.st_mode));
                ::unlink(target.path.c_str());
                // The round's file was just removed, so old.jpg is put back for the next writer,
                // while new.jpg must stay missing. A refused rename needs no such repair.
                if (target.kind == S_IFREG) t.write("old.jpg", "old");
            }
        }
    }
    ::close(listener);
}

TEST(FileSystem, FileInfoHasSixtyFourBitSizesAndTimes) {
    temp_tree t;
    std::string p = t.write("big.raw");
    // A sparse file larger than 4 GiB takes no disk space.
    ASSERT_EQ(::truncate(p.c_str(), (std::int64_t{5} << 30) + 7), 0);
    timespec times[2] = {{1700000000, 0}, {1600000000, 0}};  // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    kiv::time_value created = 0, modified = 0, accessed = 0;
    std::int64_t size = 0;
    ASSERT_TRUE(kiv::get_file_info(p, created, modified, accessed, size));
    // The size is 5368709127 bytes. Cut to 32 bits it would read 1073741831, so a narrow type
    // anywhere on the way shows up here.
    EXPECT_EQ(size, (std::int64_t{5} << 30) + 7);
    // The two times were set to different values, so mixing up access and modification would fail.
    EXPECT_EQ(modified, 1600000000);
    EXPECT_EQ(accessed, 1700000000);
    // The birth time where the file system keeps one (just now), else the modification time.
    EXPECT_TRUE(created == 1600000000 || created > 1700000000) << created;
    // A missing file is reported by the answer.
    EXPECT_FALSE(kiv::get_file_info(t.path("missing"), created, modified, accessed, size));
}

TEST(FileSystem, OpenFileAndUtf8) {
    temp_tree t;
    std::FILE* f = kiv::open_file(t.path("new.txt"), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(t.read("new.txt"), "x");
    // The folder is missing as well as the file, and the result is a null pointer.
    EXPECT_EQ(kiv::open_file(t.path("missing/new.txt"), "rb"), nullptr);

    // The camera sign takes two units in UTF-16 and four bytes in UTF-8. The expected text is
    // split after \xa5 because the b that follows is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(kiv::to_utf8(u"Bl\u00e5b\u00e6r \U0001F4F7"), "Bl\xc3\xa5" "b\xc3\xa6r \xf0\x9f\x93\xb7");
    EXPECT_EQ(kiv::to_utf8(u""), "");
    // Half a surrogate pair has no UTF-8 form, and the whole result is then empty: the valid a
    // before it is dropped too.
    const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
    EXPECT_EQ(kiv::to_utf8(lone_surrogate), "");
    // A null pointer is accepted and gives an empty string.
    EXPECT_EQ(kiv::to_utf8(nullptr), "");
}

TEST(FileSystem, SpecialAndProgramFolders) {
    std::string folder;
    ASSERT_TRUE(kiv::get_program_folder(folder));
    EXPECT_TRUE(kiv::folder_exists(folder));
    // The folder comes without a slash at its end, so a name must be joined with one.
    EXPECT_NE(folder.back(), '/');
    ASSERT_TRUE(kiv::get_special_folder(folder, kiv::special_local_app_data));
    EXPECT_EQ(folder.substr(folder.size() - 6), "/TAMOR");
    ASSERT_TRUE(kiv::get_special_folder(folder, kiv::special_profile));
    // An unknown number is refused and also clears the string, which still held the profile folder
    // from the call before.
    EXPECT_FALSE(kiv::get_special_folder(folder, 0x7777));
    EXPECT_TRUE(folder.empty());
}

TEST(FileSystem, DrivesStartWithTheRoot) {
    kiv::string_list drives;
    kiv::list_drives(drives);
    // The test stops on an empty list, because the next line reads its first entry.
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0], "/");
    // Each entry must be a folder that exists at the moment of the check.
    for (const auto& d : drives) EXPECT_TRUE(kiv::folder_exists(d)) << d;
}

}  // namespace
