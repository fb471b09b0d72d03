// The libjpeg error exit shared by every JPEG decoder of the program (the metadata reader installs
// it too). A caller keeps a `jpeg_error_manager` and its recovery point in the one function that
// calls libjpeg, sets the point with setjmp, and keeps no object with a destructor alive there:
// the exit prints the library's message and long-jumps back to that point.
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
};

void jpeg_error_exit(j_common_ptr cinfo);

// Installs the standard manager with `jpeg_error_exit` on `err` and returns it for cinfo->err.
jpeg_error_mgr* install_jpeg_error_exit(jpeg_error_manager& err);

}  // namespace pix
