// Interface texts the toolkit shows by key ("str_ok", "str_cancel", "str_yes", "str_no",
// "str_search") and the skin folder its own dialogs are built from.
//
// The string table lives above the toolkit (the application's strings and their overlays), so
// the application installs a source at start; until then the English texts stand. Interface
// thread only.
#pragma once

#include <functional>
#include <string>

namespace kiv {

// The text of a key; an unknown key is returned as it stands.
std::string interface_text(const std::string& key);
// Installs the source (an empty function goes back to the English texts). The source answers an
// empty text for a key it does not know.
void set_interface_text_source(std::function<std::string(const std::string& key)> source);

// The skin folder of the show functions (the resource folder plus "/skin"), set by the
// application at start; empty builds boxes without pictures.
std::string& toolkit_skin_folder();

}  // namespace kiv
