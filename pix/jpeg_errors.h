// The libjpeg error exit shared by every JPEG decoder of the pictures (the metadata reader has one
// of its own). A caller keeps a `jpeg_error_manager` and its recovery point in the one function
// that calls libjpeg, sets the point with setjmp, and keeps no object with a destructor alive
// there: the exit tells the library's message and long-jumps back to that point. The library's
// messages, errors and warnings alike, are told once for the file they are about.
#pragma once

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace pix {

struct jpeg_error_manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const char* source;  // the file (or the data) the messages are about
};

void jpeg_error_exit(j_common_ptr cinfo);

// Installs the standard manager with `jpeg_error_exit` on `err` and returns it for cinfo->err;
// `source` names what is decoded and outlives the decode.
jpeg_error_mgr* install_jpeg_error_exit(jpeg_error_manager& err, const char* source);

}  // namespace pix
