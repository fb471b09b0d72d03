// The generated skin folder: every picture the code names is there, the generator gives the same
// bytes every time, and the glyph strip cuts into its 129 glyphs.
#include "ui_fixture.h"

#include <cstdlib>
#include <fstream>
#include <cstring>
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

// Every string literal made only of letters, digits, '_', '/' and the `extra` characters, in the
// order a left-to-right search finds them (a quote that closes one literal may open the next).
// Scanned by hand: a regular expression over every source, unoptimised and sanitized, took most
// of this binary's time.
std::vector<std::string> quoted_runs(const std::string& text, const char* extra) {
    auto allowed = [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
               (c != 0 && std::strchr(extra, c));
    };
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        std::size_t j = i + 1;
        while (j < text.size() && allowed(text[j])) ++j;
        if (j < text.size() && text[j] == '"' && j > i + 1) {
            out.push_back(text.substr(i + 1, j - i - 1));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// Parts between slashes, after one optional leading slash, all non-empty.
bool segments_ok(const std::string& path) {
    const std::string p = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    if (p.empty() || p.back() == '/') return false;
    return p.find("//") == std::string::npos;
}

// "[/]part/part.../name.png", the name before ".png" not empty.
bool picture_path(const std::string& literal) {
    if (!ends_with(literal, ".png")) return false;
    const std::string stem = literal.substr(0, literal.size() - 4);
    return segments_ok(stem);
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
    int checked = 0;
    for (const char* dir : {"ui", "views", "editing", "catalog", "app", "ingest", "platform"}) {
        const fs::path root = fs::path(TAMOR_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (auto& e : fs::recursive_directory_iterator(root)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = read_all(e.path());
            for (const std::string& literal : quoted_runs(text, ".-")) {
                if (!picture_path(literal)) continue;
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
            for (const std::string& literal : quoted_runs(text, "-")) {
                // "/<top folder>/<more>...": the first part without dashes, every part non-empty.
                if (literal.size() < 2 || literal[0] != '/') continue;
                const std::size_t second = literal.find('/', 1);
                if (second == std::string::npos) continue;
                const std::string first = literal.substr(1, second - 1);
                if (!segments_ok(literal.substr(1)) || first.find('-') != std::string::npos || !top.count(first)) continue;
                const std::string rel = literal.substr(1);
                EXPECT_TRUE(fs::is_directory(fs::path(TAMOR_SKIN_DIR) / rel)) << e.path().string() << ": " << rel;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);  // the toolkit's own part names at least
}

// The build made the skin folder with the same generator in a run of its own: one more run here,
// compared with it, shows two runs agree.
TEST(skin_folder, the_generator_is_deterministic) {
    temp_folder a;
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
    ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 '" + generator + "' '" + manifest + "' '" + a.path("skin") + "' >/dev/null").c_str()), 0);
    int compared = 0;
    for (auto& e : fs::recursive_directory_iterator(a.path("skin"))) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), a.path("skin"));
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
