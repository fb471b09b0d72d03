// Another process in the middle of writing photos, for tests of what the program does when it
// meets one: notes the targets (the real paths given after the record folder) in a swap record
// of that folder and holds it, as a writer does while it swaps them in; writes 'y' on standard
// output once it holds them (or 'n'), and lets go when its standard input closes. With
// "--folder-lock" in place of the targets it holds the record folder's own lock instead, as a
// process does while it notes a swap or sweeps.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/swap_record.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    kiv::set_swap_record_folder(argv[1]);
    const std::vector<std::string> targets(argv + 2, argv + argc);
    kiv::swap_record record;
    std::vector<std::string> held;
    bool holding;
    if (targets.size() == 1 && targets[0] == "--folder-lock") {
        const int fd = ::open((std::string(argv[1]) + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        holding = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    } else {
        holding = record.open(targets, held) && held.empty();
    }
    if (::write(1, holding ? "y" : "n", 1) != 1) return 1;
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    record.close();
    return holding ? 0 : 1;
}
