// Lower-case hexadecimal without leading zeros, as the IOP log lines print values.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace kiln::iop::detail {

inline std::string hexText(uint64_t value) {
    char buffer[17];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

}  // namespace kiln::iop::detail
