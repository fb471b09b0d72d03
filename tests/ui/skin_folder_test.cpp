// The generated skin folder: every picture the code names is there, the generator gives the same
// bytes every time, and the glyph strip cuts into its 129 glyphs.
#include "ui_fixture.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace ui_test;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file of the skin folder, as paths relative to it.
std::set<std::string> skin_files() {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(TAMOR_SKIN_DIR))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), TAMOR_SKIN_DIR).string());
    return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(skin_folder, holds_every_manifest_entry) {
    std::ifstream manifest(TAMOR_SKIN_MANIFEST);
    ASSERT_TRUE(manifest) << TAMOR_SKIN_MANIFEST;
    std::string line;
    int entries = 0;
    while (std::getline(manifest, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string recipe, path;
        if (!(in >> recipe >> path)) continue;
        ++entries;
        const fs::path p = fs::path(TAMOR_SKIN_DIR) / path;
        if (ends_with(path, ".png") || ends_with(path, ".jpg"))
            EXPECT_TRUE(fs::is_regular_file(p)) << path;
        else
            EXPECT_TRUE(fs::is_directory(p) && !fs::is_empty(p)) << path;
    }
    EXPECT_GT(entries, 150);
    EXPECT_GT(skin_files().size(), 170u);
}

// Skin pictures named in the code: a literal ending in ".png" must be the end of some generated
// file's path, also a bare file name put after a folder at run time ("spot_metering.png"); a
// folder literal whose first part is a folder of the skin must exist there. (Window tests catch
// the rest of what is put together at run time through `missing_pictures`.)
TEST(skin_folder, holds_every_picture_the_code_names) {
    const std::set<std::string> files = skin_files();
    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(TAMOR_SKIN_DIR))
        if (e.is_directory()) top.insert(e.path().filename().string());
    const std::regex picture("\"(/?[A-Za-z0-9_.\\-]+(/[A-Za-z0-9_.\\-]+)*\\.png)\"");
    const std::regex folder("\"/([A-Za-z0-9_]+)((/[A-Za-z0-9_\\-]+)*)\"");
    int checked = 0;
    for (const char* dir : {"ui", "views", "editing", "catalog", "app", "ingest", "platform"}) {
        const fs::path root = fs::path(TAMOR_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (auto& e : fs::recursive_directory_iterator(root)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = read_all(e.path());
            for (std::sregex_iterator it(text.begin(), text.end(), picture), end; it != end; ++it) {
                const std::string literal = (*it)[1].str();
                const std::string name = literal[0] == '/' ? literal : "/" + literal;
                bool found = false;
                for (const auto& f : files)
                    if (ends_with("/" + f, name)) {
                        found = true;
                        break;
                    }
                EXPECT_TRUE(found) << e.path().string() << ": " << name;
                ++checked;
            }
            for (std::sregex_iterator it(text.begin(), text.end(), folder), end; it != end; ++it) {
                if (!top.count((*it)[1].str()) || (*it)[2].str().empty()) continue;
                const std::string rel = (*it)[1].str() + (*it)[2].str();
                EXPECT_TRUE(fs::is_directory(fs::path(TAMOR_SKIN_DIR) / rel)) << e.path().string() << ": " << rel;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);  // the toolkit's own part names at least
}

TEST(skin_folder, the_generator_is_deterministic) {
    temp_folder a, b;
    const std::string manifest = a.path("m.txt");
    {
        // A few lines of the real manifest, one of each kind of recipe.
        const std::set<std::string> chosen = {"font.png", "window/gradient_round", "button/classic_button",
                                              "checkbox/switch_checkbox", "layer/tamor_120px.png",
                                              "separator/horizontal/large", "two_state", "view_mode/grid"};
        std::ifstream in(TAMOR_SKIN_MANIFEST);
        std::ofstream m(manifest);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string recipe, path;
            if (words >> recipe >> path && chosen.count(path)) m << line << "\n";
        }
    }
    const std::string generator = std::string(TAMOR_BUILD_DIR) + "/tools/skingen/skingen";
    for (const std::string& out : {a.path("skin"), b.path("skin")})
        ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 '" + generator + "' '" + manifest + "' '" + out + "' >/dev/null").c_str()), 0);
    int compared = 0;
    for (auto& e : fs::recursive_directory_iterator(a.path("skin"))) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), a.path("skin"));
        EXPECT_EQ(read_all(e.path()), read_all(fs::path(b.path("skin")) / rel)) << rel;
        EXPECT_EQ(read_all(e.path()), read_all(fs::path(TAMOR_SKIN_DIR) / rel)) << rel;
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

// The strip's markers: green starts a glyph, blue ends it; 129 glyphs of the character map.
TEST(skin_folder, the_glyph_strip_cuts_into_129_glyphs) {
    layer strip;
    ASSERT_TRUE(strip.load_image(std::string(TAMOR_SKIN_DIR) + "/font.png", false));
    int glyphs = 0, start = -1, narrowest = 1000;
    for (int x = 0; x < strip.buffer_width - 1; ++x) {
        const colour c = px(strip, x, 0);
        if (c.a == 255 && c.g == 255) {
            start = x;
        } else if (c.a == 255 && c.b == 255 && start >= 0) {
            ++glyphs;
            narrowest = std::min(narrowest, x - start + 1);
        }
    }
    EXPECT_EQ(glyphs, 129);
    EXPECT_GE(narrowest, 2);
    EXPECT_GE(strip.buffer_height, 10);
}

}  // namespace
