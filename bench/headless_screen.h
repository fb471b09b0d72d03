#pragma once

// The screen the browsing benchmarks draw on: a 1920 x 1080 window on the headless backend, with
// the input and clock state set up as the program sets them before its window is made. The
// window is closed and the earlier backend put back when the screen goes.

#include <optional>

#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

struct headless_screen {
    headless_screen() : previous(kiv::install_backend(&backend)) {
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        window.emplace();
        window->uses_root_layer.set(true);
        window->create(1920, 1080, "TAMOR");
        window->drawing_suspended.set(false);
    }
    ~headless_screen() {
        window->close();
        kiv::install_backend(previous);
    }
    headless_screen(const headless_screen&) = delete;
    headless_screen& operator=(const headless_screen&) = delete;

    kiv::headless_backend backend;
    kiv::backend* previous;
    std::optional<kiv::viewport> window;  // made once the backend is in place
};
