// The forgiving XML reader against hostile nesting: a file nested far deeper than any of the
// program's own files is refused as damaged without exhausting the stack, and a deep tree is
// freed without one call per level.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/xml_tree.h"
#include "tests/framework/test_peers.h"

namespace {

std::string nested(std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?>";
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
}

std::size_t depth_of(const kiv::xml_node& top) {
    std::size_t depth = 0;
    for (const kiv::xml_node* n = top.first_child_element(); n; n = n->first_child_element()) ++depth;
    return depth;
}

}  // namespace

TEST(xml_tree, nesting_past_the_limit_is_refused_as_damaged) {
    tamor_test::temp_dir dir;
    struct row {
        std::size_t depth;
        bool complete;
    } rows[] = {{kiv::max_xml_depth, true}, {kiv::max_xml_depth + 1, false}, {300000, false}};
    for (const row& r : rows) {
        const std::string file = dir.file("deep.xml");
        tamor_test::write_file(file, nested(r.depth));
        kiv::xml_document document;
        kiv::load_xml_file(file, document);
        EXPECT_EQ(document.status == kiv::xml_document::complete, r.complete) << r.depth;
        if (r.complete) {
            EXPECT_EQ(depth_of(document.top), r.depth);
        } else {
            EXPECT_EQ(document.status, kiv::xml_document::damaged) << r.depth;
            EXPECT_NE(document.error.find("nesting is too deep"), std::string::npos) << document.error;
            // What stood before the refused element stays, as for any damage.
            EXPECT_EQ(depth_of(document.top), kiv::max_xml_depth) << r.depth;
        }
        kiv::xml_document from_text;
        kiv::parse_xml_text(nested(r.depth), from_text);
        EXPECT_EQ(from_text.status, document.status) << r.depth;
        EXPECT_EQ(from_text.error, document.error) << r.depth;
    }
}

TEST(xml_tree, a_deep_tree_is_freed_without_recursion) {
    // Built by hand, past any reader's limit: a recursive destructor would overflow the stack.
    auto top = std::make_unique<kiv::xml_node>(kiv::xml_node::element, "");
    kiv::xml_node* at = top.get();
    for (int i = 0; i < 300000; ++i) {
        at->children.push_back(std::make_unique<kiv::xml_node>(kiv::xml_node::element, "a"));
        at = at->children.front().get();
    }
    top.reset();
    SUCCEED();
}
