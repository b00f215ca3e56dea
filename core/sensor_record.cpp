#include "core/sensor_record.h"

#include "core/reader_wake.h"

namespace kx {

void resetSensorRecord() {
    RecordHandOver& h = recordHandOver();
    h.expectedLength.store(0);
    h.recordLength.store(0, std::memory_order_release);
    dropPassedRecords();
}

bool passCompleteRecord(std::uint32_t counterRestarts) {
    RecordHandOver& h = recordHandOver();
    const std::int32_t length = h.recordLength.load(std::memory_order_acquire);
    if (length < h.expectedLength.load() || length <= 0 || length > kSensorRecordCapacity) return true;
    const std::uint32_t passed = h.passedCount.load(std::memory_order_relaxed);
    if (passed - h.takenCount.load(std::memory_order_acquire) >= kPassedRecordCapacity) return false;
    PassedRecord& slot = h.passedRecords[passed % kPassedRecordCapacity];
    for (std::int32_t i = 0; i < length; ++i) slot.bytes[i] = h.sensorRecord[i];
    slot.length = length;
    slot.counterRestarts = counterRestarts;
    h.passedCount.store(passed + 1, std::memory_order_release);
    h.recordLength.store(0, std::memory_order_relaxed);
    return true;
}

bool passedRecordsFullBeforeWait() {
    RecordHandOver& h = recordHandOver();
    h.readerWantsRoom.store(true, std::memory_order_seq_cst);
    const std::uint32_t passed = h.passedCount.load(std::memory_order_relaxed);
    if (passed - h.takenCount.load(std::memory_order_seq_cst) < kPassedRecordCapacity) {
        h.readerWantsRoom.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

const PassedRecord* passedRecord(std::uint32_t i) {
    const RecordHandOver& h = recordHandOver();
    const std::uint32_t taken = h.takenCount.load(std::memory_order_relaxed);
    if (h.passedCount.load(std::memory_order_acquire) - taken <= i) return nullptr;
    return &h.passedRecords[(taken + i) % kPassedRecordCapacity];
}

std::uint32_t passedRecordsTaken() { return recordHandOver().takenCount.load(std::memory_order_relaxed); }

void takePassedRecord() {
    RecordHandOver& h = recordHandOver();
    h.takenCount.store(h.takenCount.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    // Only after the host fell a whole ring behind: the one lock on its side.
    if (h.readerWantsRoom.load(std::memory_order_seq_cst) && h.readerWantsRoom.exchange(false)) wakeReader();
}

void dropPassedRecords() {
    RecordHandOver& h = recordHandOver();
    h.takenCount.store(h.passedCount.load(std::memory_order_acquire), std::memory_order_release);
}

void restartCounterMemory() { recordHandOver().restartsAsked.fetch_add(1, std::memory_order_release); }

std::uint32_t counterMemoryRestarts() {
    return recordHandOver().restartsAsked.load(std::memory_order_acquire);
}

}  // namespace kx
