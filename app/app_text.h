// Interface texts looked up by their key in the string table, for the shell's own code.
#pragma once

#include <string>

namespace kivapp {

// The text of the row keyed `key` (after the overlays); `fallback` when the table has no such row.
std::string app_text(const char* key, const char* fallback);

}  // namespace kivapp
