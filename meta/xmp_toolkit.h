// A thin owning layer over the XMP toolkit's C interface (exempi). The toolkit reports failures
// through a per-thread error number, negated; these wrappers turn a failure into an
// `xmp_failure` carrying the toolkit's positive number and our own message for it.
#pragma once

#include <exempi/xmp.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace meta::xmp {

struct failure : std::runtime_error {
    failure(int number, const std::string& message) : std::runtime_error(message), number(number) {}
    int number;  // the toolkit's error number, positive (201 for bad XML)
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

}  // namespace meta::xmp
