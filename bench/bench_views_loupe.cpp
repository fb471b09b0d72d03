// The loupe's refresh along a pointer path: a 511 x 511 square loupe over a 24-megapixel picture,
// 1,000 focus points, each refresh (magnify, marks, copy into the glass, compose and present)
// timed at 8x, 1x and 1/8, beside the bilinear resampler alone on the same rectangles.
#include "bench/skin_folder.h"
#include "pix/bitmap.h"
#include "pix/pixel_ops.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/loupe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes its samples by value, so the sort leaves the caller's order alone. The index is cut down
// from p times the size and held to the last element: 1,000 samples at 0.99 give index 990, the
// 991st smallest. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SKIN_FOLDER\n", argv[0]);
        return 2;
    }
    if (!bench_skin::complete(argv[1])) return 1;
    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    {
        // This block ends the loupe and the viewport before the backend they were made under is
        // uninstalled below.
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(1400, 900, "TAMOR");
        v.drawing_suspended.set(false);
        kiv::loupe lp;
        lp.visible.value = true;
        lp.show_highlight.value = lp.show_lowlight.value = true;
        lp.create(v.root_layer(), 100, 100, 511, 511, "", false, false, false, argv[1]);
        const int W = 6000, H = 4000;
        lp.source_picture.create_simple(nullptr, 0, 0, W, H, "", false);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::uint8_t* p = lp.source_picture.pixel(x, y);
                // The casts wrap every 256 pixels, so the colours keep changing across the whole
                // picture; alpha is opaque throughout.
                p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = 255;
            }
        lp.source_picture.visible.value = true;
        lp.focus_on_cursor.value = true;
        pix::bitmap source, target;
        // Built on the loupe's own picture pixels, so that both timings magnify the same image.
        source.attach(pix::format_rgba8, W, H, lp.source_picture.pixels, false);
        target.allocate(511, pix::format_rgba8, 511);
        // Powers of two, so 1.0 / zoom below is exact: 0.125 gives 8 source pixels per target
        // pixel along each axis.
        for (float zoom : {8.0f, 1.0f, 0.125f}) {
            lp.zoom_factor.value = zoom;
            std::vector<double> loupe_ms, resample_ms;
            for (int i = 0; i < 1000; ++i) {
                // The path stays inside the picture: x runs within 3000 ± 2700 and y within 2000 ±
                // 1800. The unequal angle steps (0.01 and 0.013) keep it from retracing a single
                // ellipse.
                lp.focus_x = int(W / 2 + std::cos(i * 0.01) * W * 0.45);
                lp.focus_y = int(H / 2 + std::sin(i * 0.013) * H * 0.45);
                auto t0 = std::chrono::steady_clock::now();
                lp.refresh();
                lp.redraw();
                lp.present();
                auto t1 = std::chrono::steady_clock::now();
                // Read after the refresh, outside the loupe's span. The few sums for the rectangle
                // fall into the resampler's time.
                kiv::rect src = kiv::scale_rect(lp.magnified_image.bounds, 1.0 / zoom);
                // Centres the rectangle on the focus point: a width of 511 starts 255 pixels to
                // its left.
                src.x = lp.focus_x - (src.width - 1) / 2;
                src.y = lp.focus_y - (src.height - 1) / 2;
                pix::resample_bilinear(source, src.x, src.y, src.width, src.height, target, 0, 0, 511, 511);
                auto t2 = std::chrono::steady_clock::now();
                loupe_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                resample_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            }
            const double p50 = percentile(loupe_ms, 0.5), p99 = percentile(loupe_ms, 0.99);
            const double r50 = percentile(resample_ms, 0.5);
            // A missed limit shows only in this text; the exit status stays 0.
            std::printf("zoom %-6g loupe p50 %7.3f ms  p99 %7.3f ms (limit 16: %s)  resampler alone p50 %7.3f ms  "
                        "ratio %.2f\n",
                        double(zoom), p50, p99, p99 <= 16 ? "met" : "MISSED", r50, r50 > 0 ? p50 / r50 : 0.0);
        }
        lp.teardown();
    }
    kiv::install_backend(nullptr);
    return 0;
}
