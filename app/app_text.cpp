/*
 * Finds interface texts by scanning the string table in order.
 */
#include "app/app_text.h"

#include "app/string_table.h"

namespace kivapp {

std::string app_text(const char* key, const char* fallback) {
    // The first match wins, even with empty text.
    for (const auto& row : kiv::ui_strings())
        if (row.key == key) return row.text;
    return fallback;
}

}  // namespace kivapp
