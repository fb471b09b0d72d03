#include "platform/gtk/display_profile.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private X server on a display number it picks itself, stopped when the test ends.
class private_x_server {
public:
    private_x_server() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1) {
            const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
            if (n <= 0) break;
            used += std::size_t(n);
            if (buffer[used - 1] == '\n') break;
        }
        close(fds[0]);
        if (used > 0) display_ = ":" + std::string(buffer, buffer + used - (buffer[used - 1] == '\n'));
    }
    ~private_x_server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(display_profile, reads_the_root_window_property) {
    private_x_server server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    EXPECT_TRUE(kiv::read_display_icc_profile().empty()) << "no profile published";

    GdkWindow* root = gdk_get_default_root_window();
    const guchar profile[] = {0, 0, 2, 0x30, 'l', 'c', 'm', 's', 0xFF, 0};
    gdk_property_change(root, gdk_atom_intern("_ICC_PROFILE", FALSE), gdk_atom_intern("CARDINAL", FALSE), 8,
                        GDK_PROP_MODE_REPLACE, profile, sizeof profile);
    gdk_property_change(root, gdk_atom_intern("_ICC_PROFILE_1", FALSE), gdk_atom_intern("CARDINAL", FALSE), 8,
                        GDK_PROP_MODE_REPLACE, profile, 4);
    gdk_display_sync(gdk_display_get_default());

    EXPECT_EQ(kiv::read_display_icc_profile(), std::vector<std::uint8_t>(profile, profile + sizeof profile));
    EXPECT_EQ(kiv::read_display_icc_profile(1).size(), 4u) << "monitor 1 reads its own property";
    EXPECT_TRUE(kiv::read_display_icc_profile(2).empty());
}

}  // namespace
