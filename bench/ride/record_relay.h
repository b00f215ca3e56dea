#pragma once
// Sits on the line between the simulator and the library: two
// pseudo-terminals, the simulator playing on the slave of one, the library
// opening the slave of the other, and a thread copying bytes both ways. On the
// way to the library it finds where each sensor record ends and notes the
// time just before it writes that record's last byte, so the host can measure
// how long the record took to come out of KXUpdateBike.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kxbench {

enum class LinkFraming { Tilde, Command, Bgapi };

// Finds the ends of the records the library will hand to the host.
class RecordFramer {
public:
    explicit RecordFramer(LinkFraming framing) : framing_(framing) {}
    // True when `b` is the last byte of a record.
    bool endsRecord(std::uint8_t b);
    // Between two messages: no message is under way.
    bool betweenMessages() const { return position_ == 0; }

private:
    LinkFraming framing_;
    int position_ = 0;
    int length_ = 0;
    std::uint8_t bytes_[8] = {};
};

class RecordRelay {
public:
    static constexpr std::uint64_t kStamps = 256;

    // With `numberRecords`, each record's crank counter is replaced by the
    // number of the record (modulo the counter's range, recordNumberRange()),
    // so the host can tell from BikeState.crankCount which record it sees.
    // On the 0xA0 link only counter messages are numbered.
    explicit RecordRelay(LinkFraming framing, bool numberRecords = false);
    ~RecordRelay();
    RecordRelay(const RecordRelay&) = delete;
    RecordRelay& operator=(const RecordRelay&) = delete;

    bool ok() const { return ok_; }
    // Where the simulator plays (its --device) and what the library opens.
    const std::string& devicePath() const { return devicePath_; }
    const std::string& hostPath() const { return hostPath_; }

    // Records written to the library so far, and the monotonic time in
    // nanoseconds just before the last byte of record `n` was written.
    std::uint64_t recordsWritten() const { return written_.load(std::memory_order_acquire); }
    std::int64_t stamp(std::uint64_t n) const { return stamps_[n % kStamps].load(std::memory_order_relaxed); }

    // The record numbers as the host's crankCount shows them: modulo this.
    std::uint64_t recordNumberRange() const { return framing_ == LinkFraming::Tilde ? 128 : 256; }

    // While off, what the simulator sends is dropped: the library's port
    // stays open and silent, as with a bike that has stopped sending.
    void setForwarding(bool on) { forwarding_.store(on, std::memory_order_relaxed); }

private:
    void run();
    void forwardToHost(const std::uint8_t* data, std::size_t size);
    void forwardNumbered(const std::uint8_t* data, std::size_t size);
    void numberRecord(std::uint64_t n);

    LinkFraming framing_;
    bool numberRecords_;
    RecordFramer framer_;
    std::string pending_;  // numbering: the bytes of the message under way
    bool ok_ = false;
    int deviceMaster_ = -1;
    int deviceSlave_ = -1;
    int hostMaster_ = -1;
    int hostSlave_ = -1;  // held so that the line survives the library closing its end
    int stopFd_ = -1;
    std::string devicePath_;
    std::string hostPath_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> forwarding_{true};
    std::unique_ptr<std::atomic<std::int64_t>[]> stamps_;
    std::thread thread_;
};

std::int64_t monotonicNanos();

}  // namespace kxbench
