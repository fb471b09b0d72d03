// xmp:Rating texts as files hold them, with the stars each means: every route of the program
// that reads a rating gives these (after its own clamping), whichever way it reads the packet.
#pragma once

#include <algorithm>

namespace rating_texts {

struct row {
    const char* text;
    int stars;  // -1: rejected
};

inline constexpr row rows[] = {
    {"4", 4}, {"4.0", 4}, {"4.5", 4}, {"4.99", 4},
    // Only whole stars count, however close the text comes to the next one: a float or a double
    // would round these up.
    {"4.9999999", 4}, {"4.99999999999999999", 4}, {"0.99999999999999999", 0},
    {"5", 5}, {"5.5", 5}, {"6", 5}, {"1e9", 5},
    // Too large for a double is still a number above 5; too small is still below one star.
    {"1e308", 5}, {"1e309", 5}, {"1e400", 5}, {"0.1e99999999999999999999", 5}, {"1e-400", 0},
    {"-1", -1}, {"-1.5", -1}, {"-3", -1}, {"-0.5", 0}, {"-1e400", -1}, {"-1e-400", 0},
    {"", 0}, {"abc", 0}, {"inf", 0}, {"nan", 0}, {".5", 0},
    {" 3 ", 3}, {"+2", 2}, {"1e0", 1}, {"0.5e1", 5}, {"3 stars", 3}, {"2,5", 2},
    // The same digits read the same with an exponent; a second sign makes no number.
    {"4.99999999999999999e0", 4}, {"49.9999999999999999e-1", 4}, {"+-3", 0}, {"-+3", 0},
};

// The stars of a route that shows no rejects.
inline int without_reject(int stars) { return std::max(0, stars); }

}  // namespace rating_texts
