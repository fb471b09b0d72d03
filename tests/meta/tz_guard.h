// Runs a test in a named time zone and restores the process's zone afterwards, so that local-time
// conversions give the same results on every machine.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class tz_guard {
public:
    explicit tz_guard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~tz_guard() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    tz_guard(const tz_guard&) = delete;
    tz_guard& operator=(const tz_guard&) = delete;

private:
    std::optional<std::string> saved_;
};
