/*
 * Finds a node's first child element of a given name and copies out the text that child starts
 * with.
 */
#include "framework/xml_text.h"

#include <tinyxml2.h>

namespace kiv {

const tinyxml2::XMLElement* read_xml_child_text(const tinyxml2::XMLNode* node,
                                                const char* child_name, std::string& text) {
    if (!node) return nullptr;
    const tinyxml2::XMLElement* child = node->FirstChildElement(child_name);
    if (!child) return nullptr;
    const tinyxml2::XMLNode* first = child->FirstChild();
    if (!first) return child;
    const tinyxml2::XMLText* content = first->ToText();
    // ToText gives null for a comment or nested element, and `text` then keeps its value.
    if (!content || !content->Value()) return nullptr;
    text = content->Value();
    return child;
}

}  // namespace kiv
