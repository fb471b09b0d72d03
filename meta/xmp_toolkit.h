// A thin owning layer over the XMP toolkit's C interface (exempi). The toolkit reports failures
// through a per-thread error number, negated; these wrappers turn a failure into an
// `xmp_failure` carrying the toolkit's positive number and our own message for it.
#pragma once

#include <exempi/xmp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace meta::xmp {

struct failure : std::runtime_error {
    failure(int number, const std::string& message) : std::runtime_error(message), number(number) {}
    int number;  // the toolkit's error number, positive (201 for bad XML)
};

// The toolkit prints every failure it catches on std::cerr, bare, before it reports the same
// failure through its error number, which these wrappers throw for the caller to tell with the
// file it is about. While a `quiet_toolkit` lives, what this thread writes on std::cerr is
// dropped; every wrapper below keeps one, and so does a caller that calls the toolkit itself.
// Other threads' writes go on to standard error.
class quiet_toolkit {
public:
    quiet_toolkit();
    ~quiet_toolkit();
    quiet_toolkit(const quiet_toolkit&) = delete;
    quiet_toolkit& operator=(const quiet_toolkit&) = delete;
};

// The message for a toolkit error number (either sign).
const char* error_message(int number);

// Throws a failure for the calling thread's last toolkit error.
[[noreturn]] void throw_last_error();

struct packet_deleter {
    void operator()(_Xmp* x) const { xmp_free(x); }
};
struct iterator_deleter {
    void operator()(_XmpIterator* i) const { xmp_iterator_free(i); }
};
struct string_deleter {
    void operator()(_XmpString* s) const { xmp_string_free(s); }
};

using packet = std::unique_ptr<_Xmp, packet_deleter>;
using iterator = std::unique_ptr<_XmpIterator, iterator_deleter>;
using string = std::unique_ptr<_XmpString, string_deleter>;

// Parses a packet. The buffer may be a bare rdf:RDF or wrapped in x:xmpmeta.
packet parse(const char* data, std::size_t length);

string new_string();

// What the writer asks of a packet. Each throws a failure when the toolkit refuses.
packet make_empty();
packet copy(const _Xmp* x);
// Serialised with the given XMP_SERIAL_ options; padding 0 is the toolkit's default.
std::string serialize(_Xmp* x, std::uint32_t options, std::uint32_t padding);
// Throws a failure when a serialised packet would not parse again. The toolkit writes each
// namespace name back between double quotes as it holds it, so a name read from a damaged packet
// that quoted it the other way, a double quote inside, comes out as broken XML; written into a
// photo or a sidecar, such a packet would stop every later read and write of its metadata.
void check_reads_back(const std::string& serialised);
void set_property(_Xmp* x, const char* ns, const char* path, const std::string& value);
void delete_property(_Xmp* x, const char* ns, const char* path);
bool has_property(_Xmp* x, const char* ns, const char* path);
// False when the property is absent; throws on other failures.
bool get_property(_Xmp* x, const char* ns, const char* path, std::string& value);
// Localized text, generic language empty, the given specific language.
void set_localized_text(_Xmp* x, const char* ns, const char* path, const char* language,
                        const std::string& value);
// Appends an item to an array of this kind (XMP_PROP_ARRAY_IS_UNORDERED or _ORDERED), making
// the array when it is missing.
void append_array_item(_Xmp* x, const char* ns, const char* path, std::uint32_t array_kind,
                       const std::string& value);
// The toolkit's ISO 8601 conversion of a date text. False when it refuses the text.
bool convert_to_date(const std::string& text, XmpDateTime& out);
// The namespace URI registered for a prefix (without its ':'); empty when none is.
std::string namespace_for_prefix(const std::string& prefix);

}  // namespace meta::xmp
