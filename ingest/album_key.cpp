#include "ingest/album_key.h"

#include <cstdio>
#include <unordered_set>

#include "catalog/catalog.h"

namespace kiv {

std::string unique_album_key(const catalog& owner, const std::string& prefix) {
    std::unordered_set<std::string> taken;
    for (const stack_desc* s : owner.stacks) taken.insert(s->path);
    taken.insert(owner.reject_stack.path);
    // At most taken.size() numbers can be in use, so the loop ends within that many + 1 tries.
    for (unsigned n = 1;; ++n) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06u", n);
        std::string key = prefix + digits;
        if (!taken.count(key)) return key;
    }
}

}  // namespace kiv
