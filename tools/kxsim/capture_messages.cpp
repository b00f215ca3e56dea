#include "tools/kxsim/capture_messages.h"

#include <cstdio>
#include <string_view>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

struct BgapiName {
    int kind;  // 0 command, 1 response, 2 event
    int messageClass;
    int id;
    const char* name;
    const char* parameters;  // "name:type|name:type"
};

constexpr BgapiName kBgapiNames[] = {
#define KXSIM_BGAPI(kind, cls, id, name, params) {kind, cls, id, name, params},
#include "kxsim_bgapi_rows.inc"
#undef KXSIM_BGAPI
};

const BgapiName* findBgapiName(int kind, int messageClass, int id) {
    for (const BgapiName& n : kBgapiNames)
        if (n.kind == kind && n.messageClass == messageClass && n.id == id) return &n;
    return nullptr;
}

constexpr std::uint8_t kLfidCode = 59;
constexpr std::size_t kLfidSize = 22;

std::uint32_t little(const std::uint8_t* p, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// Appends the parameters of a BGAPI payload as "name value, ..."; fills the
// address and LFID spans (relative to the payload).
void describeBgapiParameters(const BgapiName& message, const std::uint8_t* p, std::size_t size,
                             std::string& text, std::vector<ByteSpan>& addresses,
                             std::vector<ByteSpan>& lfids) {
    std::string_view list = message.parameters;
    std::size_t at = 0;
    bool first = true;
    while (!list.empty()) {
        const std::size_t bar = list.find('|');
        const std::string_view item = list.substr(0, bar);
        list = bar == std::string_view::npos ? std::string_view{} : list.substr(bar + 1);
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        const std::string_view type = colon == std::string_view::npos ? "" : item.substr(colon + 1);
        std::string value;
        if (type == "uint8" || type == "int8" || type == "uint16" || type == "int16" || type == "uint32" ||
            type == "int32") {
            const std::size_t width = type.find("32") != std::string_view::npos   ? 4
                                      : type.find("16") != std::string_view::npos ? 2
                                                                                  : 1;
            if (at + width > size) break;
            const std::uint32_t u = little(p + at, width);
            if (type[0] == 'i') {
                const std::int64_t s = width == 1   ? static_cast<std::int8_t>(u)
                                       : width == 2 ? static_cast<std::int16_t>(u)
                                                    : static_cast<std::int32_t>(u);
                value = std::to_string(s);
            } else {
                value = std::to_string(u);
            }
            at += width;
        } else if (type == "bd_addr") {
            if (at + 6 > size) break;
            addresses.push_back({at, 6});
            for (int i = 5; i >= 0; --i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x%s", p[at + i], i > 0 ? ":" : "");
                value += b;
            }
            at += 6;
        } else if (type == "uint8array") {
            if (at + 1 > size) break;
            const std::size_t n = std::min<std::size_t>(p[at], size - at - 1);
            // Appended piece by piece: GCC 12 at -O3 misjudges '"[" + text' as overlapping copies.
            value = "[";
            value += hexText(p + at + 1, n);
            value += ']';
            // The wireless bike's answer to the LFID request: count, status, code 59, the record.
            if (std::string_view(message.name) == "attclient_attribute_value" && n >= 3 + kLfidSize &&
                p[at + 3] == kLfidCode)
                lfids.push_back({at + 4, kLfidSize});
            at += 1 + n;
        } else {
            break;
        }
        text += first ? " " : ", ";
        text.append(name);
        text += " ";
        text += value;
        first = false;
    }
    if (at < size) text += " (+" + std::to_string(size - at) + " bytes)";
}

std::size_t commandMessageLength(std::uint8_t type) {
    switch (type) {
        case 0x80:
        case 0x82:
            return 4;
        case 0x81:
        case 0x8A:
            return 3;
        case 0x83:
        case 0x85:
            return 2;
        case 0x89:
            return 24;
        case 0x84:
        case 0x86:
        case 0x87:
        case 0x88:
            return 5;  // taken as a type, then three more bytes go with it
        default:
            return 2;  // an unknown type ends the message
    }
}

std::size_t hostCommandLength(std::uint8_t type) { return type == 0x86 ? 3 : 2; }

}  // namespace

std::string linkName(int linkKind) {
    switch (linkKind) {
        case kTildeLink:
            return "tilde bike";
        case kBleLink:
            return "BLE dongle";
        case kCommandLink:
            return "0xA0 bike";
        default:
            return "link " + std::to_string(linkKind);
    }
}

MessageSplitter::MessageSplitter(int linkKind, bool fromHost) : linkKind_(linkKind), fromHost_(fromHost) {}

std::size_t MessageSplitter::messageLength() const {
    const Bytes& p = pending_;
    if (p.empty()) return 0;
    switch (linkKind_) {
        case kTildeLink: {
            if (p[0] != 0x7E) {
                std::size_t n = 1;
                while (n < p.size() && p[n] != 0x7E) ++n;
                return n < p.size() ? n : 0;  // bytes before the next start byte, once it is seen
            }
            return p.size() >= 22 ? 22 : 0;
        }
        case kCommandLink: {
            if (p[0] != 0xA0) {
                std::size_t n = 1;
                while (n < p.size() && p[n] != 0xA0) ++n;
                return n < p.size() ? n : 0;
            }
            if (p.size() < 2) return 0;
            const std::size_t n = fromHost_ ? hostCommandLength(p[1]) : commandMessageLength(p[1]);
            return p.size() >= n ? n : 0;
        }
        case kBleLink: {
            if (p.size() < 4) return 0;
            const std::size_t n = 4 + (static_cast<std::size_t>(p[0] & 0x07) << 8 | p[1]);
            return p.size() >= n ? n : 0;
        }
        default:
            return p.size();
    }
}

StreamMessage MessageSplitter::describe(std::size_t length) const {
    StreamMessage m;
    m.span = {pendingStart_, length};
    const std::uint8_t* p = pending_.data();
    char text[160];
    switch (linkKind_) {
        case kTildeLink: {
            if (p[0] != 0x7E) {
                m.text = std::to_string(length) + " bytes outside frames";
                break;
            }
            unsigned sum = 0;
            for (int i = 3; i <= 20; ++i) sum += p[i];
            const bool ok = p[21] == static_cast<std::uint8_t>(255 - (sum & 0xFF));
            const unsigned counter = ((p[20] >> 1) & 0x60) | (p[20] & 0x1F);
            std::snprintf(text, sizeof text, "tilde frame: counter %u, button0 %d, button5 %d%s", counter,
                          (p[19] & 0x10) ? 0 : 1, (p[19] & 0x08) ? 0 : 1, ok ? "" : ", bad checksum");
            m.text = text;
            break;
        }
        case kCommandLink: {
            if (p[0] != 0xA0) {
                m.text = std::to_string(length) + " bytes outside messages";
                break;
            }
            const std::uint8_t type = p[1];
            if (fromHost_) {
                if (type == 0x85)
                    m.text = "0xA0 85 handshake answer";
                else if (type == 0x86)
                    m.text = "0xA0 86 resistance " + std::to_string(p[2]);
                else if (type == 0x87)
                    m.text = "0xA0 87 headset worn";
                else if (type == 0x88)
                    m.text = "0xA0 88 headset not worn";
                else
                    m.text = "0xA0 message of unknown type";
                break;
            }
            switch (type) {
                case 0x80:
                    std::snprintf(text, sizeof text, "0xA0 80 buttons %02x %02x", p[2], p[3]);
                    break;
                case 0x81:
                    std::snprintf(text, sizeof text, "0xA0 81 counter %u", p[2]);
                    break;
                case 0x82:
                    std::snprintf(text, sizeof text, "0xA0 82 analog input %u", p[2]);
                    break;
                case 0x83:
                    std::snprintf(text, sizeof text, "0xA0 83 heart beat");
                    break;
                case 0x85:
                    std::snprintf(text, sizeof text, "0xA0 85 handshake");
                    break;
                case 0x89:
                    std::snprintf(text, sizeof text, "0xA0 89 LFID");
                    m.lfids.push_back({pendingStart_ + 2, kLfidSize});
                    break;
                case 0x8A:
                    std::snprintf(text, sizeof text, "0xA0 8a cadence %u", p[2]);
                    break;
                default:
                    std::snprintf(text, sizeof text, "0xA0 %02x (not read)", type);
                    break;
            }
            m.text = text;
            break;
        }
        case kBleLink: {
            const bool event = (p[0] & 0x80) != 0;
            const int kind = event ? 2 : fromHost_ ? 0 : 1;
            const BgapiName* name = findBgapiName(kind, p[2], p[3]);
            static const char* const kKinds[] = {"command", "response", "event"};
            if (name == nullptr) {
                std::snprintf(text, sizeof text, "BGAPI %s class %u id %u (unknown)", kKinds[kind], p[2],
                              p[3]);
                m.text = text;
                break;
            }
            m.text = std::string(kKinds[kind]) + " " + name->name;
            std::vector<ByteSpan> addresses;
            std::vector<ByteSpan> lfids;
            describeBgapiParameters(*name, p + 4, length - 4, m.text, addresses, lfids);
            for (const ByteSpan& s : addresses)
                m.addresses.push_back({pendingStart_ + 4 + s.start, s.length});
            for (const ByteSpan& s : lfids) m.lfids.push_back({pendingStart_ + 4 + s.start, s.length});
            break;
        }
        default:
            m.text = std::to_string(length) + " bytes";
            break;
    }
    return m;
}

void MessageSplitter::feed(const std::uint8_t* data, std::size_t size, std::vector<StreamMessage>& out) {
    pending_.insert(pending_.end(), data, data + size);
    std::size_t length;
    while ((length = messageLength()) > 0) {
        out.push_back(describe(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        pendingStart_ += length;
    }
}

}  // namespace kxsim
