// Presses a map view on a headless window, in a process of its own so that GIO reads the
// desktop settings the test prepared. Usage:
//   editing_web_map_probe SKIN LATITUDE LONGITUDE CONTROL LOCALE=BASE...
// For each LOCALE=BASE in turn the process switches to LOCALE ("C", or one whose decimal mark is
// a comma), sets the web map's base and presses the map once; it prints one line per press:
// "zoom=<before>-><after> address=<what the press opens>". Then CONTROL (when not "-") is opened
// through the same default handler, so the test can tell when every start has had its turn.
#include "views/map_view.h"
#include "framework/file_system.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string skin = argv[1], control = argv[4];
    // Read in the C locale, before the process switches.
    const double latitude = std::strtod(argv[2], nullptr), longitude = std::strtod(argv[3], nullptr);
    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    int status = 0;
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
        backend.move_to(v, 150, 75);
        for (int i = 5; i < argc; ++i) {
            const std::string item = argv[i];
            const std::string locale = item.substr(0, item.find('='));
            const std::string base = item.find('=') == std::string::npos ? "" : item.substr(item.find('=') + 1);
            if (!std::setlocale(LC_ALL, locale.c_str()) ||
                (locale != "C" && std::localeconv()->decimal_point[0] != ',')) {
                // The point of the other locale is its decimal comma, which a printf-made
                // address would pick up.
                std::printf("locale %s missing or without a decimal comma\n", locale.c_str());
                status = 3;
                continue;
            }
            map.web_map_base = base;
            const bool before = map.zoom.value;
            backend.press(v);
            backend.release(v);
            std::printf("zoom=%d->%d address=%s\n", before, map.zoom.value,
                        kiv::web_map_address(base, map.lat.value(), map.lon.value()).c_str());
        }
        if (control != "-" && !kiv::run_program_plain(control)) std::printf("control failed\n");
        map.teardown();
        v.close();
    }
    kiv::install_backend(nullptr);
    return status;
}
