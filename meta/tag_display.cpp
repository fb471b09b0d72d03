// What the user sees of a tag. The group decides which table or formatter speaks for it; the
// IPTC Core labels and the value formatters plug in here, and until a group has one its raw name
// and value are shown.
#include "meta/tag.h"

namespace meta {

std::string tag::display_name() const { return name; }

std::string tag::tooltip() const { return name; }

std::string tag::display_value() const { return value; }

}  // namespace meta
