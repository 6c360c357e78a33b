// Text copied into a fixed field of the host's: NUL-terminated within the
// field, and cut back to the start of a UTF-8 sequence, so that a long
// translation never ends in half a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace wave_module {

// capacity: the field's bytes, the NUL's included; at least 1.
inline void CopyFittingText(std::string_view text, char* field, std::size_t capacity) {
    std::size_t length = text.size();
    if (length >= capacity) {
        length = capacity - 1;
        while (length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace wave_module
