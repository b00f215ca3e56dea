#include "core/sensor_record.h"

#include "core/reader_wake.h"

namespace kx {

Shared<std::int32_t> expectedLength;
std::atomic<std::int32_t> recordLength{0};
std::uint8_t sensorRecord[kSensorRecordCapacity];

namespace {

// Single producer (the reader side), single consumer (the host): `passedCount`
// counts records passed on and is stored by the reader after the slot's
// bytes (release); `takenCount` counts records taken and is stored by the
// host once it is done with the slot (release). Both only grow, and wrap.
PassedRecord passedRecords[kPassedRecordCapacity];
std::atomic<std::uint32_t> passedCount{0};
std::atomic<std::uint32_t> takenCount{0};
// Set by a reader about to wait for room; the host's take wakes it. Both
// sides store their flag or count before they load the other's (seq_cst), so
// either the reader sees the room or the host sees the flag.
std::atomic<bool> readerWantsRoom{false};

// Asked for on either thread, by the connection, the reader and the
// receivers, none of which hold the ride state; seen on the host's. The count
// is stored before the record that follows it is completed, so the host's
// acquire of that record orders it.
std::atomic<std::uint32_t> restartsAsked{0};

}  // namespace

void resetSensorRecord() {
    expectedLength = 0;
    recordLength.store(0, std::memory_order_release);
    dropPassedRecords();
}

bool passCompleteRecord(std::uint32_t counterRestarts) {
    const std::int32_t length = recordLength.load(std::memory_order_acquire);
    if (length < expectedLength || length <= 0 || length > kSensorRecordCapacity) return true;
    const std::uint32_t passed = passedCount.load(std::memory_order_relaxed);
    if (passed - takenCount.load(std::memory_order_acquire) >= kPassedRecordCapacity) return false;
    PassedRecord& slot = passedRecords[passed % kPassedRecordCapacity];
    for (std::int32_t i = 0; i < length; ++i) slot.bytes[i] = sensorRecord[i];
    slot.length = length;
    slot.counterRestarts = counterRestarts;
    passedCount.store(passed + 1, std::memory_order_release);
    recordLength.store(0, std::memory_order_relaxed);
    return true;
}

bool passedRecordsFullBeforeWait() {
    readerWantsRoom.store(true, std::memory_order_seq_cst);
    const std::uint32_t passed = passedCount.load(std::memory_order_relaxed);
    if (passed - takenCount.load(std::memory_order_seq_cst) < kPassedRecordCapacity) {
        readerWantsRoom.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

const PassedRecord* passedRecord(std::uint32_t i) {
    const std::uint32_t taken = takenCount.load(std::memory_order_relaxed);
    if (passedCount.load(std::memory_order_acquire) - taken <= i) return nullptr;
    return &passedRecords[(taken + i) % kPassedRecordCapacity];
}

std::uint32_t passedRecordsTaken() { return takenCount.load(std::memory_order_relaxed); }

void takePassedRecord() {
    takenCount.store(takenCount.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    // Only after the host fell a whole ring behind: the one lock on its side.
    if (readerWantsRoom.load(std::memory_order_seq_cst) && readerWantsRoom.exchange(false)) wakeReader();
}

void dropPassedRecords() {
    takenCount.store(passedCount.load(std::memory_order_acquire), std::memory_order_release);
}

void restartCounterMemory() { restartsAsked.fetch_add(1, std::memory_order_release); }

std::uint32_t counterMemoryRestarts() { return restartsAsked.load(std::memory_order_acquire); }

}  // namespace kx
