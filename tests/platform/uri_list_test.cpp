/*
 * Decodes whole drop payloads and compares the complete list of paths, so order and left-out lines
 * count as much as the unescaping.
 */
#include "platform/uri_list.h"

#include <gtest/gtest.h>

namespace {

TEST(UriList, DropsDecodeToLocalPaths) {
    struct row {
        const char* what;
        std::string data;
        // Empty when no line names a local file; an unusable line drops only itself, so /good.jpg
        // survives the line before it.
        std::vector<std::string> paths;
    };
    // Escapes are decoded once, after the line is judged: %25y ends as %y, and %23 gives a # that
    // starts no comment.
    const row rows[] = {
        {"spaces and UTF-8", "file:///home/ann/My%20Photos/%C3%A9t%C3%A9%202024.jpg\r\n",
         {"/home/ann/My Photos/été 2024.jpg"}},
        {"two lines, LF only, no final newline", "file:///a/b.jpg\nfile:///c/d%23e.tif",
         {"/a/b.jpg", "/c/d#e.tif"}},
        {"localhost", "file://localhost/tmp/x%25y.png\r\n", {"/tmp/x%y.png"}},
        {"comments and blank lines", "# dragged from a browser\r\n\r\nfile:///p.jpg\r\n", {"/p.jpg"}},
        {"other hosts and schemes skipped", "file://camera/DCIM/1.JPG\r\nhttp://x/y.jpg\r\nsmb://s/a.jpg\r\n", {}},
        {"malformed escapes skipped", "file:///bad%zz.jpg\r\nfile:///good.jpg\r\n", {"/good.jpg"}},
        {"not a URI", "/plain/path.jpg\r\n", {}},
        {"empty", "", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(kiv::decode_uri_list(r.data), r.paths);
    }
}

}  // namespace
