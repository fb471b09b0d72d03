// Shortcut token strings from files: any text gives a suffix and an entry, never a crash, and a
// suffix is always a tab followed by the token texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/menu.h"
#include "ui/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string tokens(reinterpret_cast<const char*>(data), size);
    kiv::parsed_shortcut p = kiv::read_shortcut(tokens, 7);
    if (!tokens.empty() && (p.suffix.empty() || p.suffix[0] != '\t')) __builtin_trap();
    kiv::accelerator_table table({p.entry});
    kiv::key_press press{p.entry.key, p.entry.key, true, false, false};
    (void)table.lookup(press, kiv::accelerator_gate{false, false, true});
    std::string cut = kiv::cut_to_utf16_units(tokens, 255);
    if (cut.size() > tokens.size() || tokens.compare(0, cut.size(), cut) != 0) __builtin_trap();
    return 0;
}
