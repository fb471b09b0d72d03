/*
 * Parses XML from a string or a file into a tree of nodes, and answers simple lookups on that
 * tree. Both entry points reset the document, then feed bytes to a builder whose expat handlers
 * hang each node under the innermost open element. Blank text between elements is dropped on the
 * way. An error marks the document damaged and stops the building, but the nodes read before it
 * stay.
 */
#include "framework/xml_tree.h"

#include <expat.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/file_system.h"

namespace kiv {

// Takes the subtree apart with a list on the heap instead of nested destructor calls, so a deep
// tree cannot exhaust the call stack.
xml_node::~xml_node() {
    std::vector<std::unique_ptr<xml_node>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<xml_node> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children) pending.push_back(std::move(c));
        // The moved-from pointers are null, and n's own destructor would follow them; cleared, it
        // finds nothing to do.
        n->children.clear();
    }
}

// Looks at direct children only; a null `wanted` takes the first element of whatever name.
const xml_node* xml_node::first_child_element(const char* wanted) const {
    for (const auto& c : children)
        if (c->kind == element && (!wanted || c->name == wanted)) return c.get();
    return nullptr;
}

const std::string* xml_node::attribute(const char* wanted) const {
    for (const auto& a : attributes)
        if (a.first == wanted) return &a.second;
    return nullptr;
}

// `destination` changes only when the attribute exists, so a caller can put a default there first.
// An attribute with an empty value counts as existing.
bool read_xml_attribute(const xml_node* element, const char* name, std::string& destination) {
    if (!element) return false;
    const std::string* value = element->attribute(name);
    if (!value) return false;
    destination = *value;
    return true;
}

namespace {

bool is_blank(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Builds the tree as expat reports it. `open` is the path from the document to the element
// being filled; its last entry receives new children.
class tree_builder {
public:
    explicit tree_builder(xml_document& document) : document_(document) {
        open_.push_back(&document.top);
        // A file that declares another encoding (ISO-8859-1 from an old editor) is read as it
        // says; texts always come out as UTF-8.
        parser_ = XML_ParserCreate(nullptr);
        // The missing parser is reported by the first feed.
        if (!parser_) return;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, on_start, on_end);
        XML_SetCharacterDataHandler(parser_, on_text);
        XML_SetCommentHandler(parser_, on_comment);
    }
    ~tree_builder() {
        if (parser_) XML_ParserFree(parser_);
    }
    tree_builder(const tree_builder&) = delete;
    tree_builder& operator=(const tree_builder&) = delete;

    // False once the parser has stopped at an error; what came before stays in the tree.
    bool feed(const char* data, std::size_t size, bool last) {
        if (!parser_) return fail("the XML parser could not be made");
        if (stopped_) return false;
        if (XML_Parse(parser_, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_ERROR) {
            if (stopped_) return false;  // stopped from a handler, which said why
            char where[96];
            std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)),
                          static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser_)));
            return fail(where + std::string(XML_ErrorString(XML_GetErrorCode(parser_))));
        }
        return true;
    }

    // Also trims the open elements, since callers run finish only after success. Returns false so
    // that feed can pass it straight on.
    bool fail(const std::string& why) {
        stopped_ = true;
        document_.status = xml_document::damaged;
        document_.error = why;
        finish();
        return false;
    }

    // Drops trailing blank text of every element still open (a cut file leaves them open).
    void finish() {
        for (xml_node* n : open_) drop_blank_tail(n);
    }

private:
    // Runs before a sibling is added and when an element ends, because only then is a text known
    // to be complete. In `<a> <b/> x </a>` the first space goes, while " x " stays whole.
    static void drop_blank_tail(xml_node* n) {
        if (!n->children.empty() && n->children.back()->kind == xml_node::text &&
            is_blank(n->children.back()->value))
            n->children.pop_back();
    }

    // The returned pointer stays good while the parent's list grows, since the list holds pointers
    // and the node itself never moves.
    xml_node* add(xml_node::kind_type kind, const char* name) {
        xml_node* parent = open_.back();
        drop_blank_tail(parent);
        parent->children.push_back(std::make_unique<xml_node>(kind, name ? name : ""));
        return parent->children.back().get();
    }

    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        auto* b = static_cast<tree_builder*>(self);
        if (b->stopped_) return;
        // `open_` holds the document itself besides the open elements.
        if (b->open_.size() > max_xml_depth) {
            // With a limit of 3, the third nested element arrives at size 3 and is added; the
            // fourth arrives at size 4 and ends up here.
            char where[96];
            std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(b->parser_)),
                          static_cast<unsigned long>(XML_GetCurrentColumnNumber(b->parser_)));
            b->fail(where + std::string("nesting is too deep"));
            // XML_FALSE makes the stop final, and XML_Parse then returns an error. The reason was
            // stored just before, so feed leaves it alone.
            XML_StopParser(b->parser_, XML_FALSE);
            return;
        }
        xml_node* e = b->add(xml_node::element, name);
        for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
            e->attributes.emplace_back(attributes[i], attributes[i + 1]);
        b->open_.push_back(e);
    }

    static void XMLCALL on_end(void* self, const XML_Char*) {
        auto* b = static_cast<tree_builder*>(self);
        // Expat may still call handlers after a stop, such as the end of an empty element. That
        // element was never pushed, so popping here would remove its parent.
        if (b->stopped_) return;
        drop_blank_tail(b->open_.back());
        // The document at the bottom is never popped.
        if (b->open_.size() > 1) b->open_.pop_back();
    }

    static void XMLCALL on_text(void* self, const XML_Char* text, int length) {
        auto* b = static_cast<tree_builder*>(self);
        if (b->stopped_) return;
        xml_node* parent = b->open_.back();
        if (parent == &b->document_.top) return;  // white space around the root
        // Expat may deliver one run of text in pieces: `a&amp;b` comes as "a", "&" and "b", and is
        // joined into a single node here.
        if (parent->children.empty() || parent->children.back()->kind != xml_node::text)
            parent->children.push_back(std::make_unique<xml_node>(xml_node::text, ""));
        parent->children.back()->value.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL on_comment(void* self, const XML_Char* text) {
        auto* b = static_cast<tree_builder*>(self);
        if (b->stopped_) return;
        // A comment separates texts: `x<!--c-->y` gives three nodes.
        b->add(xml_node::comment, nullptr)->value = text;
    }

    xml_document& document_;
    XML_Parser parser_ = nullptr;
    // Borrowed pointers; the tree owns the nodes. Never empty, so back() is valid in every
    // handler.
    std::vector<xml_node*> open_;
    bool stopped_ = false;
};

void reset(xml_document& document) {
    document.status = xml_document::complete;
    document.error.clear();
    document.top.children.clear();
}

}  // namespace

// The whole text goes in as the last piece, so an empty string or an unclosed element is reported
// as damage.
void parse_xml_text(const std::string& bytes, xml_document& document) {
    reset(document);
    tree_builder builder(document);
    if (builder.feed(bytes.data(), bytes.size(), true)) builder.finish();
}

void load_xml_file(const std::string& path, xml_document& document) {
    reset(document);
    // Only a regular file: a pipe or a device in its place would block or never end.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        document.status = xml_document::cannot_open;
        document.error = "no file " + path;
        return;
    }
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        document.status = xml_document::cannot_open;
        document.error = path + ": " + std::strerror(errno);
        return;
    }
    tree_builder builder(document);
    char chunk[64 * 1024];
    std::int64_t total = 0;
    bool going = true;
    while (going) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        // A read that fails midway counts as damage, not as cannot_open, and what was already
        // parsed stays.
        if (n == 0 && std::ferror(f)) {
            builder.fail(path + ": " + std::strerror(errno));
            break;
        }
        if (total + static_cast<std::int64_t>(n) > max_xml_file_bytes) {
            // Only the bytes up to the limit are parsed: with 10 left and 500 read, n becomes 10.
            // A file of exactly the limit passes, as its next read is empty.
            n = static_cast<std::size_t>(max_xml_file_bytes - total);
            // If these bytes hold an XML error, that message is kept instead of the one about
            // size.
            if (builder.feed(chunk, n, false)) builder.fail("the file is larger than the reader takes");
            break;
        }
        total += static_cast<std::int64_t>(n);
        // The empty read at the end of the file is fed too, since it tells expat that the document
        // is over and lets it report unclosed elements.
        const bool last = n == 0;
        going = builder.feed(chunk, n, last);
        if (last) {
            if (going) builder.finish();
            break;
        }
    }
    std::fclose(f);
}

}  // namespace kiv
