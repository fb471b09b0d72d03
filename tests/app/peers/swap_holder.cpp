// Another process in the middle of writing photos, for tests of what the program does when it
// meets one: notes the targets (the real paths given after the record folder) in a swap record
// of that folder and holds it, as a writer does while it swaps them in; writes 'y' on standard
// output once it holds them (or 'n'), and lets go when its standard input closes.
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
    const bool holding = record.open(targets, held) && held.empty();
    if (::write(1, holding ? "y" : "n", 1) != 1) return 1;
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    record.close();
    return holding ? 0 : 1;
}
