/*
 * Hashes a byte buffer with a GLib checksum context that is created, fed, read out and freed
 * within the one call.
 */
#include "meta/md5.h"

#include <glib.h>

#include <limits>

namespace meta {

std::array<std::uint8_t, 16> md5(const std::uint8_t* data, std::size_t length) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
    // g_checksum_update takes a signed length and treats a negative one as NUL-terminated text, so
    // a chunk may not exceed the largest gssize.
    constexpr std::size_t step = static_cast<std::size_t>(std::numeric_limits<gssize>::max());
    do {
        const std::size_t n = length < step ? length : step;
        g_checksum_update(sum, data, static_cast<gssize>(n));
        data += n;
        length -= n;
    } while (length > 0);
    std::array<std::uint8_t, 16> digest{};
    gsize digest_length = digest.size();
    g_checksum_get_digest(sum, digest.data(), &digest_length);
    g_checksum_free(sum);
    return digest;
}

}  // namespace meta
