/*
 * Wraps exempi's C calls so that a refused call becomes a C++ exception and the handles it returns
 * are freed by their owners. A wrapper first silences this thread's std::cerr, then makes its
 * toolkit call and, on a false or null result, reads the thread's error number and throws it with
 * a message from the table here. Date conversion and the prefix lookup report failure through
 * their results instead. The silencing rests on one stream buffer shared by the process and a
 * depth counter kept per thread.
 */
#include "meta/xmp_toolkit.h"

#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

namespace meta::xmp {

namespace {

// A count rather than a flag, because wrappers nest: serialize raises it to 1, new_string inside
// it to 2 and back to 1, so the toolkit call that follows is still silent.
thread_local int quiet_depth = 0;

// Standard error for every thread that is not inside a toolkit call. Unbuffered: each write goes
// straight to the C stream, which keeps the lines of different threads whole.
class quiet_cerr final : public std::streambuf {
protected:
    // Dropped characters are still reported as written. Returning eof would set badbit on
    // std::cerr, and later messages from other threads would be lost with it.
    int_type overflow(int_type c) override {
        if (quiet_depth == 0 && !traits_type::eq_int_type(c, traits_type::eof())) std::fputc(c, stderr);
        return traits_type::not_eof(c);
    }
    // Claims the full count even when the text is dropped, for the same reason: a short count
    // would put the shared stream into a failed state.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (quiet_depth == 0) std::fwrite(text, 1, static_cast<std::size_t>(count), stderr);
        return count;
    }
    int sync() override { return std::fflush(stderr); }
};

}  // namespace

quiet_toolkit::quiet_toolkit() {
    // Installed before the first toolkit call of any thread, and never taken back: the toolkit
    // may still print while the process ends.
    static const bool installed = [] {
        // The buffer is deliberately never deleted, since std::cerr keeps pointing at it until the
        // process ends. Initialising a function-local static runs this once, and threads arriving
        // meanwhile wait until it is in place.
        std::cerr.rdbuf(new quiet_cerr);
        return true;
    }();
    (void)installed;
    ++quiet_depth;
}

quiet_toolkit::~quiet_toolkit() { --quiet_depth; }

// Takes the number as exempi returns it (negative) or as a failure carries it (positive): -201 and
// 201 both give the bad XML text. The results are string literals, so callers may keep the
// pointer.
const char* error_message(int number) {
    switch (number < 0 ? number : -number) {
        case XMPErr_Unknown: return "unknown error";
        case XMPErr_TBD: return "not yet decided";
        case XMPErr_Unavailable: return "unavailable";
        case XMPErr_BadObject: return "bad object";
        case XMPErr_BadParam: return "bad parameter";
        case XMPErr_BadValue: return "bad value";
        case XMPErr_AssertFailure: return "assertion failure";
        case XMPErr_EnforceFailure: return "enforcement failure";
        case XMPErr_Unimplemented: return "not implemented";
        case XMPErr_InternalFailure: return "internal failure";
        case XMPErr_Deprecated: return "deprecated";
        case XMPErr_ExternalFailure: return "external failure";
        case XMPErr_UserAbort: return "user abort";
        case XMPErr_StdException: return "standard exception";
        case XMPErr_UnknownException: return "unknown exception";
        case XMPErr_NoMemory: return "out of memory";
        case XMPErr_BadSchema: return "bad schema";
        case XMPErr_BadXPath: return "bad XPath";
        case XMPErr_BadOptions: return "bad options";
        case XMPErr_BadIndex: return "bad index";
        case XMPErr_BadIterPosition: return "bad iterator position";
        case XMPErr_BadParse: return "bad parse";
        case XMPErr_BadSerialize: return "bad serialize";
        case XMPErr_BadFileFormat: return "bad file format";
        case XMPErr_NoFileHandler: return "no file handler";
        case XMPErr_TooLargeForJPEG: return "too large for JPEG";
        case XMPErr_BadXML: return "XML parsing failure";
        case XMPErr_BadRDF: return "bad RDF";
        case XMPErr_BadXMP: return "bad XMP";
        case XMPErr_EmptyIterator: return "empty iterator";
        case XMPErr_BadUnicode: return "bad Unicode";
        case XMPErr_BadTIFF: return "bad TIFF";
        case XMPErr_BadJPEG: return "bad JPEG";
        case XMPErr_BadPSD: return "bad PSD";
        case XMPErr_BadPSIR: return "bad PSIR";
        case XMPErr_BadIPTC: return "bad IPTC";
        case XMPErr_BadMPEG: return "bad MPEG";
        default: return "unlisted toolkit error";
    }
}

// Call this straight after the failed call on the same thread, since another toolkit call may
// replace the number it reads.
void throw_last_error() {
    const int number = xmp_get_error();
    throw failure(number < 0 ? -number : number, error_message(number));
}

packet parse(const char* data, std::size_t length) {
    quiet_toolkit quiet;
    // xmp_new keeps a bare rdf:RDF; parsing into an empty object would drop it.
    packet p(xmp_new(data, length));
    if (!p) throw_last_error();
    return p;
}

string new_string() {
    quiet_toolkit quiet;
    string s(xmp_string_new());
    if (!s) throw_last_error();
    return s;
}

packet make_empty() {
    quiet_toolkit quiet;
    packet p(xmp_new_empty());
    if (!p) throw_last_error();
    return p;
}

// The const_cast only satisfies the C signature, which takes a non-const handle.
packet copy(const _Xmp* x) {
    quiet_toolkit quiet;
    packet p(xmp_copy(const_cast<_Xmp*>(x)));
    if (!p) throw_last_error();
    return p;
}

std::string serialize(_Xmp* x, std::uint32_t options, std::uint32_t padding) {
    quiet_toolkit quiet;
    // Declared after the guard and so destroyed before it: the string is freed while the thread is
    // still quiet.
    string out = new_string();
    if (!xmp_serialize(x, out.get(), options, padding)) throw_last_error();
    // Copies by the stored length into a string of its own before the toolkit's buffer is freed.
    return std::string(xmp_string_cstr(out.get()), xmp_string_len(out.get()));
}

void check_reads_back(const std::string& serialised) {
    quiet_toolkit quiet;
    // The trial packet is freed as soon as the condition has been tested. On failure it is null
    // and nothing is freed, so the error number read next is still the parser's.
    if (packet(xmp_new(serialised.data(), serialised.size()))) return;
    const int number = xmp_get_error();
    throw failure(number < 0 ? -number : number,
                  std::string("the XMP packet would not read back: ") + error_message(number));
}

// The value passes as a C string, so text after an embedded NUL would be cut off.
void set_property(_Xmp* x, const char* ns, const char* path, const std::string& value) {
    quiet_toolkit quiet;
    if (!xmp_set_property(x, ns, path, value.c_str(), 0)) throw_last_error();
}

void delete_property(_Xmp* x, const char* ns, const char* path) {
    quiet_toolkit quiet;
    // Deleting what is not there is no failure.
    if (!xmp_has_property(x, ns, path)) return;
    if (!xmp_delete_property(x, ns, path)) throw_last_error();
}

bool has_property(_Xmp* x, const char* ns, const char* path) {
    quiet_toolkit quiet;
    return xmp_has_property(x, ns, path);
}

bool get_property(_Xmp* x, const char* ns, const char* path, std::string& value) {
    quiet_toolkit quiet;
    // Testing for presence first separates an absent property, which returns false and leaves the
    // caller's value alone, from a failed read, which throws.
    if (!xmp_has_property(x, ns, path)) return false;
    string s = new_string();
    if (!xmp_get_property(x, ns, path, s.get(), nullptr)) throw_last_error();
    value.assign(xmp_string_cstr(s.get()), xmp_string_len(s.get()));
    return true;
}

void set_localized_text(_Xmp* x, const char* ns, const char* path, const char* language,
                        const std::string& value) {
    quiet_toolkit quiet;
    if (!xmp_set_localized_text(x, ns, path, "", language, value.c_str(), 0)) throw_last_error();
}

void append_array_item(_Xmp* x, const char* ns, const char* path, std::uint32_t array_kind,
                       const std::string& value) {
    quiet_toolkit quiet;
    if (!xmp_append_array_item(x, ns, path, array_kind, value.c_str(), 0)) throw_last_error();
}

// Refusal is an ordinary answer here, so each failing step returns false instead of throwing. The
// scratch packet keeps the trial value out of the caller's metadata.
bool convert_to_date(const std::string& text, XmpDateTime& out) {
    quiet_toolkit quiet;
    // exempi has no public text-to-date call; its date getter runs the toolkit's ISO 8601
    // conversion on a property's text.
    packet scratch(xmp_new_empty());
    if (!scratch) return false;
    if (!xmp_set_property(scratch.get(), NS_XAP, "CreateDate", text.c_str(), 0)) return false;
    return xmp_get_property_date(scratch.get(), NS_XAP, "CreateDate", &out, nullptr);
}

std::string namespace_for_prefix(const std::string& prefix) {
    quiet_toolkit quiet;
    string s(xmp_string_new());
    // An unknown prefix and a failed allocation both give an empty string, so the caller can't
    // tell them apart.
    if (!s || !xmp_prefix_namespace_uri(prefix.c_str(), s.get())) return {};
    return xmp_string_cstr(s.get());
}

}  // namespace meta::xmp
