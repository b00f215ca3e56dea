#include "tools/kxsim/gatt_server.h"

#include <algorithm>
#include <utility>

#include "tools/kxsim/ble_bgapi.h"

namespace kxsim::ble {
namespace {

// What one ATT response holds within the 23-byte MTU: its opcode and length
// byte, then entries of one size only.
constexpr std::size_t kAttResponseRoom = 21;
constexpr std::size_t kFindInformationRoom = 22;

bool sameUuid(const GattUuid& a, const Bytes& b) { return a == b; }

Bytes completed(std::uint8_t connection, std::uint16_t result, std::uint16_t handle) {
    return BgapiPayload().u8(connection).u16(result).u16(handle).bytes();
}

}  // namespace

GattUuid shortGattUuid(std::uint16_t uuid) {
    return {static_cast<std::uint8_t>(uuid), static_cast<std::uint8_t>(uuid >> 8)};
}

void GattTable::addService(std::uint16_t handle, std::uint16_t end, const GattUuid& uuid) {
    attributes_.push_back({handle, shortGattUuid(kPrimaryServiceUuid), uuid, 0, end, 0});
}

std::uint16_t GattTable::addCharacteristic(std::uint16_t declaration, const GattUuid& uuid,
                                           std::uint8_t properties, Bytes value) {
    const auto valueHandle = static_cast<std::uint16_t>(declaration + 1);
    Bytes declared = BgapiPayload().u8(properties).u16(valueHandle).bytes();
    declared.insert(declared.end(), uuid.begin(), uuid.end());
    attributes_.push_back({declaration, shortGattUuid(kCharacteristicUuid), std::move(declared), 0, 0, 0});
    attributes_.push_back({valueHandle, uuid, std::move(value), properties, 0, 0});
    lastValue_ = valueHandle;
    return valueHandle;
}

void GattTable::addConfiguration(std::uint16_t handle) {
    attributes_.push_back({handle, shortGattUuid(kClientConfigurationUuid), Bytes{0, 0}, 0, 0, lastValue_});
}

void GattTable::addDescriptor(std::uint16_t handle, std::uint16_t uuid, Bytes value) {
    attributes_.push_back({handle, shortGattUuid(uuid), std::move(value), 0, 0, 0});
}

void GattTable::resetConfigurations() {
    for (Attribute& attribute : attributes_) {
        if (attribute.configuredValue != 0) attribute.value = {0, 0};
    }
}

std::uint16_t GattTable::configuration(std::uint16_t valueHandle) const {
    for (const Attribute& attribute : attributes_) {
        if (attribute.configuredValue == valueHandle) {
            return static_cast<std::uint16_t>(attribute.value[0] | attribute.value[1] << 8);
        }
    }
    return 0;
}

void GattTable::setValue(std::uint16_t handle, Bytes value) {
    if (Attribute* attribute = find(handle)) attribute->value = std::move(value);
}

const GattTable::Attribute* GattTable::find(std::uint16_t handle) const {
    for (const Attribute& attribute : attributes_) {
        if (attribute.handle == handle) return &attribute;
    }
    return nullptr;
}

GattTable::Attribute* GattTable::find(std::uint16_t handle) {
    return const_cast<Attribute*>(std::as_const(*this).find(handle));
}

void GattTable::readByGroupType(std::uint8_t connection, std::uint16_t start, std::uint16_t end,
                                const Bytes& groupType, std::vector<AttEvent>& events) const {
    if (start == 0 || start > end) {
        events.push_back({0, kEventProcedureCompleted, completed(connection, kAttInvalidHandle, start)});
        return;
    }
    if (!sameUuid(shortGattUuid(kPrimaryServiceUuid), groupType) &&
        !sameUuid(shortGattUuid(kSecondaryServiceUuid), groupType)) {
        events.push_back(
            {0, kEventProcedureCompleted, completed(connection, kAttUnsupportedGroupType, start)});
        return;
    }
    // The client asks again from after each response's last group until the
    // server answers "not found"; that last exchange carries no group.
    int exchange = 0;
    std::size_t room = 0;
    std::size_t entrySize = 0;
    bool found = false;
    for (const Attribute& attribute : attributes_) {
        if (attribute.handle < start || attribute.handle > end || !sameUuid(attribute.type, groupType))
            continue;
        const std::size_t size = 4 + attribute.value.size();
        if (found && (size != entrySize || size > room)) {
            ++exchange;
            room = kAttResponseRoom;
        }
        if (!found) room = kAttResponseRoom;
        found = true;
        entrySize = size;
        room -= size;
        events.push_back({exchange, kEventGroupFound,
                          BgapiPayload()
                              .u8(connection)
                              .u16(attribute.handle)
                              .u16(attribute.serviceEnd)
                              .array(attribute.value)
                              .bytes()});
    }
    events.push_back({found ? exchange + 1 : 0, kEventProcedureCompleted,
                      completed(connection, found ? 0 : kAttAttributeNotFound, start)});
}

void GattTable::findInformation(std::uint8_t connection, std::uint16_t start, std::uint16_t end,
                                std::vector<AttEvent>& events) const {
    if (start == 0 || start > end) {
        events.push_back({0, kEventProcedureCompleted, completed(connection, kAttInvalidHandle, start)});
        return;
    }
    int exchange = 0;
    std::size_t room = 0;
    std::size_t entrySize = 0;
    bool found = false;
    std::uint16_t last = start;
    for (const Attribute& attribute : attributes_) {
        if (attribute.handle < start || attribute.handle > end) continue;
        const std::size_t size = 2 + attribute.type.size();
        if (found && (size != entrySize || size > room)) {
            ++exchange;
            room = kFindInformationRoom;
        }
        if (!found) room = kFindInformationRoom;
        found = true;
        entrySize = size;
        room -= size;
        last = attribute.handle;
        events.push_back({exchange, kEventInformationFound,
                          BgapiPayload().u8(connection).u16(attribute.handle).array(attribute.type).bytes()});
    }
    // A response that reached the range's end needs no further request.
    const bool another = found && last != end;
    events.push_back({found ? exchange + (another ? 1 : 0) : 0, kEventProcedureCompleted,
                      completed(connection, found ? 0 : kAttAttributeNotFound, start)});
}

void GattTable::readByHandle(std::uint8_t connection, std::uint16_t handle,
                             std::vector<AttEvent>& events) const {
    const Attribute* attribute = find(handle);
    if (attribute == nullptr) {
        events.push_back({0, kEventProcedureCompleted, completed(connection, kAttInvalidHandle, handle)});
        return;
    }
    if (attribute->properties != 0 && (attribute->properties & kPropertyRead) == 0) {
        events.push_back({0, kEventProcedureCompleted, completed(connection, kAttReadNotPermitted, handle)});
        return;
    }
    // A read longer than the MTU gives its first 22 bytes.
    const std::size_t size = std::min<std::size_t>(attribute->value.size(), 22);
    events.push_back(
        {0, kEventAttributeValue,
         BgapiPayload().u8(connection).u16(handle).u8(0).array(attribute->value.data(), size).bytes()});
}

std::optional<std::uint16_t> GattTable::write(std::uint16_t handle, const std::uint8_t* data,
                                              std::size_t size) {
    Attribute* attribute = find(handle);
    if (attribute == nullptr) return kAttInvalidHandle;
    if (attribute->configuredValue != 0) {
        if (size != 2) return kAttInvalidLength;
        attribute->value.assign(data, data + 2);
        return std::uint16_t{0};
    }
    if ((attribute->properties & kPropertyWrite) != 0) return std::nullopt;
    return kAttWriteNotPermitted;
}

}  // namespace kxsim::ble
