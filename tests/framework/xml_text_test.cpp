#include "framework/xml_text.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace {

TEST(XmlText, ChildTextCases) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<trkpt><ele>12.5</ele><time></time><desc><b>x</b></desc>"
                        "<name><![CDATA[a<b]]></name><cmt><!--c-->t</cmt></trkpt>"),
              tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* point = doc.FirstChildElement("trkpt");
    struct row {
        const char* child;
        bool found;
        std::string text;
    };
    const row rows[] = {
        {"ele", true, "12.5"},
        {"time", true, "unchanged"},  // empty element: found, text left alone
        {"desc", false, "unchanged"}, // starts with an element
        {"name", true, "a<b"},
        {"cmt", false, "unchanged"},  // starts with a comment
        {"missing", false, "unchanged"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.child);
        std::string text = "unchanged";
        EXPECT_EQ(kiv::read_xml_child_text(point, r.child, text) != nullptr, r.found);
        EXPECT_EQ(text, r.text);
    }
    std::string text = "unchanged";
    EXPECT_EQ(kiv::read_xml_child_text(nullptr, "ele", text), nullptr);
}

}  // namespace
