// The reader and writer of the small XML files the metadata editors keep: IPTC templates, the
// quick layout and the colour-label names.
//
// These files are edited by hand or cut short by a crash, so reading keeps what came before the
// damage, through the program's one forgiving reader (framework/xml_tree.h: expat without
// namespace processing, since "color:label" declares none). Text delivered before a cut is kept.
//
// Writing goes through tinyxml2's printer (UTF-8, no byte-order mark) and replaces the file as a
// whole, so a failed save leaves the previous file as it was.
#pragma once

#include "framework/xml_tree.h"

#include <string>
#include <utility>
#include <vector>

namespace kiv {

// Reading is the program's forgiving reader (framework/xml_tree.h).
using settings_xml_node = xml_node;
using settings_xml_document = xml_document;

// The attribute's value, or "" when the element has none.
std::string attribute_text(const settings_xml_node* element, const char* name);

void parse_settings_xml(const std::string& bytes, settings_xml_document& document);
// A missing file, a folder or an unreadable one gives `cannot_open` and an empty tree.
void load_settings_xml(const std::string& path, settings_xml_document& document);

// One element of a file to write: its name, attributes and text (no text when empty).
struct settings_xml_element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
};

// Prints `<?xml version="1.0" encoding="UTF-8"?>`, the root and its children, and replaces the
// file with it. False with the reason in `error` when the previous file is untouched.
bool save_settings_xml(const std::string& path, const std::string& root_name,
                       const std::vector<settings_xml_element>& children, std::string& error);

}  // namespace kiv
