// A forgiving reader for the program's own XML files (preferences, interface overlays, the
// renaming rules, the update description).
//
// These files are edited by hand and may be cut short by a crash or a full disk. The rule for
// all of them is that a damaged file applies what stands before the damage and says nothing, so
// the file is read with a streaming parser (expat) into a small tree that keeps every element,
// text and comment delivered before the first error. An element whose start tag was complete is
// kept with all its attributes even when its end tag never came; a start tag cut in the middle
// is dropped whole.
//
// Text nodes follow the usual XML library convention the readers were written against: adjacent
// character data (entities and CDATA included) is one node, and a run of white space alone
// between tags makes no node at all. Text is otherwise kept exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class xml_node {
public:
    enum kind_type { element, text, comment };

    xml_node(kind_type kind, std::string name) : kind(kind), name(std::move(name)) {}
    // Frees the subtree without one call per level: a hostile file may nest deeply.
    ~xml_node();
    xml_node(xml_node&&) = default;
    xml_node& operator=(xml_node&&) = default;

    // Null when there is none.
    const xml_node* first_child() const { return children.empty() ? nullptr : children[0].get(); }
    // The first child element, or the first one with this exact name (byte for byte).
    const xml_node* first_child_element(const char* name = nullptr) const;
    // Null when the element has no attribute of that name.
    const std::string* attribute(const char* name) const;

    kind_type kind;
    std::string name;   // an element's name
    std::string value;  // a text's or comment's content
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<std::unique_ptr<xml_node>> children;
};

class xml_document {
public:
    enum status_type {
        complete,     // the whole file parsed
        damaged,      // a syntax error or a cut: the tree holds what came before it
        cannot_open,  // missing, a folder, or unreadable: the tree is empty
    };

    // The first element child of the document, or null.
    const xml_node* root() const { return top.first_child_element(); }

    status_type status = complete;
    std::string error;  // why the file is damaged or could not be opened
    xml_node top{xml_node::element, ""};
};

// Elements nested deeper than this stop the reader: the file counts as damaged ("nesting is too
// deep") and keeps what came before. The program's own files nest a few levels.
inline constexpr std::size_t max_xml_depth = 256;

// Files larger than this are read only up to it, as if cut there.
inline constexpr std::int64_t max_xml_file_bytes = 16 * 1024 * 1024;

void parse_xml_text(const std::string& bytes, xml_document& document);
void load_xml_file(const std::string& path, xml_document& document);

// When the element has the attribute, copies its value (an empty one too) into `destination`
// and answers true; otherwise leaves `destination` alone. A null element has no attributes.
bool read_xml_attribute(const xml_node* element, const char* name, std::string& destination);

}  // namespace kiv
