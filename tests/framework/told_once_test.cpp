#include "framework/told_once.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/file_system.h"
#include "fs_fixture.h"

namespace {

// A socket, a link to the zero device and a file gone, met by several readers at once and again
// and again: each is told once, as "can't open PATH: why", whichever thread met it first.
TEST(told_once, a_file_that_does_not_open_is_told_once_whichever_reader_meets_it) {
    fs_test::temp_tree t;
    const std::string socket_path = t.path("b.jpg");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    t.link("c.jpg", "/dev/zero");
    const std::vector<std::string> paths = {socket_path, t.path("c.jpg"), t.path("gone.jpg")};

    ::testing::internal::CaptureStderr();
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r)
        readers.emplace_back([&paths] {
            for (int look = 0; look < 5; ++look)
                for (const std::string& p : paths) {
                    if (std::FILE* f = kiv::open_file(p, "rb")) {
                        std::fclose(f);
                        continue;
                    }
                    kiv::tell_file_error_once();
                }
        });
    for (std::thread& r : readers) r.join();
    const std::string told = ::testing::internal::GetCapturedStderr();

    std::istringstream lines(told);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), paths.size()) << told;
    for (const auto& [path, why] : {std::pair{paths[0], "it is a socket, not a regular file"},
                                    std::pair{paths[1], "it is a character device, not a regular file"},
                                    std::pair{paths[2], "No such file or directory"}})
        EXPECT_NE(std::find(said.begin(), said.end(), "can't open " + path + ": " + why), said.end()) << told;
}

}  // namespace
