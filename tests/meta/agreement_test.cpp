// Our reader against an independent one: every value that exiftool -n reads from a fixture
// (recorded by tools/make-meta-fixtures.sh) must be what our reader gives for the same field,
// and every value our reader gives must be one exiftool read.
#include "meta/reader.h"

#include "meta_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace meta_test;

struct expected_row {
    std::string file, group, key, value;
};

std::vector<expected_row> load_expected() {
    std::ifstream in(data_path("exiftool-expected.tsv"));
    std::vector<expected_row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        expected_row r;
        std::getline(fields, r.file, '\t');
        std::getline(fields, r.group, '\t');
        std::getline(fields, r.key, '\t');
        std::getline(fields, r.value);
        rows.push_back(r);
    }
    return rows;
}

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// exiftool -n gives decimal numbers where we keep the stored form: a rational "n/d", a GPS
// triple "D,M,S" against decimal degrees, or a time stamp "H,M,S" against "H:M:S".
bool same_value(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    // The coded character set: we name it, exiftool shows the escape sequence.
    if (ours == " (UTF-8)" && theirs == "\x1b%G") return true;
    double want = 0;
    const auto slash = ours.find('/');
    if (slash != std::string::npos && parse_number(theirs, want)) {
        double n = 0, d = 0;
        if (!parse_number(ours.substr(0, slash), n) || !parse_number(ours.substr(slash + 1), d) || d == 0)
            return false;
        return std::fabs(n / d - want) <= 1e-9 * std::max(1.0, std::fabs(want));
    }
    double parts[3];
    if (std::sscanf(ours.c_str(), "%lf,%lf,%lf", &parts[0], &parts[1], &parts[2]) == 3) {
        const double ours_value = parts[0] + parts[1] / 60 + parts[2] / 3600;
        double h, m, s;
        if (std::sscanf(theirs.c_str(), "%lf:%lf:%lf", &h, &m, &s) == 3)
            want = h + m / 60 + s / 3600;
        else if (!parse_number(theirs, want))
            return false;
        return std::fabs(ours_value - want) < 1e-7;  // seconds are kept in single precision
    }
    return false;
}

// Our key for a tag, as the fixture script keys exiftool's: the tag number for directory
// entries, record:dataset for IIM, and for XMP the property path without item indexes, with
// struct fields joined to their parent the way exiftool flattens them (exif:Flash/exif:Fired
// is exif:FlashFired). Empty for nodes exiftool does not report (qualifiers, containers).
std::string key_of(const meta::tag& t) {
    if (t.group != "xmp") return t.id;
    if (t.name.find("?xml:lang") != std::string::npos) return {};
    std::string path;
    for (std::size_t i = 0; i < t.name.size(); ++i) {
        if (t.name[i] == '[') {
            i = t.name.find(']', i);
            if (i == std::string::npos) return {};
            continue;
        }
        path += t.name[i];
    }
    const auto slash = path.find('/');
    if (slash != std::string::npos) {
        const auto colon = path.find(':', slash);
        path = path.substr(0, slash) + path.substr(colon + 1);
    }
    return path;
}

TEST(agreement_with_exiftool, every_fixture) {
    const std::vector<expected_row> expected = load_expected();
    ASSERT_GT(expected.size(), 200u);
    std::map<std::string, std::vector<const expected_row*>> by_file;
    for (const auto& r : expected) by_file[r.file].push_back(&r);
    ASSERT_EQ(by_file.size(), 9u);

    std::size_t compared = 0;
    for (const auto& [file, rows] : by_file) {
        SCOPED_TRACE(file);
        meta::tag_list list;
        meta::read_tags(data_path(file), list);
        // Theirs in ours: a field we give a value must hold exiftool's value. Fields we leave
        // without a value (multi-valued numbers, versions) are skipped.
        for (const expected_row* r : rows) {
            bool any_value = false, match = false;
            for (const auto& t : list) {
                if (t.group != r->group || key_of(t) != r->key || t.value.empty()) continue;
                any_value = true;
                if (same_value(t.value, r->value)) match = true;
            }
            if (any_value) {
                ++compared;
                EXPECT_TRUE(match) << r->group << " " << r->key << " exiftool: " << r->value;
            }
        }
        // Ours in theirs: every value we give, except directory pointers, exiftool read too.
        for (const auto& t : list) {
            const std::string key = key_of(t);
            if (t.value.empty() || key.empty() || t.name.empty()) continue;
            bool found = false;
            for (const expected_row* r : rows)
                if (r->group == t.group && r->key == key && same_value(t.value, r->value)) found = true;
            EXPECT_TRUE(found) << t.group << " " << t.name << " ours: " << t.value;
        }
    }
    EXPECT_GT(compared, 200u);
}

}  // namespace
