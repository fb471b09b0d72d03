/*
 * Sends FTP and HTTP requests through libcurl to local test servers and checks what comes back.
 * The FTP fixture fills the server's folder, and run() then sets a verb and an address on one
 * request object and executes it. Tests compare the response with the files on disk and with the
 * server's log of commands. That request is reused within a test, so a password, upload, append
 * flag or rename target stays in force until the test changes it. The last two tests start
 * heap-allocated requests on worker threads, where the waits must come before the response is
 * read.
 */
#include "framework/net_request.h"

#include "framework/process.h"
#include "framework/sanitizers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/framework/test_peers.h"
#include "tests/framework/threads/gate.h"

namespace {

namespace fs = std::filesystem;
using tamor_test::read_file;
using tamor_test::write_file;

// Built from a pointer and a length, so zero bytes in the body are kept instead of ending the
// text.
std::string body_text(kiv::web_reponse& r) {
    return std::string(reinterpret_cast<const char*>(r.body.bytes()),
                       static_cast<size_t>(r.body.size.get()));
}

class FtpRequest : public ::testing::Test {
protected:
    // Later tests rely on these exact values: 1234 bytes for the size checks, and a name with a
    // space and non-ASCII letters for the encoding checks.
    void SetUp() override {
        fs::create_directories(server.local("dir/sub"));
        fs::create_directories(server.local("my photos"));
        write_file(server.local("dir/a.jpg"), std::string(1234, 'a'));
        write_file(server.local("my photos/Ærø 1.jpg"), "viking");
        request.user = tamor_test::ftp_peer::user;
        request.password = tamor_test::ftp_peer::password;
    }

    // execute() returns a base pointer that the caller owns; the unique_ptr takes it over, so
    // assigning a new result to the same variable frees the previous response.
    std::unique_ptr<kiv::ftp_reponse> run(const std::string& verb, const std::string& path) {
        request.verb = verb;
        request.set_url(server.url(path));
        auto* r = dynamic_cast<kiv::ftp_reponse*>(request.execute());
        return std::unique_ptr<kiv::ftp_reponse>(r);
    }

    tamor_test::ftp_peer server;
    kiv::ftp_request request;
};

TEST_F(FtpRequest, ReadsFilesFoldersSizesAndTimes) {
    auto r = run("RETR", "dir/a.jpg");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(body_text(*r), std::string(1234, 'a'));

    // The size arrives twice: as digits in the body and as a number in `length`. Both must match
    // the 1234 bytes written by SetUp.
    r = run("SIZE", "dir/a.jpg");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(r->body.read_all(), "1234");
    EXPECT_EQ(r->length, 1234);

    const kiv::time_value when = 1577934245;  // 2020-01-02 03:04:05 UTC
    utimbuf times{when, when};
    // Sets the file's modification time on the server's disk, so MDTM has a known value to report.
    ASSERT_EQ(utime(server.local("dir/a.jpg").c_str(), &times), 0);
    r = run("MDTM", "dir/a.jpg");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(r->file_time, when);
    EXPECT_EQ(r->body.read_all().back(), '\n');

    // Listings after no-body transfers on the same handle list as usual.
    r = run("NLIST", "dir");
    EXPECT_EQ(r->result.get(), 0);
    std::string names = body_text(*r);
    EXPECT_NE(names.find("a.jpg"), std::string::npos);
    EXPECT_NE(names.find("sub"), std::string::npos);

    r = run("LIST", "dir/");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_NE(body_text(*r).find(" a.jpg"), std::string::npos);
    // A long listing line opens with its type letter: 'd' for a folder or '-' for a plain file.
    // Either may come first, as the order of entries isn't fixed here.
    EXPECT_EQ(body_text(*r)[0] == 'd' || body_text(*r)[0] == '-', true);

    r = run("MLSD", "dir");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_NE(body_text(*r).find("type=dir"), std::string::npos);

    // EXIST answers through the result code alone: zero for a file and for a folder written with a
    // trailing slash, something else for a missing name.
    r = run("EXIST", "dir/a.jpg");
    EXPECT_EQ(r->result.get(), 0);
    r = run("EXIST", "dir/sub/");
    EXPECT_EQ(r->result.get(), 0);
    r = run("EXIST", "dir/none.jpg");
    EXPECT_NE(r->result.get(), 0);
    r = run("RETR", "dir/none.jpg");
    EXPECT_NE(r->result.get(), 0);
}

TEST_F(FtpRequest, FolderCommandsCarryThePathAfterTheHost) {
    // The connection is left in another folder: the commands must not run there.
    run("EXIST", "dir/sub/");
    auto r = run("MKD", "dir/new folder Ø");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_TRUE(fs::is_directory(server.local("dir/new folder Ø")));

    r = run("RMD", "dir/new%20folder%20%C3%98");  // the same folder, written as a URL
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_FALSE(fs::exists(server.local("dir/new folder Ø")));

    // The target is given as a full address, yet the log below must show `RNTO dir/b.jpg`: the
    // host is stripped from it just as from the source path.
    request.rename_target = server.url("dir/b.jpg");
    r = run("RENAME", "dir/a.jpg");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_TRUE(fs::exists(server.local("dir/b.jpg")));
    EXPECT_FALSE(fs::exists(server.local("dir/a.jpg")));

    r = run("DELE", "dir/b.jpg");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_FALSE(fs::exists(server.local("dir/b.jpg")));

    r = run("DELE", "dir/b.jpg");  // gone already
    EXPECT_NE(r->result.get(), 0);

    // The line break at the end of each expected text pins the end of the command, so a longer
    // path or an undecoded `%20` would not match. The host's address must not turn up in the log
    // either, which it would if a whole URL were sent as the argument.
    const std::string sent = server.commands();
    for (const char* line : {"MKD dir/new folder Ø\n", "RMD dir/new folder Ø\n",
                             "RNFR dir/a.jpg\n", "RNTO dir/b.jpg\n", "DELE dir/b.jpg\n"})
        EXPECT_NE(sent.find(line), std::string::npos) << line;
    EXPECT_EQ(sent.find("127.0.0.1"), std::string::npos);
}

TEST_F(FtpRequest, UploadsEveryByteAndAppends) {
    // The explicit length 8 matters: built from the literal alone, the string would stop at the
    // first zero and hold just "one".
    const std::string bytes("one\0two\0", 8);
    request.upload.write(bytes.data(), 0, 8);
    auto r = run("MEM", "my photos/up 1.bin");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(read_file(server.local("my photos/up 1.bin")), bytes);

    // Emptying the upload first drops the 8 bytes already sent. The appended transfer then carries
    // 2 bytes and the file ends with 10; without the reset the first 8 would be sent again.
    request.upload.open_empty();
    request.upload.write("+3", 0, 2);
    request.append = true;
    r = run("MEM", "my photos/up 1.bin");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(read_file(server.local("my photos/up 1.bin")), bytes + "+3");

    // Nothing to send: no transfer at all.
    request.upload.open_empty();
    // The log is copied just before the call, so an unchanged log shows that not even a command
    // went out for the empty upload.
    const std::string before = server.commands();
    r = run("MEM", "my photos/empty.bin");
    EXPECT_NE(r->result.get(), 0);
    EXPECT_EQ(server.commands(), before);
    EXPECT_FALSE(fs::exists(server.local("my photos/empty.bin")));
}

// The plain and the percent-encoded spelling must reach the same file: `%C3%86` is the UTF-8 form
// of Æ and `%C3%B8` that of ø.
TEST_F(FtpRequest, NamesWithSpacesAndUtf8) {
    for (const char* path : {"my photos/Ærø 1.jpg", "my%20photos/%C3%86r%C3%B8%201.jpg"}) {
        auto r = run("RETR", path);
        EXPECT_EQ(r->result.get(), 0) << path;
        EXPECT_EQ(body_text(*r), "viking") << path;
    }
}

TEST_F(FtpRequest, LineBreaksInPathsAreRefusedBeforeAnythingIsSent) {
    run("NLIST", "dir");  // logged in once, so a new command would show in the log
    const std::string before = server.commands();
    struct row {
        const char* verb;
        std::string path;
        std::string target;
    };
    // A line break ends an FTP command, so text after it would run as a command of its own. The
    // rows try it raw and percent-encoded, in the path and in the rename target. The RMD row has a
    // zero byte instead; its length of 9 keeps the `x` behind that byte in the string.
    const row rows[] = {
        {"DELE", "dir/a.jpg\r\nMKD evil", ""},
        {"DELE", "dir/a.jpg%0D%0AMKD%20evil", ""},
        {"MKD", "evil%0Aname", ""},
        {"RMD", std::string("dir/sub\0x", 9), ""},
        {"RENAME", "dir/a.jpg", "dir/b.jpg\nDELE dir/a.jpg"},
        {"RENAME", "dir/a.jpg", "ftp://h/dir/b.jpg%0d%0aDELE%20dir/a.jpg"},
        {"RETR", "dir/a.jpg%0D%0ADELE%20dir/a.jpg", ""},
    };
    for (const row& r : rows) {
        // Set for each row, even when empty, so that the bad target of a RENAME row can't be what
        // makes the following row fail.
        request.rename_target = r.target;
        auto response = run(r.verb, r.path);
        EXPECT_EQ(response->result.get(), CURLE_URL_MALFORMAT) << r.verb << " " << r.path;
    }
    // Compared once after the loop: a single command sent by one of the rows would make the log
    // longer.
    EXPECT_EQ(server.commands(), before);
    EXPECT_TRUE(fs::exists(server.local("dir/a.jpg")));
    EXPECT_FALSE(fs::exists(server.local("evil")));
}

TEST_F(FtpRequest, WrongPasswordAndForeignSchemesFailCleanly) {
    request.password = "wrong";
    auto r = run("NLIST", "dir");
    EXPECT_EQ(r->result.get(), CURLE_LOGIN_DENIED);
    EXPECT_EQ(r->body.size.get(), 0);

    // The same request object logs in again with the right password, showing that a refused login
    // leaves nothing behind that blocks the next one.
    request.password = tamor_test::ftp_peer::password;
    r = run("NLIST", "dir");
    EXPECT_EQ(r->result.get(), 0);

    // execute() is called directly because run() would turn the text into an address on the test
    // server.
    request.verb = "RETR";
    request.set_url("file:///etc/hostname");
    std::unique_ptr<kiv::thread_reponse> local(request.execute());
    EXPECT_EQ(dynamic_cast<kiv::ftp_reponse&>(*local).result.get(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(dynamic_cast<kiv::ftp_reponse&>(*local).body.size.get(), 0);

    // The address is valid here, so `no_transfer` comes from the unknown verb and not from the
    // URL.
    request.verb = "NOSUCHVERB";
    request.set_url(server.url("dir/a.jpg"));
    std::unique_ptr<kiv::thread_reponse> none(request.execute());
    EXPECT_EQ(dynamic_cast<kiv::ftp_reponse&>(*none).result.get(), kiv::web_reponse::no_transfer);
}

TEST_F(FtpRequest, FtpsNeverFallsBackToClearText) {
    // The test server speaks plain FTP: a TLS address must fail rather than log in in clear.
    request.verb = "NLIST";
    // A limit for the case where both ends wait for each other: the client expects TLS and the
    // server speaks plain FTP. The kind of failure may vary, so the test asks for a non-zero
    // result and for no login commands in the log.
    request.timeout.set(10);
    request.set_url("ftps://127.0.0.1:" + std::to_string(server.port) + "/dir/");
    std::unique_ptr<kiv::thread_reponse> r(request.execute());
    EXPECT_NE(dynamic_cast<kiv::ftp_reponse&>(*r).result.get(), 0);
    EXPECT_EQ(server.commands().find("USER"), std::string::npos);
    EXPECT_EQ(server.commands().find("PASS"), std::string::npos);
}

TEST(FtpCommandPath, IsTheDecodedPathAfterTheHost) {
    // What the rows fix: `%2F` after the host gives a path from the root, `;type=i` is cut off,
    // text without a scheme is taken as a path already, and a lone `%` that starts no valid escape
    // stays as it is.
    const std::pair<std::string, std::string> rows[] = {
        {"ftp://host/dir/name.jpg", "dir/name.jpg"},
        {"ftp://u@host:2121/a%20b/%C3%98.jpg", "a b/Ø.jpg"},
        {"ftp://host/%2Fabsolute/x", "/absolute/x"},
        {"ftp://host/dir/file;type=i", "dir/file"},
        {"ftp://host", ""},
        {"ftp://host/", ""},
        {"dir/plain name", "dir/plain name"},
        {"ftp://host/100%", "100%"},
    };
    for (const auto& [text, expected] : rows) {
        std::string path = "untouched";
        EXPECT_TRUE(kiv::ftp_command_path(text, path)) << text;
        EXPECT_EQ(path, expected) << text;
    }
    std::string path = "untouched";
    const std::string bad_texts[] = {"ftp://h/a%0d", "ftp://h/a%0A", "ftp://h/a%00", "a\rb",
                                     "a\nb", std::string("a\0b", 3)};
    // A refused text must leave the output alone. `path` is not reset between rows, so a write by
    // an earlier one would show as well.
    for (const std::string& bad : bad_texts) {
        EXPECT_FALSE(kiv::ftp_command_path(bad, path)) << bad;
        EXPECT_EQ(path, "untouched");
    }
}

// libcurl, with the TLS and other libraries it brings, is loaded by the first request rather
// than by every process at its start. Run in a fresh process: once loaded, it stays.
TEST(NetLibrary, IsLoadedByTheFirstRequest) {
    if (kiv::address_sanitized) GTEST_SKIP() << "the sanitized build loads libcurl with the program";
    // In this style the child runs the test program anew instead of continuing a fork, so it
    // doesn't inherit a libcurl that earlier tests have loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the cases apart: 1 when libcurl was mapped before the request existed, 2
    // when constructing the request didn't load it, 0 when it did. Nothing is executed, so
    // construction alone must load it.
    EXPECT_EXIT(
        {
            auto loaded = [] { return read_file("/proc/self/maps").find("/libcurl") != std::string::npos; };
            if (loaded()) std::_Exit(1);
            kiv::http_request request;
            std::_Exit(loaded() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

class HttpRequest : public ::testing::Test {
protected:
    // The timeout is set on each call, with 0 as the default, so the short limit of one call
    // doesn't carry over to the next.
    std::unique_ptr<kiv::http_reponse> get(const std::string& path, int timeout = 0) {
        request.set_url(server.url(path));
        request.timeout.set(timeout);
        return std::unique_ptr<kiv::http_reponse>(
            dynamic_cast<kiv::http_reponse*>(request.execute()));
    }

    tamor_test::http_peer server;
    kiv::http_request request;
};

TEST_F(HttpRequest, GetsFollowsRedirectsAndKeepsCookies) {
    auto r = get("/hello");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.read_all(), "hello, world");

    r = get("/redirect");
    EXPECT_EQ(r->result.get(), 0);
    // The body repeats the cookie and agent that the server received, so a cookie from an earlier
    // answer must have been stored and sent back.
    EXPECT_EQ(r->body.read_all(),
              "cookie=session=abc\nagent=" + request.user_agent.get() + "\n");

    r = get("/redirect/3");
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(r->body.read_all(), "hello, world");
}

TEST_F(HttpRequest, FailuresAreReportedInTheResult) {
    // An HTTP error status becomes a failed result, but `status` still holds 404 and the error
    // page is kept out of the body.
    auto r = get("/missing");
    EXPECT_EQ(r->result.get(), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body.size.get(), 0);

    r = get("/redirect/12");
    EXPECT_EQ(r->result.get(), CURLE_TOO_MANY_REDIRECTS);

    // The address itself is HTTP, so the unsupported protocol is the one it redirects to: the
    // scheme check covers redirects as well as first addresses.
    r = get("/to-file");
    EXPECT_EQ(r->result.get(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(r->body.size.get(), 0);

    r = get("/slow", 1);
    EXPECT_EQ(r->result.get(), CURLE_OPERATION_TIMEDOUT);

    request.set_url("ftp://127.0.0.1:1/x");
    std::unique_ptr<kiv::thread_reponse> ftp(request.execute());
    EXPECT_EQ(dynamic_cast<kiv::http_reponse&>(*ftp).result.get(), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace

namespace {

TEST_F(FtpRequest, RunsThreadedAndKeepsItsResponse) {
    kiv::set_hand_off(nullptr);  // no interface thread: the finished request stays with us
    kiv::thread_request_manger manager;
    auto* r = new kiv::ftp_request;
    // Keeps the request alive after it finishes, so the test can read its fields and delete it
    // itself.
    r->auto_delete = false;
    r->verb = "RETR";
    r->set_url(server.url("dir/a.jpg"));
    r->user = tamor_test::ftp_peer::user;
    r->password = tamor_test::ftp_peer::password;
    r->begin();
    ASSERT_EQ(r->start(), 0);
    // The worker fills in the response, so it must be done before `finished` and `response` are
    // read. A timeout ends the test here.
    ASSERT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20)));
    EXPECT_TRUE(r->finished.get());
    auto* response = dynamic_cast<kiv::ftp_reponse*>(r->response);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->result.get(), 0);
    EXPECT_EQ(response->body.size.get(), 1234);
    delete r;  // and its response with it
}

}  // namespace

namespace {

TEST_F(HttpRequest, ACancelStopsARunningTransfer) {
    // The server answers /slow after seconds; the cancelled transfer ends without waiting.
    struct watched_request : kiv::http_request {
        // Runs on the worker and opens the gate just before the transfer, so the test cancels a
        // request that a worker has already taken up, not one still waiting to start.
        kiv::thread_reponse* execute() override {
            executing.open();
            return kiv::http_request::execute();
        }
        gate executing;
    };
    kiv::set_hand_off(nullptr);
    kiv::thread_request_manger manager;
    auto* r = new watched_request;
    r->auto_delete = false;
    r->set_url(server.url("/slow"));
    r->begin();
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(r->executing.wait());
    r->cancel();
    ASSERT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20)));
    // A cancelled request still gets a response carrying the abort code, but it doesn't count as
    // finished.
    EXPECT_FALSE(r->finished.get());
    auto* response = dynamic_cast<kiv::http_reponse*>(r->response);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->result.get(), CURLE_ABORTED_BY_CALLBACK);
    delete r;
}

}  // namespace
