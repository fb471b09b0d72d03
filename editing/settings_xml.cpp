/*
 * Reads small XML files into a node tree and writes such files from a flat list of elements.
 * Loading checks the path, reads the bytes up to a size cap, drops one kind of malformed
 * declaration and hands the rest to the shared parser, which fills the caller's document. Saving
 * builds a separate tinyxml2 document in memory and prints it completely before the target file is
 * replaced.
 */
#include "editing/settings_xml.h"

#include "framework/replace_file.h"

#include <sys/stat.h>
#include <tinyxml2.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kiv {

std::string attribute_text(const settings_xml_node* element, const char* name) {
    const std::string* value = element != nullptr ? element->attribute(name) : nullptr;
    return value != nullptr ? *value : std::string();
}

void parse_settings_xml(const std::string& bytes, settings_xml_document& document) {
    parse_xml_text(bytes, document);
}

void load_settings_xml(const std::string& path, settings_xml_document& document) {
    // The old tree and message go first, so the early returns below leave nothing of an earlier
    // load in a reused document.
    document.top.children.clear();
    document.error.clear();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        document.status = settings_xml_document::cannot_open;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        document.status = settings_xml_document::cannot_open;
        return;
    }
    // A file above the cap is cut there, and its beginning still goes to the parser.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(
        info.st_size < max_xml_file_bytes ? info.st_size : max_xml_file_bytes));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The read can deliver less than stat announced, for example when the file shrank in between;
    // this trims the zero-filled rest.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Templates of an older writer begin with a declaration without version, which is not
    // well-formed; such a declaration is dropped so the rest of the file still reads.
    if (bytes.compare(0, 5, "<?xml") == 0 && bytes.size() > 5 &&
        (bytes[5] == '?' || bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' ||
         bytes[5] == '\n')) {
        const std::size_t end = bytes.find("?>");
        // Only the text before the first "?>" counts: `<?xml encoding="UTF-8"?>` is erased, while
        // a declaration that mentions version stays.
        if (end != std::string::npos && bytes.substr(0, end).find("version") == std::string::npos) {
            bytes.erase(0, end + 2);
        }
    }
    parse_settings_xml(bytes, document);
}

bool save_settings_xml(const std::string& path, const std::string& root_name,
                       const std::vector<settings_xml_element>& children, std::string& error) {
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement(root_name.c_str());
    doc.InsertEndChild(root);
    for (const auto& child : children) {
        tinyxml2::XMLElement* e = doc.NewElement(child.name.c_str());
        for (const auto& [key, value] : child.attributes) {
            e->SetAttribute(key.c_str(), value.c_str());
        }
        if (!child.text.empty()) {
            e->SetText(child.text.c_str());
        }
        root->InsertEndChild(e);
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize includes the terminating zero, which must not reach the file.
    const std::size_t length = static_cast<std::size_t>(printer.CStrSize() - 1);
    return replace_file_atomically(path, printer.CStr(), length, error);
}

}  // namespace kiv
