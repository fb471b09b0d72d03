// Presses a map view on a headless window, in a process of its own so that GIO reads the
// desktop settings the test prepared. Usage:
//   editing_web_map_probe SKIN BASE LATITUDE LONGITUDE LOCALE CONTROL
// LOCALE is set for the whole process first ("-" keeps C). After the press, CONTROL (when not
// "-") is opened through the same default handler, so the test knows when every launch the
// press may have made has had its turn. Prints "zoom=0|1 address=<what the press opens>".
#include "editing/map_view.h"
#include "framework/file_system.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string skin = argv[1], base = argv[2], locale = argv[5], control = argv[6];
    // Read in the C locale, before the process switches.
    const double latitude = std::strtod(argv[3], nullptr), longitude = std::strtod(argv[4], nullptr);
    if (locale != "-") {
        if (!std::setlocale(LC_ALL, locale.c_str())) {
            std::printf("no locale %s\n", locale.c_str());
            return 3;
        }
        // The test's point: a comma as decimal mark, which a printf-made address would pick up.
        if (std::localeconv()->decimal_point[0] != ',') {
            std::printf("locale %s has no decimal comma\n", locale.c_str());
            return 3;
        }
    }
    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    {
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(400, 300, "TAMOR");
        v.drawing_suspended.set(false);
        kiv::map_view map;
        map.create(v.root_layer(), 0, 0, 300, 150, "map", true, skin);
        map.lat.set_decimal(latitude);
        map.lon.set_decimal(longitude);
        map.draw_position();
        kiv::web_map_base() = base;
        backend.move_to(v, 150, 75);
        const bool zoom_before = map.zoom.value;
        backend.press(v);
        backend.release(v);
        std::printf("zoom=%d->%d address=%s\n", zoom_before, map.zoom.value,
                    kiv::web_map_address(base, map.lat.value(), map.lon.value()).c_str());
        if (control != "-" && !kiv::run_program_plain(control)) std::printf("control failed\n");
        map.teardown();
        v.close();
    }
    kiv::install_backend(nullptr);
    return 0;
}
