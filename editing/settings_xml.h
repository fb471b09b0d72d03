// The reader and writer of the small XML files the metadata editors keep: IPTC templates, the
// quick layout and the colour-label names.
//
// These files are edited by hand or cut short by a crash, so reading keeps what came before the
// damage: a streaming parser (expat, no namespace processing: "color:label" declares none) builds
// a small tree of every element, text and comment delivered before the first error. An element
// whose start tag was complete stays with its attributes; a start tag cut in the middle is gone.
// A run of white space alone between tags makes no node; adjacent character data is one node.
//
// Writing goes through tinyxml2's printer (UTF-8, no byte-order mark) and replaces the file as a
// whole, so a failed save leaves the previous file as it was.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class settings_xml_node {
public:
    enum kind_type { element, text, comment };
    settings_xml_node(kind_type kind, std::string name) : kind(kind), name(std::move(name)) {}

    const settings_xml_node* first_child() const {
        return children.empty() ? nullptr : children.front().get();
    }
    // The first child element, or the first one with this exact name; null when none.
    const settings_xml_node* first_child_element(const char* name = nullptr) const;
    // The attribute's value, or "" when absent.
    std::string attribute(const char* name) const;

    kind_type kind;
    std::string name;   // an element's name
    std::string value;  // a text's or comment's content
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<settings_xml_node>> children;
};

class settings_xml_document {
public:
    enum status_type { complete, damaged, cannot_open };
    const settings_xml_node* root() const { return top.first_child_element(); }

    status_type status = complete;
    settings_xml_node top{settings_xml_node::element, ""};
};

// Files larger than this are read as if cut there.
inline constexpr long long max_settings_xml_bytes = 4 * 1024 * 1024;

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
