#include "tools/kxsim/ble_bgapi.h"

#include <algorithm>
#include <cstdio>

namespace kxsim::ble {
namespace {

// Class, id, name, parameter types, fixed length, response length, whether the
// response starts with the connection: the published BGAPI v1 command set.
constexpr BgapiCommand kCommands[] = {
    {0, 0, "system_reset", 0x2, 1, 0, false},
    {0, 1, "system_hello", 0x0, 0, 0, false},
    {0, 2, "system_address_get", 0x0, 0, 6, false},
    {0, 3, "system_reg_write", 0x24, 3, 2, false},
    {0, 4, "system_reg_read", 0x4, 2, 3, false},
    {0, 5, "system_get_counters", 0x0, 0, 5, false},
    {0, 6, "system_get_connections", 0x0, 0, 1, false},
    {0, 7, "system_read_memory", 0x26, 5, 5, false},
    {0, 8, "system_get_info", 0x0, 0, 12, false},
    {0, 9, "system_endpoint_tx", 0x82, 2, 2, false},
    {0, 10, "system_whitelist_append", 0x2a, 7, 2, false},
    {0, 11, "system_whitelist_remove", 0x2a, 7, 2, false},
    {0, 12, "system_whitelist_clear", 0x0, 0, 0, false},
    {0, 13, "system_endpoint_rx", 0x22, 2, 3, false},
    {0, 14, "system_endpoint_set_watermarks", 0x222, 3, 2, false},
    {0, 15, "system_aes_setkey", 0x8, 1, 0, false},
    {0, 16, "system_aes_encrypt", 0x8, 1, 1, false},
    {0, 17, "system_aes_decrypt", 0x8, 1, 1, false},
    {1, 0, "flash_ps_defrag", 0x0, 0, 0, false},
    {1, 1, "flash_ps_dump", 0x0, 0, 0, false},
    {1, 2, "flash_ps_erase_all", 0x0, 0, 0, false},
    {1, 3, "flash_ps_save", 0x84, 3, 2, false},
    {1, 4, "flash_ps_load", 0x4, 2, 3, false},
    {1, 5, "flash_ps_erase", 0x4, 2, 0, false},
    {1, 6, "flash_erase_page", 0x2, 1, 2, false},
    {1, 7, "flash_write_data", 0x86, 5, 2, false},
    {1, 8, "flash_read_data", 0x26, 5, 1, false},
    {2, 0, "attributes_write", 0x824, 4, 2, false},
    {2, 1, "attributes_read", 0x44, 4, 7, false},
    {2, 2, "attributes_read_type", 0x4, 2, 5, false},
    {2, 3, "attributes_user_read_response", 0x822, 3, 0, false},
    {2, 4, "attributes_user_write_response", 0x22, 2, 0, false},
    {2, 5, "attributes_send", 0x842, 4, 2, false},
    {3, 0, "connection_disconnect", 0x2, 1, 3, true},
    {3, 1, "connection_get_rssi", 0x2, 1, 2, true},
    {3, 2, "connection_update", 0x44442, 9, 3, true},
    {3, 3, "connection_version_update", 0x2, 1, 3, true},
    {3, 4, "connection_channel_map_get", 0x2, 1, 2, true},
    {3, 5, "connection_channel_map_set", 0x82, 2, 3, true},
    {3, 6, "connection_features_get", 0x2, 1, 3, true},
    {3, 7, "connection_get_status", 0x2, 1, 1, true},
    {3, 8, "connection_raw_tx", 0x82, 2, 1, true},
    {4, 0, "attclient_find_by_type_value", 0x84442, 8, 3, true},
    {4, 1, "attclient_read_by_group_type", 0x8442, 6, 3, true},
    {4, 2, "attclient_read_by_type", 0x8442, 6, 3, true},
    {4, 3, "attclient_find_information", 0x442, 5, 3, true},
    {4, 4, "attclient_read_by_handle", 0x42, 3, 3, true},
    {4, 5, "attclient_attribute_write", 0x842, 4, 3, true},
    {4, 6, "attclient_write_command", 0x842, 4, 3, true},
    {4, 7, "attclient_indicate_confirm", 0x2, 1, 2, false},
    {4, 8, "attclient_read_long", 0x42, 3, 3, true},
    {4, 9, "attclient_prepare_write", 0x8442, 6, 3, true},
    {4, 10, "attclient_execute_write", 0x22, 2, 3, true},
    {4, 11, "attclient_read_multiple", 0x82, 2, 3, true},
    {5, 0, "sm_encrypt_start", 0x22, 2, 3, false},
    {5, 1, "sm_set_bondable_mode", 0x2, 1, 0, false},
    {5, 2, "sm_delete_bonding", 0x2, 1, 2, false},
    {5, 3, "sm_set_parameters", 0x222, 3, 0, false},
    {5, 4, "sm_passkey_entry", 0x62, 5, 2, false},
    {5, 5, "sm_get_bonds", 0x0, 0, 1, false},
    {5, 6, "sm_set_oob_data", 0x8, 1, 0, false},
    {5, 7, "sm_whitelist_bonds", 0x0, 0, 3, false},
    {6, 0, "gap_set_privacy_flags", 0x22, 2, 0, false},
    {6, 1, "gap_set_mode", 0x22, 2, 2, false},
    {6, 2, "gap_discover", 0x2, 1, 2, false},
    {6, 3, "gap_connect_direct", 0x44442a, 15, 3, false},
    {6, 4, "gap_end_procedure", 0x0, 0, 2, false},
    {6, 5, "gap_connect_selective", 0x4444, 8, 3, false},
    {6, 6, "gap_set_filtering", 0x222, 3, 2, false},
    {6, 7, "gap_set_scan_parameters", 0x244, 5, 2, false},
    {6, 8, "gap_set_adv_parameters", 0x244, 5, 2, false},
    {6, 9, "gap_set_adv_data", 0x82, 2, 2, false},
    {6, 10, "gap_set_directed_connectable_mode", 0x2a, 7, 2, false},
    {7, 0, "hardware_io_port_config_irq", 0x222, 3, 2, false},
    {7, 1, "hardware_set_soft_timer", 0x226, 6, 2, false},
    {7, 2, "hardware_adc_read", 0x222, 3, 2, false},
    {7, 3, "hardware_io_port_config_direction", 0x22, 2, 2, false},
    {7, 4, "hardware_io_port_config_function", 0x22, 2, 2, false},
    {7, 5, "hardware_io_port_config_pull", 0x222, 3, 2, false},
    {7, 6, "hardware_io_port_write", 0x222, 3, 2, false},
    {7, 7, "hardware_io_port_read", 0x22, 2, 4, false},
    {7, 8, "hardware_spi_config", 0x222222, 6, 2, false},
    {7, 9, "hardware_spi_transfer", 0x82, 2, 4, false},
    {7, 10, "hardware_i2c_read", 0x222, 3, 3, false},
    {7, 11, "hardware_i2c_write", 0x822, 3, 1, false},
    {7, 12, "hardware_set_txpower", 0x2, 1, 0, false},
    {7, 13, "hardware_timer_comparator", 0x4222, 5, 2, false},
    {7, 14, "hardware_io_port_irq_enable", 0x22, 2, 2, false},
    {7, 15, "hardware_io_port_irq_direction", 0x22, 2, 2, false},
    {7, 16, "hardware_analog_comparator_enable", 0x2, 1, 0, false},
    {7, 17, "hardware_analog_comparator_read", 0x0, 0, 3, false},
    {7, 18, "hardware_analog_comparator_config_irq", 0x2, 1, 2, false},
    {7, 19, "hardware_set_rxgain", 0x2, 1, 0, false},
    {7, 20, "hardware_usb_enable", 0x2, 1, 2, false},
    {8, 0, "test_phy_tx", 0x222, 3, 0, false},
    {8, 1, "test_phy_rx", 0x2, 1, 0, false},
    {8, 2, "test_phy_end", 0x0, 0, 2, false},
    {8, 3, "test_phy_reset", 0x0, 0, 0, false},
    {8, 4, "test_get_channel_map", 0x0, 0, 1, false},
    {8, 5, "test_debug", 0x8, 1, 1, false},
    {8, 6, "test_channel_mode", 0x2, 1, 0, false},
    {9, 0, "dfu_reset", 0x2, 1, 0, false},
    {9, 1, "dfu_flash_set_address", 0x6, 4, 2, false},
    {9, 2, "dfu_flash_upload", 0x8, 1, 2, false},
    {9, 3, "dfu_flash_upload_finish", 0x0, 0, 2, false},
};

}  // namespace

std::span<const BgapiCommand> bgapiCommands() { return kCommands; }

const BgapiCommand* findBgapiCommand(std::uint8_t messageClass, std::uint8_t id) {
    for (const BgapiCommand& command : kCommands) {
        if (command.messageClass == messageClass && command.id == id) return &command;
    }
    return nullptr;
}

bool BgapiCommandParser::feed(std::uint8_t byte) {
    if (headerBytes_ < header_.size()) {
        header_[headerBytes_++] = byte;
        if (headerBytes_ < header_.size()) return false;
        payloadLength_ = header_[1] + std::size_t{header_[0] & 0x07u} * 256;
        payload_.clear();
    } else {
        payload_.push_back(byte);
    }
    if (payload_.size() < payloadLength_) return false;
    headerBytes_ = 0;
    return true;
}

BgapiPayload& BgapiPayload::u8(std::uint32_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

BgapiPayload& BgapiPayload::u16(std::uint32_t value) { return u8(value).u8(value >> 8); }

BgapiPayload& BgapiPayload::u32(std::uint32_t value) { return u16(value).u16(value >> 16); }

BgapiPayload& BgapiPayload::address(const BleAddress& value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
}

BgapiPayload& BgapiPayload::array(const std::uint8_t* data, std::size_t size) {
    u8(static_cast<std::uint32_t>(size));
    bytes_.insert(bytes_.end(), data, data + size);
    return *this;
}

BgapiPayload& BgapiPayload::zeros(std::size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}

void appendBgapiMessage(Bytes& out, BgapiKind kind, std::uint8_t messageClass, std::uint8_t id,
                        const Bytes& payload) {
    const std::size_t length = payload.size();
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | ((length >> 8) & 0x07)));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(messageClass);
    out.push_back(id);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::string hexDigits(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string describeBgapiCommand(const BgapiCommand& command, const Bytes& payload) {
    std::string text = command.name;
    std::size_t at = 0;
    auto little = [&](std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{payload[at + i]} << (8 * i);
        at += size;
        return value;
    };
    for (std::uint32_t types = command.parameterTypes; types != 0; types >>= 4) {
        const auto type = static_cast<BgapiType>(types & 0x0F);
        const std::size_t left = payload.size() - at;
        char number[16];
        switch (type) {
            case U8:
            case I8:
                if (left < 1) return text;
                std::snprintf(number, sizeof number, " %d",
                              type == I8 ? int{static_cast<std::int8_t>(little(1))} : int(little(1)));
                text += number;
                break;
            case U16:
            case I16:
                if (left < 2) return text;
                std::snprintf(number, sizeof number, " %d",
                              type == I16 ? int{static_cast<std::int16_t>(little(2))} : int(little(2)));
                text += number;
                break;
            case U32:
            case I32:
                if (left < 4) return text;
                if (type == I32) {
                    std::snprintf(number, sizeof number, " %d", static_cast<std::int32_t>(little(4)));
                } else {
                    std::snprintf(number, sizeof number, " %u", little(4));
                }
                text += number;
                break;
            case Address:
                if (left < 6) return text;
                text += ' ';
                text += hexDigits(payload.data() + at, 6);
                at += 6;
                break;
            case U8Array:
            case String:
            case U16Array: {
                const std::size_t lengthBytes = type == U16Array ? 2 : 1;
                if (left < lengthBytes) return text;
                // A length byte that claims more than arrived shows what arrived.
                const std::size_t size = std::min<std::size_t>(little(lengthBytes), payload.size() - at);
                for (std::size_t i = 0; i < size; ++i) {
                    std::snprintf(number, sizeof number, " %02x", payload[at + i]);
                    text += number;
                }
                at += size;
                break;
            }
            default:
                return text;
        }
    }
    return text;
}

}  // namespace kxsim::ble
