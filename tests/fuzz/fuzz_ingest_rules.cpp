// The renaming rules file on arbitrary text: no crash, lines never longer than twelve rules,
// counters within their bounds, and what is written back reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ingest/rename_rules.h"
#include "ingest/rename_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    kiv::renaming_settings s;
    kiv::apply_rules_text(text, s);
    if (s.folder_rules.size() > 12 || s.file_rules.size() > 12) std::abort();
    const int start = s.counter_start_value(), digits = s.digits_value();
    if (start < 0 || start > 1000000 || digits < 4 || digits > 16) std::abort();
    if (kiv::format_counter(start, digits).size() > 16) std::abort();

    // One write may still change box texts (bytes XML cannot hold); from then on it is stable.
    kiv::renaming_settings once;
    kiv::apply_rules_text(kiv::rules_file_text(s), once);
    if (once.folder_rules != s.folder_rules || once.file_rules != s.file_rules) std::abort();
    kiv::renaming_settings twice;
    kiv::apply_rules_text(kiv::rules_file_text(once), twice);
    if (twice.custom_name != once.custom_name || twice.counter_start != once.counter_start ||
        twice.digits != once.digits || twice.separator != once.separator ||
        twice.file_rules != once.file_rules)
        std::abort();
    return 0;
}
