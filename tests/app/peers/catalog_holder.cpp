// Another process holding a catalog, for tests of what the program does when it meets one:
// takes the catalog's lock, opens it and saves an album named by the second argument into it,
// writes 'y' (or 'n' when any of that failed) on standard output, and keeps it all until its
// standard input closes. Told on standard input, it goes on as a person would, answering each
// with 'y' or 'n': 'a' adds one more album and saves it, 'q' lets the catalog go as a quit does.
#include <unistd.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_lock.h"
#include "catalog/stack.h"

namespace {

bool add_album(kiv::catalog& held, const std::string& file, const std::string& album) {
    kiv::stack_desc* s = held.new_stack(album);
    s->kind = kiv::kind_album;
    s->path = album;
    held.add_stack(s);
    return held.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string file = argv[1];
    const std::string album = argv[2];
    auto lock = std::make_unique<kiv::catalog_lock>();
    auto held = std::make_unique<kiv::catalog>();
    char answer = 'n';
    if (lock->take(file) == kiv::catalog_lock::outcome::taken && held->open(file) == kiv::catalog_open_result::opened &&
        add_album(*held, file, album))
        answer = 'y';
    if (::write(1, &answer, 1) != 1) return 1;
    const bool started = answer == 'y';
    char c = 0;
    for (int added = 1; ::read(0, &c, 1) > 0;) {
        bool done = false;
        if (c == 'a' && held && lock->held()) done = add_album(*held, file, album + " " + std::to_string(added++));
        if (c == 'q') {
            held.reset();
            lock->release();
            done = true;
        }
        if (::write(1, done ? "y" : "n", 1) != 1) return 1;
    }
    return started ? 0 : 1;
}
