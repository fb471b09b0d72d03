// Trash, resource folder, default handlers and launched programs, each in a real process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "framework/file_system.h"
#include "framework/path.h"
#include "fs_fixture.h"

extern char** environ;

namespace {

using fs_test::temp_tree;
using strings = std::vector<std::string>;

struct run_result {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// A user of its own: home, data and configuration folders inside the tree, no session bus, no
// display, so nothing of the machine's desktop takes part.
std::map<std::string, std::optional<std::string>> isolated_env(const temp_tree& t) {
    t.folder("home/.local/share");
    t.folder("home/.config");
    t.folder("share");
    std::string run = t.folder("run");
    ::chmod(run.c_str(), 0700);
    return {
        {"HOME", t.path("home")},
        {"XDG_DATA_HOME", t.path("home/.local/share")},
        {"XDG_CONFIG_HOME", t.path("home/.config")},
        {"XDG_DATA_DIRS", t.path("share")},
        {"XDG_RUNTIME_DIR", run},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + t.path("run/no-bus")},
        {"GIO_USE_VFS", "local"},
        {"GIO_USE_VOLUME_MONITOR", "unix"},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
}

run_result run(const temp_tree& t, const strings& args,
               const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) env_texts.push_back(entry);
    }
    for (const auto& [key, value] : env)
        if (value) env_texts.push_back(key + "=" + *value);
    std::vector<char*> envp, argv;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    strings arg_texts = args;
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string out = t.path("probe.out"), err = t.path("probe.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    run_result result;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = t.read("probe.out");
    result.err = t.read("probe.err");
    return result;
}

// A program that writes each of its arguments on a line of "<its folder>/args", complete or
// not at all.
std::string write_stub(const temp_tree& t, const std::string& folder) {
    std::string stub = t.write(folder + "/record.sh",
                               "#!/bin/sh\n"
                               "out=\"$(dirname \"$0\")/args\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                               "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(stub.c_str(), 0755);
    return stub;
}

// The stub runs on its own: wait (briefly, polling) for what it recorded.
std::optional<strings> wait_for_args(const temp_tree& t, const std::string& folder) {
    std::string path = t.path(folder + "/args");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!t.exists(folder + "/args")) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    strings lines;
    std::string text = t.read(folder + "/args"), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

TEST(Shell, RecycleMovesPhotoAndCompanionsToTheUsersTrash) {
    temp_tree t;
    auto env = isolated_env(t);
    t.write("home/photos/P 1.jpg", "photo");
    t.write("home/photos/P 1.XMP", "xmp");
    t.write("home/photos/P 1.THM", "thm");
    run_result r = run(t, {TAMOR_FS_PROBE, "recycle", t.path("home/photos/P 1.jpg")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    const std::string trash = "home/.local/share/Trash/";
    EXPECT_EQ(t.read(trash + "files/P 1.jpg"), "photo");
    EXPECT_EQ(t.read(trash + "files/P 1.XMP"), "xmp");
    EXPECT_EQ(t.read(trash + "files/P 1.THM"), "thm");
    EXPECT_TRUE(t.exists(trash + "info/P 1.jpg.trashinfo"));
    EXPECT_FALSE(t.exists("home/photos/P 1.jpg"));
}

TEST(Shell, RecycleWithoutATrashKeepsTheFile) {
    temp_tree t;
    auto env = isolated_env(t);
    // The trash can't be made under a file: there is no trash on this volume for this user.
    t.write("home/not-a-folder", "");
    env["XDG_DATA_HOME"] = t.path("home/not-a-folder/share");
    t.write("home/photos/P.jpg", "photo");
    t.write("home/photos/P.xmp", "xmp");
    run_result r = run(t, {TAMOR_FS_PROBE, "recycle", t.path("home/photos/P.jpg")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("failed: can't move", 0), 0u) << r.out;
    EXPECT_EQ(t.read("home/photos/P.jpg"), "photo");
    EXPECT_EQ(t.read("home/photos/P.xmp"), "xmp");
}

// A full disk, played by a cap on file size: a copy that fails half way leaves the target as it
// was, with no temporary file left beside it.
TEST(Shell, FailedCopiesLeaveNoPartialOrDamagedTarget) {
    temp_tree t;
    const std::string big(200000, 'p');
    t.write("src/big.jpg", big);
    t.write("dst/existing.jpg", "older photo");
    struct row {
        const char* name;
        std::string target;
        const char* overwrite;
        bool ok;
    };
    const row rows[] = {
        {"new target", t.path("dst/new.jpg"), "0", false},
        {"replacing", t.path("dst/existing.jpg"), "1", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        run_result res = run(t, {TAMOR_FS_PROBE, "copy-capped", t.path("src/big.jpg"), r.target,
                                 r.overwrite, "10000"},
                             {});
        EXPECT_EQ(res.out.rfind("failed: can't copy", 0), 0u) << res.out;
        EXPECT_EQ(t.names("dst"), (strings{"existing.jpg"}));
        EXPECT_EQ(t.read("dst/existing.jpg"), "older photo");
    }
    run_result res = run(t, {TAMOR_FS_PROBE, "copy-capped", t.path("src/big.jpg"),
                             t.path("dst/existing.jpg"), "1", "1000000"},
                         {});
    EXPECT_EQ(res.out, "ok\n");
    EXPECT_EQ(t.read("dst/existing.jpg"), big);
    EXPECT_EQ(t.names("dst"), (strings{"existing.jpg"}));

    // Across volumes a move is a copy and a delete: the original stays until its copy is whole.
    temp_tree other("/dev/shm");
    struct stat a, b;
    if (other.root.empty() || ::stat(t.root.c_str(), &a) != 0 ||
        ::stat(other.root.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume";
    other.folder("out");
    res = run(t, {TAMOR_FS_PROBE, "move-capped", t.path("src/big.jpg"), other.path("out"), "0",
                  "10000"},
              {});
    EXPECT_EQ(res.out.rfind("failed:", 0), 0u) << res.out;
    EXPECT_EQ(t.read("src/big.jpg"), big);
    EXPECT_TRUE(other.names("out").empty());
    res = run(t, {TAMOR_FS_PROBE, "move-capped", t.path("src/big.jpg"), other.path("out"), "0",
                  "1000000"},
              {});
    EXPECT_EQ(res.out, "ok\n");
    EXPECT_FALSE(t.exists("src/big.jpg"));
    EXPECT_EQ(other.read("out/big.jpg"), big);
}

// The record of the swaps in progress is the program's own: it lives in its data folder.
TEST(Shell, SwapRecordLivesInTheDataFolder) {
    temp_tree t;
    run_result r = run(t, {TAMOR_FS_PROBE, "swap-record-folder"}, isolated_env(t));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, t.path("home/.local/share/TAMOR/TAMOR_swaps") + "\n");
}

TEST(Shell, ResourceFolderComesFromDataFoldersThenTheProgramFolder) {
    temp_tree t;
    auto env = isolated_env(t);
    std::string program_folder = kiv::normalize_path(TAMOR_FS_PROBE);
    program_folder = program_folder.substr(0, program_folder.rfind('/'));

    // The first data folder that holds one wins.
    t.folder("share2/TAMOR/skin");
    env["XDG_DATA_DIRS"] = t.path("share") + ":" + t.path("share2") + "/";
    run_result r = run(t, {TAMOR_FS_PROBE, "resource-folder"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, t.path("share2/TAMOR") + " 1\n");

    env["XDG_DATA_DIRS"] = t.path("share");
    r = run(t, {TAMOR_FS_PROBE, "resource-folder"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, program_folder + " 0\n");

    // Neither: a message on standard error and a failing exit, nothing on standard output.
    std::string copy = t.folder("bin") + "/fs_probe";
    std::filesystem::copy_file(TAMOR_FS_PROBE, copy);
    ::chmod(copy.c_str(), 0755);
    r = run(t, {copy, "orphaned-resource-folder"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("resource folder missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(t.path("share/TAMOR")), std::string::npos) << r.err;
}

TEST(Shell, ProgramsGetAnArgumentVector) {
    temp_tree t;
    std::string stub = write_stub(t, "stub dir");
    // Names that a command line would split, quote or run.
    const strings names = {
        t.write("in/it's \"quoted\" & spaced.jpg"),
        t.write("in/$(touch pwned) `touch pwned2`; rm -rf x.jpg"),
        t.write("in/back\\slash|pipe>redirect.jpg"),
    };
    ASSERT_TRUE(kiv::open_files_with(stub, names)) << kiv::last_file_error();
    auto args = wait_for_args(t, "stub dir");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, names);

    std::filesystem::remove(t.path("stub dir/args"));
    ASSERT_TRUE(kiv::run_program(names[0], stub));
    args = wait_for_args(t, "stub dir");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, strings{names[0]});

    // A relative name that starts with '-' reaches the program as a path, not an option.
    std::filesystem::remove(t.path("stub dir/args"));
    ASSERT_TRUE(kiv::open_files_with(stub, {"-rf"}));
    args = wait_for_args(t, "stub dir");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, strings{"./-rf"});

    EXPECT_FALSE(t.exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(kiv::open_files_with(t.path("no such program"), names));
    EXPECT_NE(kiv::last_file_error().find("no such program"), std::string::npos);
}

// A handler installed for the isolated user, as a desktop would install a browser.
void install_handler(const temp_tree& t, const std::string& stub) {
    t.write("home/.local/share/applications/tamor-stub.desktop",
            "[Desktop Entry]\nType=Application\nName=Stub\nExec=\"" + stub +
                "\" %u\nMimeType=x-scheme-handler/http;inode/directory;\n");
    t.write("home/.config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=tamor-stub.desktop\n"
            "inode/directory=tamor-stub.desktop\n");
}

TEST(Shell, DefaultHandlerOpensWebAddresses) {
    temp_tree t;
    auto env = isolated_env(t);
    install_handler(t, write_stub(t, "handler"));
    run_result r = run(t, {TAMOR_FS_PROBE, "open", "http://example.com/a?b=1&c=2"}, env);
    ASSERT_EQ(r.out, "ok\n") << r.err;
    auto args = wait_for_args(t, "handler");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, strings{"http://example.com/a?b=1&c=2"});

    // Without any handler for the kind of target, the answer is false.
    std::filesystem::remove(t.path("home/.config/mimeapps.list"));
    std::filesystem::remove(t.path("home/.local/share/applications/tamor-stub.desktop"));
    r = run(t, {TAMOR_FS_PROBE, "open", "http://example.com/"}, env);
    EXPECT_EQ(r.out.rfind("failed:", 0), 0u) << r.out;
}

TEST(Shell, ShowInFileManagerWithoutABusOpensTheFolder) {
    temp_tree t;
    auto env = isolated_env(t);
    install_handler(t, write_stub(t, "handler"));
    std::string photo = t.write("home/my photos/P.jpg");
    run_result r = run(t, {TAMOR_FS_PROBE, "show", photo}, env);
    ASSERT_EQ(r.out, "ok\n") << r.err;
    auto args = wait_for_args(t, "handler");
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 1u);
    // The handler gets a path or a file URI of the folder, depending on what it asks for.
    EXPECT_TRUE((*args)[0] == t.path("home/my photos") ||
                (*args)[0] == "file://" + t.path("home/my%20photos"))
        << (*args)[0];
}

}  // namespace
