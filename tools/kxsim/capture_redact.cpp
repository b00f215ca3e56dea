#include "tools/kxsim/capture_redact.h"

#include <algorithm>
#include <array>
#include <map>

#include "tools/kxsim/capture_messages.h"

namespace kxsim {

namespace {

using Address = std::array<std::uint8_t, 6>;

constexpr std::uint8_t kRedactedLfid[22] = {'R', 'E', 'D', 'A', 'C', 'T', 'E', 'D'};
constexpr std::uint8_t kConnectMarker = 1;

// One direction of one connection: where each of its events starts in the stream.
struct Stream {
    Stream(int linkKind, bool fromHost) : splitter(linkKind, fromHost) {}
    MessageSplitter splitter;
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // stream position, event index
    std::size_t size = 0;
};

class Redactor {
public:
    explicit Redactor(Capture& capture) : capture_(capture) {}

    void run() {
        std::map<std::pair<std::size_t, bool>, Stream> streams;
        std::vector<StreamMessage> messages;
        for (std::size_t i = 0; i < capture_.events.size(); ++i) {
            CaptureEvent& e = capture_.events[i];
            if (e.kind == EventKind::Marker && e.bytes.size() >= 10 && e.bytes[0] == kConnectMarker) {
                redactAddressAt(e.bytes.data() + 4);
                continue;
            }
            if (e.kind != EventKind::Device && e.kind != EventKind::Host) continue;
            const bool fromHost = e.kind == EventKind::Host;
            Stream& s = streams.try_emplace({e.connection, fromHost}, e.linkKind, fromHost).first->second;
            s.starts.emplace_back(s.size, i);
            s.size += e.bytes.size();
            messages.clear();
            s.splitter.feed(e.bytes.data(), e.bytes.size(), messages);
            for (const StreamMessage& m : messages) {
                for (const ByteSpan& span : m.addresses) redactAddress(s, span);
                for (const ByteSpan& span : m.lfids) redactLfid(s, span);
            }
        }
    }

private:
    std::uint8_t* byteAt(Stream& s, std::size_t position) {
        auto it = std::upper_bound(s.starts.begin(), s.starts.end(), std::make_pair(position, SIZE_MAX));
        --it;
        return &capture_.events[it->second].bytes[position - it->first];
    }

    // Wire order: shown as 0a:00:00:00:00:0N.
    const Address& replacementFor(const Address& original) {
        auto [it, fresh] = addresses_.try_emplace(original, Address{});
        if (fresh) it->second = {static_cast<std::uint8_t>(addresses_.size()), 0, 0, 0, 0, 0x0a};
        return it->second;
    }

    void redactAddressAt(std::uint8_t* bytes) {
        Address original;
        std::copy(bytes, bytes + 6, original.begin());
        const Address& fixed = replacementFor(original);
        std::copy(fixed.begin(), fixed.end(), bytes);
    }

    // An address may straddle two read blocks.
    void redactAddress(Stream& s, const ByteSpan& span) {
        Address original;
        for (std::size_t i = 0; i < 6; ++i) original[i] = *byteAt(s, span.start + i);
        const Address& fixed = replacementFor(original);
        for (std::size_t i = 0; i < 6; ++i) *byteAt(s, span.start + i) = fixed[i];
    }

    void redactLfid(Stream& s, const ByteSpan& span) {
        if (*byteAt(s, span.start) == 0) return;  // no LFID: nothing that identifies the bike
        for (std::size_t i = 0; i < span.length && i < sizeof kRedactedLfid; ++i)
            *byteAt(s, span.start + i) = kRedactedLfid[i];
    }

    Capture& capture_;
    std::map<Address, Address> addresses_;
};

}  // namespace

Capture redactCapture(const Capture& capture) {
    Capture copy = capture;
    Redactor(copy).run();
    return copy;
}

}  // namespace kxsim
