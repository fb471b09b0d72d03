#include "meta/reader.h"

#include "framework/file_system.h"
#include "framework/told_once.h"
#include "framework/path.h"
#include "meta/scanner.h"
#include "meta/xmp_toolkit.h"

#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <mutex>
#include <new>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

namespace meta {

namespace {

std::mutex init_lock;
int init_count = 0;

std::mutex raw_lock;
std::string raw_extensions = default_reader_raw_extensions;

bool is_raw(const std::string& path) {
    return kiv::path_matches_extensions(path, reader_raw_extensions());
}

bool read_whole_file(const std::string& path, std::vector<char>& out) {
    std::string why;
    const int fd = kiv::open_regular_file(path, false, &why);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!f) {
        if (fd >= 0) {
            why = std::strerror(errno);
            ::close(fd);
        }
        kiv::tell_once(stdout, "## Can't open \"" + path + "\": " + why + "\n\n");
        return false;
    }
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, closer> file(f);
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    if (size < 0) {
        std::printf("## Reading error for \"%s\"\n\n", path.c_str());
        return false;
    }
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        std::printf("## buffer allocation error for \"%s\"\n\n", path.c_str());
        return false;
    }
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) {
        std::printf("## Reading error for \"%s\"\n\n", path.c_str());
        return false;
    }
    return true;
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it tells the
// library's message and jumps back into read_app1_markers, the one function that called
// libjpeg. No object with a destructor is alive between the setjmp and the jump.
struct jpeg_error_context {
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
    const char* path;
};

// The library's messages, errors and warnings alike, are told once for the file, as the picture
// readers tell theirs: both read every JPEG of a folder again at each change of it.
void tell_jpeg_message(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    kiv::tell_about_file(reinterpret_cast<jpeg_error_context*>(info->err)->path, message);
}

void jpeg_error_exit(j_common_ptr info) {
    (*info->err->output_message)(info);
    std::longjmp(reinterpret_cast<jpeg_error_context*>(info->err)->recovery, 1);
}

// Finds the XMP packet among the APP1 markers; copies it into `out` (which the caller owns).
bool read_app1_markers(std::FILE* file, const char* path, std::vector<char>* out) {
    jpeg_decompress_struct info;
    jpeg_error_context error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.output_message = tell_jpeg_message;
    error.path = path;
    if (setjmp(error.recovery)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    const char* packet = nullptr;
    std::size_t length = 0;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        const char* p = nullptr;
        std::size_t n = 0;
        if (find_jpeg_xmp_packet(m->data, m->data_length, p, n)) {
            packet = p;
            length = n;
        }
    }
    if (packet) out->assign(packet, packet + length);
    jpeg_destroy_decompress(&info);
    return true;
}

int tiff_error(TIFF*, void* path, const char* module, const char* format, va_list args) {
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    const char* file = static_cast<const char*>(path);
    // Some of libtiff's messages name the file as their module: it is named once.
    if (module && std::strcmp(module, file) != 0) kiv::tell_about_file_formatted(file, "%s: %s", module, message);
    else kiv::tell_about_file(file, message);
    return 1;
}

// Unknown private tags of camera files draw warnings; they say nothing about the packet.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The XMP packet of a TIFF's first directory (tag 700) through libtiff.
void read_tiff_xmp(const std::string& path, tag_list& list) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, const_cast<char*>(path.c_str()));
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, nullptr);
    // libtiff would open the name itself and wait on a pipe; TIFFClose closes the descriptor.
    const int fd = kiv::open_regular_file(path);
    TIFF* tif = fd < 0 ? nullptr : TIFFFdOpenExt(fd, path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif && fd >= 0) ::close(fd);
    if (!tif) return;
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data)
        parse_xmp_packet(static_cast<const char*>(data), count, list, path);
    TIFFClose(tif);
}

}  // namespace

bool init() {
    std::lock_guard<std::mutex> hold(init_lock);
    if (init_count > 0) {
        ++init_count;
        return true;
    }
    xmp::quiet_toolkit quiet;
    if (!xmp_init()) return false;
    ++init_count;
    return true;
}

void terminate() {
    std::lock_guard<std::mutex> hold(init_lock);
    if (init_count == 0) return;
    if (--init_count == 0) {
        xmp::quiet_toolkit quiet;
        xmp_terminate();
    }
}

std::string reader_raw_extensions() {
    std::lock_guard<std::mutex> hold(raw_lock);
    return raw_extensions;
}

void set_reader_raw_extensions(const std::string& list) {
    std::lock_guard<std::mutex> hold(raw_lock);
    raw_extensions = list;
}

std::string sidecar_path(const std::string& path) {
    // Cameras and other programs write the companion in either letter case, and on Linux the
    // case matters: an existing one is the photo's sidecar, else the lower-case name is.
    for (const std::string& found : kiv::companion_paths(path, {".xmp"})) return found;
    return kiv::replace_extension(".xmp", path);
}

void read_tags(const std::string& path, tag_list& list) {
    // Room for a camera file's usual tags: growing the list moves every tag it holds.
    list.reserve(list.size() + 128);
    const bool raw = is_raw(path);
    scan_options o;
    o.sidecar = raw;
    o.exif = 1;
    o.xmp = !raw;
    o.gps = 1;
    o.iptc = 1;
    scan_file(o, path, list);
}

void read_xmp_tags(const std::string& path, tag_list& list) {
    const bool raw = is_raw(path);
    scan_options o;
    o.sidecar = raw;
    o.xmp = !raw;
    read_tags_by_format(o, path, list);
}

void read_exif_tags(const std::string& path, tag_list& list) {
    scan_options o;
    o.exif = 1;
    o.gps = 1;
    scan_file(o, path, list);
}

void read_location_tags(const std::string& path, tag_list& list) {
    const bool raw = is_raw(path);
    scan_options o;
    o.sidecar = raw;
    o.exif = !raw;
    o.gps = !raw;
    scan_file(o, path, list);
}

void read_tags_by_format(scan_options& options, const std::string& path, tag_list& list) {
    if (options.sidecar) {
        read_xmp_sidecar(path, list);
        return;
    }
    if (!options.xmp) return;
    if (kiv::path_matches_extensions(path, ".TIF;.DGN;.TIFF")) {
        read_tiff_xmp(path, list);
    } else if (kiv::path_matches_extensions(path, ".JPEG;.JPG")) {
        std::vector<char> packet;
        if (read_jpeg_xmp(path, packet) && !packet.empty())
            parse_xmp_packet(packet.data(), packet.size(), list, path);
    } else {
        scan_file(options, path, list);
    }
}

bool read_xmp_sidecar(const std::string& path, tag_list& list) {
    const std::string sidecar = sidecar_path(path);
    if (!kiv::file_exists(sidecar)) return false;
    std::vector<char> content;
    if (!read_whole_file(sidecar, content)) return false;
    parse_xmp_packet(content.data(), content.size(), list, sidecar);
    return true;
}

bool read_jpeg_xmp(const std::string& path, std::vector<char>& packet) {
    packet.clear();
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once();
        return false;
    }
    const bool ok = read_app1_markers(f, path.c_str(), &packet);
    std::fclose(f);
    return ok;
}

bool find_jpeg_xmp_packet(const std::uint8_t* data, std::size_t length, const char*& packet,
                          std::size_t& packet_length) {
    static constexpr std::size_t sig_length = sizeof xmp_jpeg_signature;  // with its NUL
    // XMP part 3, section 1.1.3: the namespace URI and a NUL, then the packet. Markers of 49
    // bytes or fewer are not taken.
    if (length <= 49 || std::memcmp(data, xmp_jpeg_signature, sig_length) != 0) return false;
    packet = reinterpret_cast<const char*>(data + sig_length);
    packet_length = length - sig_length;
    return true;
}

bool parse_xmp_packet(const char* data, std::size_t length, tag_list& list, const std::string& source) {
    xmp::quiet_toolkit quiet;
    try {
        xmp::packet packet = xmp::parse(data, length);
        xmp::iterator it(xmp_iterator_new(packet.get(), nullptr, nullptr, XMP_ITER_PROPERTIES));
        if (!it) xmp::throw_last_error();
        xmp::string path = xmp::new_string();
        xmp::string value = xmp::new_string();
        // A packet adds all its tags or none: every failure comes before the first is added.
        while (xmp_iterator_next(it.get(), nullptr, path.get(), value.get(), nullptr)) {
            const char* name = xmp_string_cstr(path.get());
            if (!name || !*name) continue;  // a schema node
            const char* text = xmp_string_cstr(value.get());
            list.emplace_back("xmp", name, text ? text : "", "string", "");
        }
        return true;
    } catch (const xmp::failure& f) {
        kiv::tell_about_file_formatted(source.empty() ? "XMP packet" : source, "XMP #%d: %s", f.number, f.what());
        return false;
    }
}

}  // namespace meta
