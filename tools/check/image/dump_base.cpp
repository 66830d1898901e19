#include "image/dump_base.h"

bool parse_base(const std::string& text, std::uint64_t& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 20) return false;
    std::uint64_t result = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        const std::uint64_t radix = hex ? 16 : 10;
        if (result > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / radix) return false;
        result = result * radix + static_cast<std::uint64_t>(digit);
    }
    value = result;
    return true;
}

std::string read_dump_base(const std::string& text, std::uint64_t dump_size, std::uint64_t& base) {
    if (!parse_base(text, base)) return "the base \"" + text + "\" is not a number (decimal, or hexadecimal with 0x)";
    if (base % base_granularity != 0) {
        return "the base " + text + " is no module base (those are multiples of 0x10000; write hexadecimal with 0x)";
    }
    if (base > user_space_end || user_space_end - base < dump_size) {
        return "the dump would end past the user address space (at " + text + " plus " + std::to_string(dump_size) +
               " bytes)";
    }
    return {};
}
