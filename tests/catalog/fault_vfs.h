// A file layer under SQLite that counts writes and, from a chosen write on, fails them or kills
// the process: the faults a save must survive without losing the previous catalog.
#pragma once

namespace catalog_test {

class fault_vfs {
public:
    enum class action { count, fail, kill };

    // Installs itself as SQLite's default file layer for the object's life.
    fault_vfs();
    ~fault_vfs();
    fault_vfs(const fault_vfs&) = delete;
    fault_vfs& operator=(const fault_vfs&) = delete;

    // From the `at`-th write on (1-based), do `what`; `count` only counts.
    void arm(action what, long at);
    long writes() const;
};

}  // namespace catalog_test
