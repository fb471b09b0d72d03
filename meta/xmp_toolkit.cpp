#include "meta/xmp_toolkit.h"

#include <exempi/xmperrors.h>

namespace meta::xmp {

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

void throw_last_error() {
    const int number = xmp_get_error();
    throw failure(number < 0 ? -number : number, error_message(number));
}

packet parse(const char* data, std::size_t length) {
    // xmp_new keeps a bare rdf:RDF; parsing into an empty object would drop it.
    packet p(xmp_new(data, length));
    if (!p) throw_last_error();
    return p;
}

string new_string() {
    string s(xmp_string_new());
    if (!s) throw_last_error();
    return s;
}

}  // namespace meta::xmp
