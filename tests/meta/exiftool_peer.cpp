/*
 * Runs exiftool through a shell pipe and turns what it prints into one map of values or one list
 * of warnings per file. Values are asked for as JSON, which a small recursive reader walks with
 * one cursor; exiftool_read moves that same cursor for the outer array and its objects. Warnings
 * are asked for as plain text and cut at header lines. Standard error is dropped and the exit
 * status isn't looked at, so exiftool_read compares the number of objects with the number of files
 * instead.
 */
#include "exiftool_peer.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace meta_test {

namespace {

std::string run(const std::string& arguments, const std::vector<std::string>& files) {
    std::string command = "/usr/bin/exiftool " + arguments;
    for (const std::string& f : files) command += " '" + f + "'";
    command += " 2>/dev/null";
    std::FILE* p = ::popen(command.c_str(), "r");
    // This catches a pipe or process that can't be made. If the shell starts but finds no
    // exiftool, the output is just empty, and exiftool_read then throws at its first expect.
    if (!p) throw std::runtime_error("can't start exiftool");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Just enough JSON for exiftool's flat output.
struct json_reader {
    // A reference, so the text must outlive the reader; exiftool_read keeps it in a local for
    // that.
    const std::string& s;
    std::size_t i = 0;
    void blank() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    void expect(char c) {
        blank();
        if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++i;
    }
    // Appends one code point as one to four bytes. The degree sign 0xB0 takes the second branch:
    // 0xC0 | 2 gives C2, 0x80 | 0x30 gives B0.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        }
    }
    std::string string_value() {
        expect('"');
        std::string out;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\') {
                ++i;
                const char e = s[i++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'u': {
                        unsigned cp = std::stoul(s.substr(i, 4), nullptr, 16);
                        i += 4;
                        // Code points above 0xFFFF come as two escapes, a high and a low
                        // surrogate. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600;
                        // encoding each half alone would give invalid UTF-8.
                        if (cp >= 0xD800 && cp < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
                            const unsigned lo = std::stoul(s.substr(i + 2, 4), nullptr, 16);
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            i += 6;
                        }
                        put_utf8(out, cp);
                        break;
                    }
                    // Quote, backslash and slash stand for themselves after a backslash.
                    default: out += e;
                }
            } else {
                out += s[i++];
            }
        }
        ++i;
        return out;
    }
    // The first character picks the kind. Lists recurse, so ["a", 2] becomes [a|2]; numbers, true,
    // false and null fall through to the end and keep their printed spelling.
    std::string value() {
        blank();
        if (s[i] == '"') return string_value();
        if (s[i] == '[') {
            ++i;
            std::string out = "[";
            blank();
            bool first = true;
            while (s[i] != ']') {
                if (!first) expect(',');
                out += (first ? "" : "|") + value();
                first = false;
                blank();
            }
            ++i;
            return out + "]";
        }
        if (s[i] == '{') {  // a structure: kept as its raw text
            const std::size_t start = i;
            int depth = 0;
            do {
                if (s[i] == '{') ++depth;
                if (s[i] == '}') --depth;
                ++i;
            } while (depth > 0 && i < s.size());
            return s.substr(start, i - start);
        }
        const std::size_t start = i;
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != '\n') ++i;
        return s.substr(start, i - start);
    }
};

}  // namespace

bool exiftool_available() { return ::access("/usr/bin/exiftool", X_OK) == 0; }

std::vector<exif_values> exiftool_read(const std::vector<std::string>& files) {
    const std::string text = run("-j -G1 -n", files);
    json_reader r{text};
    std::vector<exif_values> out;
    r.expect('[');
    r.blank();
    while (r.i < text.size() && text[r.i] != ']') {
        if (!out.empty()) r.expect(',');
        r.expect('{');
        exif_values v;
        r.blank();
        bool first = true;
        while (text[r.i] != '}') {
            if (!first) r.expect(',');
            first = false;
            const std::string key = r.string_value();
            r.expect(':');
            v[key] = r.value();
            r.blank();
        }
        ++r.i;
        r.blank();
        out.push_back(std::move(v));
    }
    if (out.size() != files.size()) throw std::runtime_error("exiftool read fewer files than asked");
    return out;
}

std::vector<std::vector<std::string>> exiftool_warnings(const std::vector<std::string>& files) {
    // One line per warning; files are told apart by exiftool's "========" headers, which it
    // prints only when given more than one file.
    std::vector<std::string> args = files;
    // Naming a single file twice makes exiftool print the headers; the resize at the end drops the
    // second group.
    if (args.size() == 1) args.push_back(files[0]);
    const std::string text = run("-a -G1 -s -validate -warning", args);
    std::vector<std::vector<std::string>> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("========", 0) == 0) {
            out.emplace_back();
        } else if (!out.empty() && line.rfind("[", 0) == 0 &&
                   line.compare(line.find_first_not_of(' ', line.find(']') + 1), 8, "Warning ") == 0) {
            // The tag name is padded before its colon, so a line like "[ExifTool] Warning   : Bad
            // offset" yields "Bad offset". Later colons stay in the text.
            const auto colon = line.find(": ");
            out.back().push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
    }
    out.resize(files.size());
    return out;
}

}  // namespace meta_test
