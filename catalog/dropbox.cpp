/*
 * Finds the local Dropbox folder from the client's settings under the home folder and remembers it
 * for later calls. dropbox_folder drives the work: dropbox_host_file_path picks the file,
 * read_capped loads it, and either json_reader or decode_base64 turns its text into a path. The
 * chosen file and the folder are shared by the whole process, so the functions that touch them
 * hold lookup_lock, while the two decoders work only on their arguments. Once a folder is kept,
 * the settings are not read again until forget_dropbox_lookup clears both.
 */
#include "catalog/dropbox.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>

#include "framework/file_system.h"

namespace kiv {

namespace {

std::string settings_path;  // chosen at first use
std::string cloud_folder;   // kept from the first successful read
// The stacks panel looks from its workers while the catalog may look from the window's thread.
std::recursive_mutex lookup_lock;

// Settings files are a few hundred bytes; anything far larger is not one.
constexpr std::streamsize settings_size_cap = 1 << 20;

std::string home_folder() {
    // Read from the environment on every call (GLib keeps the first answer for the run).
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::string folder;
    get_special_folder(folder, special_profile);
    return folder;
}

// On false, text may already hold part of the file, so it must not be used.
bool read_capped(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    char buffer[4096];
    // The last, short block makes read() fail although bytes arrived; gcount() keeps them. The
    // next read on the failed stream yields 0 and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (static_cast<std::streamsize>(text.size()) > settings_size_cap) return false;
    }
    return !in.bad();
}

// The padding sign gives -1 like any foreign character, so decode_base64 tests for it before
// calling.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Just enough JSON (RFC 8259) to find a member string two objects deep; every other value is
// skipped with its syntax checked. Depth is capped so a hostile file cannot exhaust the stack.
class json_reader {
public:
    explicit json_reader(const std::string& text) : t_(text) {}

    // The "path" of the top-level member `account`, when both are there.
    bool account_path(const std::string& account, std::string& out) {
        pos_ = 0;
        bool found = false;
        blank();
        if (!object([&](const std::string& key) {
                // Once a path is found, later members are only skipped, so the first of duplicate
                // keys wins. The rest of the object must still parse, or the whole lookup fails.
                if (key != account || found) return value(0);
                return object([&](const std::string& inner) {
                    if (inner != "path" || found) return value(1);
                    blank();
                    // A "path" that is not a string is skipped like any other value and leaves
                    // found false.
                    if (peek() != '"') return value(1);
                    found = string(out);
                    return found;
                }, 1);
            }, 0))
            return false;
        return found;
    }

private:
    static constexpr int max_depth = 64;

    // The end of the text reads as '\0', which matches no token, so the parsing steps fail there
    // without an end check of their own. It also stays in bounds when pos_ has gone past the end.
    char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
    void blank() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            ++pos_;
    }
    bool literal(const char* word) {
        for (const char* c = word; *c; ++c, ++pos_)
            if (peek() != *c) return false;
        return true;
    }

    // Calls member with each key, pos_ standing just after the colon. The callback must consume
    // exactly the value, or return false to stop the parse.
    template <typename Member>
    bool object(Member member, int depth) {
        if (depth > max_depth) return false;
        blank();
        if (peek() != '{') return false;
        ++pos_;
        blank();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            blank();
            std::string key;
            if (!string(key)) return false;
            blank();
            if (peek() != ':') return false;
            ++pos_;
            if (!member(key)) return false;
            blank();
            if (peek() == ',') {
                ++pos_;
                // Another key must follow, so a comma right before the closing brace fails in
                // string().
                continue;
            }
            if (peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

    bool value(int depth) {
        if (depth > max_depth) return false;
        blank();
        const char c = peek();
        // Members of a nested object go through value() again with their keys ignored; the growing
        // depth is what ends the recursion on deep nesting.
        if (c == '{') return object([&](const std::string&) { return value(depth + 1); }, depth + 1);
        if (c == '[') {
            ++pos_;
            blank();
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                if (!value(depth + 1)) return false;
                blank();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (peek() != ']') return false;
                ++pos_;
                return true;
            }
        }
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        const size_t start = pos_;
        while (pos_ < t_.size() && std::string_view("+-0123456789.eE").find(t_[pos_]) !=
                                       std::string_view::npos)
            ++pos_;
        // An empty run means that no value starts here, as after the comma in "[1,]".
        return pos_ > start;
    }

    bool hex4(unsigned& out) {
        out = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            const char c = peek();
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Expects a code point already joined from its surrogates. For example 0xE9 takes the second
    // branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
    static void utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool string(std::string& out) {
        out.clear();
        if (peek() != '"') return false;
        ++pos_;
        while (pos_ < t_.size()) {
            const char c = t_[pos_++];
            if (c == '"') return true;
            // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = peek();
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned low = 0;
                        if (peek() != '\\') return false;
                        ++pos_;
                        if (peek() != 'u') return false;
                        ++pos_;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return false;
                    }
                    utf8(cp, out);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Only a reference, so the text must outlive the reader.
    const std::string& t_;
    size_t pos_ = 0;
};

}  // namespace

bool decode_base64(const std::string& text, std::string& bytes) {
    bytes.clear();
    const size_t whole = text.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only closes the last group, and only its last one or two places.
                if (i + 4 != whole || k < 2) return false;
                ++padding;
                v[k] = 0;
                continue;
            }
            if (padding > 0) return false;
            v[k] = base64_value(c);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, cut into three bytes less one for each padding sign.
        // "L2E=" gives 11, 54, 4, 0, so n is 0x2F6100 and the bytes are "/a".
        const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        bytes += static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2) bytes += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(n & 0xFF);
    }
    // The characters after the last whole group are ignored, but they must still be Base64.
    for (size_t i = whole; i < text.size(); ++i)
        if (base64_value(text[i]) < 0 && text[i] != '=') return false;
    return true;
}

std::string dropbox_folder_from_info(const std::string& json) {
    std::string path;
    // Each account gets its own pass from the start of the text, so "personal" wins even when
    // "business" comes first in the file. An empty path counts as none and lets the next account
    // be tried.
    for (const char* account : {"personal", "business"}) {
        json_reader reader(json);
        if (reader.account_path(account, path) && !path.empty()) return path;
    }
    return {};
}

std::string dropbox_host_file_path() {
    std::lock_guard<std::recursive_mutex> hold(lookup_lock);
    if (settings_path.empty()) {
        const std::string home = home_folder();
        // Nothing is stored here, so a later call looks for the home folder again.
        if (home.empty()) return {};
        const std::string info = home + "/.dropbox/info.json";
        // host.db is chosen without checking that it exists; dropbox_host_file_exists tells the
        // two cases apart.
        settings_path = file_exists(info) ? info : home + "/.dropbox/host.db";
    }
    return settings_path;
}

bool dropbox_host_file_exists() {
    const std::string path = dropbox_host_file_path();
    return !path.empty() && file_exists(path);
}

std::string dropbox_folder() {
    std::lock_guard<std::recursive_mutex> hold(lookup_lock);
    if (!cloud_folder.empty()) return cloud_folder;
    // Takes lookup_lock a second time on this thread, which is why the mutex is recursive.
    const std::string path = dropbox_host_file_path();
    std::string text;
    if (path.empty() || !read_capped(path, text)) return {};
    std::string folder;
    // The file's name alone decides the format, so this test must match the names
    // dropbox_host_file_path builds. The length check keeps the subtraction from wrapping.
    if (path.size() >= 10 && path.compare(path.size() - 10, 10, "/info.json") == 0) {
        folder = dropbox_folder_from_info(text);
    } else {
        // The last line, read whole whatever its length: the text after the last line break,
        // empty when the file ends with one.
        const size_t brk = text.find_last_of('\n');
        const std::string last = brk == std::string::npos ? text : text.substr(brk + 1);
        // A failed decode can leave the bytes of earlier groups in folder; clearing them keeps a
        // partial path from being returned or kept.
        if (!decode_base64(last, folder)) folder.clear();
    }
    if (!folder.empty()) cloud_folder = folder;
    return folder;
}

// Both go together: with cloud_folder left in place, dropbox_folder would return it before looking
// at the settings path.
void forget_dropbox_lookup() {
    std::lock_guard<std::recursive_mutex> hold(lookup_lock);
    settings_path.clear();
    cloud_folder.clear();
}

}  // namespace kiv
