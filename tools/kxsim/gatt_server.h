#pragma once
// A GATT server's attribute table, and the four attribute procedures a BGAPI
// dongle runs against it, turned into the attclient events the dongle sends.
// Each ATT exchange carries what one 23-byte ATT MTU holds (three 16-bit
// services, five 16-bit handle/type pairs, one 128-bit entry), so a
// procedure's events come in exchanges the dongle paces over the link.
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim::ble {

// ATT error codes as BGAPI reports them: 0x0400 | the ATT code.
inline constexpr std::uint16_t kAttInvalidHandle = 0x0401;
inline constexpr std::uint16_t kAttReadNotPermitted = 0x0402;
inline constexpr std::uint16_t kAttWriteNotPermitted = 0x0403;
inline constexpr std::uint16_t kAttAttributeNotFound = 0x040A;
inline constexpr std::uint16_t kAttInvalidLength = 0x040D;
inline constexpr std::uint16_t kAttUnsupportedGroupType = 0x0410;
inline constexpr std::uint16_t kAttConfigurationImproper = 0x04FD;

// Characteristic properties, as in a characteristic declaration.
enum GattProperty : std::uint8_t {
    kPropertyRead = 0x02,
    kPropertyWrite = 0x08,
    kPropertyNotify = 0x10,
    kPropertyIndicate = 0x20,
};

inline constexpr std::uint16_t kPrimaryServiceUuid = 0x2800;
inline constexpr std::uint16_t kSecondaryServiceUuid = 0x2801;
inline constexpr std::uint16_t kCharacteristicUuid = 0x2803;
inline constexpr std::uint16_t kUserDescriptionUuid = 0x2901;
inline constexpr std::uint16_t kClientConfigurationUuid = 0x2902;

// A UUID as the wire carries it: 2 or 16 bytes, least significant first.
using GattUuid = Bytes;
GattUuid shortGattUuid(std::uint16_t uuid);

// One attclient event (message class 4) of a procedure, and the exchange
// (0, 1, ...) that carries it.
struct AttEvent {
    int exchange;
    std::uint8_t id;
    Bytes payload;
};

inline constexpr std::uint8_t kEventProcedureCompleted = 1;
inline constexpr std::uint8_t kEventGroupFound = 2;
inline constexpr std::uint8_t kEventInformationFound = 4;
inline constexpr std::uint8_t kEventAttributeValue = 5;

class GattTable {
public:
    // Builders, in ascending handle order. A service runs to `end`; a
    // characteristic's value sits at the handle after its declaration.
    void addService(std::uint16_t handle, std::uint16_t end, const GattUuid& uuid);
    // Returns the value handle.
    std::uint16_t addCharacteristic(std::uint16_t declaration, const GattUuid& uuid, std::uint8_t properties,
                                    Bytes value = {});
    // A client configuration descriptor of the characteristic declared last.
    void addConfiguration(std::uint16_t handle);
    void addDescriptor(std::uint16_t handle, std::uint16_t uuid, Bytes value);

    // Every client configuration back to 00 00, as a new unbonded connection finds them.
    void resetConfigurations();
    // The configuration bits (1 notify, 2 indicate) of a characteristic's value handle.
    std::uint16_t configuration(std::uint16_t valueHandle) const;

    void setValue(std::uint16_t handle, Bytes value);

    void readByGroupType(std::uint8_t connection, std::uint16_t start, std::uint16_t end,
                         const Bytes& groupType, std::vector<AttEvent>& events) const;
    void findInformation(std::uint8_t connection, std::uint16_t start, std::uint16_t end,
                         std::vector<AttEvent>& events) const;
    void readByHandle(std::uint8_t connection, std::uint16_t handle, std::vector<AttEvent>& events) const;

    // A write with response. Client configurations are taken here (2 bytes
    // or 0x040D); a characteristic value that allows writing returns
    // nullopt for its owner to judge; anything else is an ATT error.
    std::optional<std::uint16_t> write(std::uint16_t handle, const std::uint8_t* data, std::size_t size);

private:
    struct Attribute {
        std::uint16_t handle;
        GattUuid type;
        Bytes value;
        std::uint8_t properties;        // of the characteristic a value belongs to; 0 otherwise
        std::uint16_t serviceEnd;       // a service declaration's group end
        std::uint16_t configuredValue;  // a client configuration's characteristic value handle
    };

    const Attribute* find(std::uint16_t handle) const;
    Attribute* find(std::uint16_t handle);

    std::vector<Attribute> attributes_;
    std::uint16_t lastValue_ = 0;
};

}  // namespace kxsim::ble
