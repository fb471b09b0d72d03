#include "pix/read_options.h"

namespace kiv {

read_options::read_options() {
    auto_delete = true;
    // Defaults are written directly: nobody observes a request before it exists.
    read_rating_and_label.value = true;
}

read_options::~read_options() {
    being_destroyed_ = true;
    notify_destroyed();
}

void read_options::notify_destroyed() {
    destroyed.fire();
    destroyed.clear();
}

}  // namespace kiv
