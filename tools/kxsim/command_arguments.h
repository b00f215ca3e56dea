#pragma once
// Parsing of scenario command arguments shared by the models and the engine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim {

// A decimal number (e.g. "90", "0.5"); nullopt unless the whole text is one.
std::optional<double> parseNumber(const std::string& text);

// Such a number in [low, high] into `out`; false, and `out` left alone, otherwise.
bool parseNumberIn(const std::string& text, double low, double high, double& out);

// A whole number in [low, high]; nullopt otherwise.
std::optional<long> parseInteger(const std::string& text, long low, long high);

// Pressed buttons as a bit mask (bit i = button i) from "0,5", "0 5", "none"
// or nothing at all (none pressed); nullopt for anything but buttons 0-9.
std::optional<std::uint16_t> parseButtons(const std::vector<std::string>& args);

// Bytes from hexadecimal text, in any mix of "7e 00 ff", "7e00ff" and
// "0x7e"; nullopt for an odd digit count or a non-hex character.
std::optional<Bytes> parseHexBytes(const std::vector<std::string>& args);

// "a0 86 0c": the form the simulator prints bytes in.
std::string hexText(const std::uint8_t* data, std::size_t size);

}  // namespace kxsim
