#include "tools/kxsim/command_arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kxsim {

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool parseNumberIn(const std::string& text, double low, double high, double& out) {
    const std::optional<double> value = parseNumber(text);
    if (!value || *value < low || *value > high) return false;
    out = *value;
    return true;
}

std::optional<long> parseInteger(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parseButtons(const std::vector<std::string>& args) {
    std::uint16_t mask = 0;
    for (const std::string& arg : args) {
        if (arg == "none") continue;
        std::size_t start = 0;
        while (start <= arg.size()) {
            const std::size_t comma = arg.find(',', start);
            const std::string item =
                arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) {
                const auto button = parseInteger(item, 0, 9);
                if (!button) return std::nullopt;
                mask = static_cast<std::uint16_t>(mask | (1u << *button));
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return mask;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> parseHexBytes(const std::vector<std::string>& args) {
    Bytes bytes;
    for (std::string arg : args) {
        if (arg.size() >= 2 && arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) arg.erase(0, 2);
        if (arg.size() % 2 != 0) return std::nullopt;
        for (std::size_t i = 0; i < arg.size(); i += 2) {
            const int high = hexDigit(arg[i]);
            const int low = hexDigit(arg[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    return bytes;
}

std::string hexText(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace kxsim
