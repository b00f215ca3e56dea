#pragma once
// Where the BLE links read the connection and scan events they share (the
// rows of bgapi_messages.tsv), and the values they look for in them.
#include <cstdint>

namespace kx::ble_event {

// connection_status: connection, flags, address, address type, interval, timeout, latency, bonding.
namespace status {
constexpr int kConnection = 0, kFlags = 1, kAddress = 2, kSize = 16;
}
// Its flags.
constexpr std::uint8_t kConnected = 0x01;
constexpr std::uint8_t kCompleted = 0x04;

// gap_scan_response: rssi, packet type, sender, address type, bond, data.
namespace scan {
constexpr int kRssi = 0, kPacketType = 1, kSender = 2, kAddressType = 8, kData = 10, kSize = 11;
}
// Its packet types that can be connected to: a connectable advertisement,
// and the scan response active scanning draws from one.
constexpr std::uint8_t kConnectableUndirected = 0;
constexpr std::uint8_t kScanResponse = 4;

}  // namespace kx::ble_event
