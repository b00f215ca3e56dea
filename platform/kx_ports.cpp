#include "platform/kx_ports.h"

#include <cstring>

namespace kx {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidData = 13;

// Copies a text with its NUL, RegQueryValueExA-style.
std::uint32_t copyValue(const std::string& text, std::uint8_t* data, std::uint32_t* size) {
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    std::memcpy(data, text.c_str(), needed);
    *size = needed;
    return 0;
}

class VirtualDeviceSet final : public SerialDeviceSet {
public:
    VirtualDeviceSet(std::vector<VirtualPort> entries, std::vector<std::string> refused)
        : entries_(std::move(entries)), refused_(std::move(refused)) {}

    bool selectDevice(std::uint32_t index) override {
        if (index >= entries_.size()) return false;
        selected_ = &entries_[index];
        return true;
    }
    bool openHardwareKey() override { return selected_ != nullptr; }
    std::uint32_t queryPortName(std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
        if (selected_->portName.empty()) return kErrorFileNotFound;
        *type = kRegSz;
        return copyValue(selected_->portName, data, size);
    }
    void closeHardwareKey() override {}
    std::uint32_t readDescription(std::uint32_t* type, std::uint8_t* buffer, std::uint32_t bufferSize,
                                  std::uint32_t* required) override {
        if (selected_->description.empty()) return kErrorInvalidData;
        *type = kRegSz;
        const auto needed = static_cast<std::uint32_t>(selected_->description.size() + 1);
        *required = needed;
        if (buffer == nullptr || bufferSize < needed) return kErrorInsufficientBuffer;
        std::memcpy(buffer, selected_->description.c_str(), needed);
        return 0;
    }
    std::vector<std::string> refusedPaths() override { return refused_; }

private:
    std::vector<VirtualPort> entries_;
    std::vector<std::string> refused_;
    const VirtualPort* selected_ = nullptr;
};

// A value pasted from a console line carries its line end (kxsim.exe prints
// CRLF), and hand-written lists carry spaces after their separators.
std::string_view trimmed(std::string_view part) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const std::size_t first = part.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return part.substr(first, part.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::vector<VirtualPort> parseVirtualPorts(std::string_view text) {
    std::vector<VirtualPort> entries;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view entry = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (entry.empty()) continue;
        VirtualPort port;
        const std::size_t first = entry.find(',');
        port.portName = std::string(trimmed(entry.substr(0, first)));
        if (first != std::string_view::npos) {
            const std::string_view rest = entry.substr(first + 1);
            const std::size_t second = rest.find(',');
            port.path = std::string(trimmed(rest.substr(0, second)));
            if (second != std::string_view::npos)
                port.description = std::string(trimmed(rest.substr(second + 1)));
        }
        entries.push_back(std::move(port));
    }
    return entries;
}

std::optional<std::uint32_t> comPortNumber(std::string_view name) {
    if (name.size() <= 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i]) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
        if (value > 0x7fffffff) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::unique_ptr<SerialDeviceSet> virtualDeviceSet(std::vector<VirtualPort> entries,
                                                  std::vector<std::string> refused) {
    return std::make_unique<VirtualDeviceSet>(std::move(entries), std::move(refused));
}

}  // namespace kx
