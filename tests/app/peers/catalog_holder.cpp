// Another process holding a catalog, for tests of what the program does when it meets one:
// takes the catalog's lock, opens it and saves an album named by the second argument into it,
// writes 'y' (or 'n' when any of that failed) on standard output, and keeps it all until its
// standard input closes.
#include <unistd.h>

#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_lock.h"
#include "catalog/stack.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string file = argv[1];
    const std::string album = argv[2];
    kiv::catalog_lock lock;
    char answer = 'n';
    if (lock.take(file) == kiv::catalog_lock::outcome::taken) {
        kiv::catalog held;
        if (held.open(file) == kiv::catalog_open_result::opened) {
            kiv::stack_desc* s = held.new_stack(album);
            s->kind = kiv::kind_album;
            s->path = album;
            held.add_stack(s);
            if (held.save(file)) answer = 'y';
        }
    }
    if (::write(1, &answer, 1) != 1) return 1;
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    return answer == 'y' ? 0 : 1;
}
