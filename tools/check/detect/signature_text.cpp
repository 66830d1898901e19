#include "detect/signature_text.h"

#include <cstdio>

std::string signature_text(std::span<const std::uint8_t> pattern) {
    std::string text;
    for (std::uint8_t byte : pattern) {
        if (!text.empty()) text += ' ';
        if (byte == wildcard_byte) {
            text += '?';
        } else {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
        }
    }
    return text;
}
