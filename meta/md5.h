// The RFC 1321 digest, through GLib.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace meta {

std::array<std::uint8_t, 16> md5(const std::uint8_t* data, std::size_t length);

}  // namespace meta
