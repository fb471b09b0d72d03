// Paths opened as a drop or the command line opens them land later: a worker looks at them and
// lists the folders, and the folders' monitors follow on the scanner's thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/application.h"

namespace app_test {

// Every open given has landed, and the folder monitors follow the stacks it made.
inline bool opens_landed(const kivapp::application& app) {
    return app.opens_under_way() == 0 && app.folder_notices_settled();
}

// `paths` opened, and the wait for their landing through the fixture's `pump_until`.
template <typename Pump>
bool open_and_land(kivapp::application& app, std::vector<std::string> paths, Pump&& pump_until) {
    app.open_paths(paths);
    return std::forward<Pump>(pump_until)([&app] { return opens_landed(app); });
}

}  // namespace app_test
