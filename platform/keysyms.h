// X keysyms (the X11 protocol's key numbers, which GDK key values are) to the program's
// virtual-key numbers.
#pragma once

#include <cstdint>

namespace kiv {

// `keysym` is the key value with the current modifiers, `unshifted` the same key's value on the
// layout's first level. Named keys come from `keysym`; letters (upper-cased), digits and the
// minus, plus/equals, comma and period keys from `unshifted`, so Shift+1 is still key 49.
// 0 for a key the program has no number for.
int virtual_key_of(std::uint32_t keysym, std::uint32_t unshifted);

}  // namespace kiv
