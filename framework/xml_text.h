// The text of a named child element of a TinyXML-2 node (GPX points, overlay files).
#pragma once

#include <string>

namespace tinyxml2 {
class XMLNode;
class XMLElement;
}  // namespace tinyxml2

namespace kiv {

// The child element, or null when the node is null, has no child element of that name, or that
// child starts with anything but text. An empty child answers non-null and leaves `text` as it
// was; otherwise `text` receives the child's text.
const tinyxml2::XMLElement* read_xml_child_text(const tinyxml2::XMLNode* node,
                                                const char* child_name, std::string& text);

}  // namespace kiv
