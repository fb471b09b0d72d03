#include "editing/settings_xml.h"

#include "framework/replace_file.h"

#include <expat.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kiv {

const settings_xml_node* settings_xml_node::first_child_element(const char* wanted) const {
    for (const auto& child : children) {
        if (child->kind == element && (wanted == nullptr || child->name == wanted)) {
            return child.get();
        }
    }
    return nullptr;
}

std::string settings_xml_node::attribute(const char* wanted) const {
    for (const auto& [key, value] : attributes) {
        if (key == wanted) {
            return value;
        }
    }
    return {};
}

namespace {

struct builder {
    std::vector<settings_xml_node*> open;  // the element chain; open.front() is the document
    std::string pending;                   // character data not yet made a node

    settings_xml_node* current() { return open.back(); }

    void flush_text() {
        if (pending.empty()) {
            return;
        }
        // White space alone between tags is layout, not content.
        if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
            auto node = std::make_unique<settings_xml_node>(settings_xml_node::text, "");
            node->value = std::move(pending);
            current()->children.push_back(std::move(node));
        }
        pending.clear();
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* b = static_cast<builder*>(data);
    b->flush_text();
    auto node = std::make_unique<settings_xml_node>(settings_xml_node::element, name);
    for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
        node->attributes.emplace_back(attributes[i], attributes[i + 1]);
    }
    settings_xml_node* raw = node.get();
    b->current()->children.push_back(std::move(node));
    b->open.push_back(raw);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* b = static_cast<builder*>(data);
    b->flush_text();
    if (b->open.size() > 1) {
        b->open.pop_back();
    }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    static_cast<builder*>(data)->pending.append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_comment(void* data, const XML_Char* text) {
    auto* b = static_cast<builder*>(data);
    b->flush_text();
    auto node = std::make_unique<settings_xml_node>(settings_xml_node::comment, "");
    node->value = text;
    b->current()->children.push_back(std::move(node));
}

}  // namespace

void parse_settings_xml(const std::string& bytes, settings_xml_document& document) {
    document.top.children.clear();
    builder b;
    b.open.push_back(&document.top);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        document.status = settings_xml_document::damaged;
        return;
    }
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetCommentHandler(parser, on_comment);
    const bool ok =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // Text cut by the damage is dropped with it: only character data closed by a tag counts.
    if (ok) {
        b.flush_text();
    }
    document.status = ok ? settings_xml_document::complete : settings_xml_document::damaged;
}

void load_settings_xml(const std::string& path, settings_xml_document& document) {
    document.top.children.clear();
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
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(
        info.st_size < max_settings_xml_bytes ? info.st_size : max_settings_xml_bytes));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Templates of an older writer begin with a declaration without version, which is not
    // well-formed; such a declaration is dropped so the rest of the file still reads.
    if (bytes.compare(0, 5, "<?xml") == 0 && bytes.size() > 5 &&
        (bytes[5] == '?' || bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' ||
         bytes[5] == '\n')) {
        const std::size_t end = bytes.find("?>");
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
    const std::size_t length = static_cast<std::size_t>(printer.CStrSize() - 1);
    return replace_file_atomically(path, printer.CStr(), length, error);
}

}  // namespace kiv
