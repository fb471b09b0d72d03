// The forgiving XML reader and the preferences reader on arbitrary text: no crash, every value
// held to its range, and what is written back reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/preferences.h"
#include "app/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    kiv::update_info info;
    kiv::read_update_info_text(text, info);
    kiv::is_newer_version(info);

    kivapp::preference_values values;
    kivapp::read_preferences_text(text, values);
    if (values.image_processor_number < kivapp::min_image_workers ||
        values.image_processor_number > kivapp::max_image_workers)
        std::abort();
    if (!(values.loupe.zoom_factor >= kivapp::min_loupe_zoom &&
          values.loupe.zoom_factor <= kivapp::max_loupe_zoom))
        std::abort();
    if (values.top.size < 0 || values.top.size > kivapp::max_screen_extent) std::abort();
    if (values.editors.size() > 10 || values.recent_catalogs.size() > 10) std::abort();

    // One write may still change texts (bytes XML cannot hold, line breaks in attributes); from
    // then on the file is stable.
    kivapp::preference_values once;
    if (kivapp::read_preferences_text(kivapp::preferences_text(values), once) !=
        kivapp::preferences_load::loaded)
        std::abort();
    kivapp::preference_values twice;
    kivapp::read_preferences_text(kivapp::preferences_text(once), twice);
    if (!(twice == once)) std::abort();
    return 0;
}
