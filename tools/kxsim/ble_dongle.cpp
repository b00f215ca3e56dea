#include "tools/kxsim/ble_dongle.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kxsim/ble_bgapi.h"
#include "tools/kxsim/ble_bike.h"
#include "tools/kxsim/fitness_devices.h"
#include "tools/kxsim/gatt_server.h"

namespace kxsim {
namespace {

using namespace ble;

// Message classes and ids the dongle acts on.
constexpr std::uint8_t kSystem = 0, kAttributes = 2, kConnection = 3, kAttclient = 4, kGap = 6, kDfu = 9;
constexpr std::uint8_t kSystemReset = 0, kSystemProtocolError = 6;
constexpr std::uint8_t kAttributesValue = 0;
constexpr std::uint8_t kConnectionDisconnect = 0, kConnectionGetStatus = 7;
constexpr std::uint8_t kConnectionStatus = 0, kConnectionDisconnected = 4;
constexpr std::uint8_t kSystemGetConnections = 6;
constexpr std::uint8_t kReadByGroupType = 1, kFindInformation = 3, kReadByHandle = 4, kAttributeWrite = 5,
                       kWriteCommand = 6;
constexpr std::uint8_t kProcedureCompleted = 1, kAttributeValue = 5;
constexpr std::uint8_t kGapDiscover = 2, kGapConnectDirect = 3, kGapEndProcedure = 4,
                       kGapSetScanParameters = 7;
constexpr std::uint8_t kGapScanResponse = 0;
constexpr std::uint8_t kDfuReset = 0;

// The connections the dongle holds at once; a bike of today's family takes
// the lowest free one (0 while it is alone).
constexpr std::size_t kMaxConnections = 3;
constexpr std::uint8_t kFlagsConnected = 0x05;  // connected | connection completed
constexpr std::uint8_t kNoBonding = 0xFF;
constexpr std::uint8_t kPacketAdvertisement = 0;
constexpr std::uint8_t kPacketScanResponse = 4;
constexpr std::uint8_t kValueRead = 0;
constexpr std::uint8_t kValueNotification = 1;
constexpr std::uint8_t kValueIndication = 2;
constexpr std::uint16_t kResultWrongState = 0x0181;
constexpr std::uint16_t kResultConnectionLimit = 0x0209;
constexpr std::size_t kMaxNotificationBytes = 20;  // ATT MTU 23: no MTU exchange in this protocol
constexpr std::uint16_t kReasonLocalHost = 0x0216;
constexpr std::uint16_t kReasonSupervisionTimeout = 0x0208;
constexpr std::uint16_t kDefaultProtocolErrorReason = 5;

constexpr double kAdvertisingInterval = 0.1;
constexpr double kFirstAdvertisement = 0.02;
constexpr double kAdvertisingStagger = 0.013;  // between the bikes, so their packets interleave
constexpr double kConnectDelay = 0.03;
constexpr int kScanResponseEvery = 3;  // advertisements per scan response packet
// One ATT exchange takes a connection interval, within these bounds.
constexpr double kShortestExchange = 0.0075, kLongestExchange = 0.05;

bool parseNumber(const std::vector<std::string>& args, std::size_t index, double& out) {
    if (index >= args.size() || args[index].empty()) return false;
    char* end = nullptr;
    out = std::strtod(args[index].c_str(), &end);
    return *end == '\0';
}

bool parseButtons(const std::vector<std::string>& args, std::uint16_t& pressed) {
    pressed = 0;
    for (const std::string& arg : args) {
        std::size_t start = 0;
        while (start < arg.size()) {
            std::size_t end = arg.find(',', start);
            if (end == std::string::npos) end = arg.size();
            const std::string item = arg.substr(start, end - start);
            start = end + 1;
            if (item.empty() || item == "none") continue;
            char* stop = nullptr;
            const long button = std::strtol(item.c_str(), &stop, 10);
            if (*stop != '\0' || button < 0 || button > 9) return false;
            pressed = static_cast<std::uint16_t>(pressed | 1u << button);
        }
    }
    return true;
}

class BleDongle final : public DeviceModel {
public:
    BleDongle(const BleDongleOptions& options, const std::vector<FitnessDeviceOptions>& devices, EventLog log)
        : log_(std::move(log)), random_(options.seed | 1), completionFirst_(options.loader.completionFirst) {
        bikes_.reserve(options.bikes.size());
        for (const BleBikeOptions& bike : options.bikes) {
            bikes_.emplace_back(bike, options.loader, log_);
        }
        for (const FitnessDeviceOptions& device : devices)
            devices_.push_back(makeFitnessDevice(device, log_));
        // Today's bikes advertise first, the standard devices after them.
        nextAdvertisement_.assign(bikes_.size() + devices_.size(), 0.0);
        advertisements_.assign(bikes_.size() + devices_.size(), 0);
    }

    void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) override {
        for (std::size_t i = 0; i < size && !deaf_; ++i) {
            if (parser_.feed(data[i])) onMessage(now, out);
        }
    }

    void tick(double now, Bytes& out) override {
        if (deaf_) return;
        if (radio_ == Radio::Connecting && now >= connectAt_) {
            if (connectingBike_ >= 0) completeConnection(now, out);
            if (connectingDevice_ >= 0) completeDeviceConnection(now, out);
        }
        if (connectedBike_ >= 0) {
            BleBike& bike = bikes_[static_cast<std::size_t>(connectedBike_)];
            if (bike.restartDue(now)) {
                connectedBike_ = -1;
                sendDisconnected(now, out, kReasonSupervisionTimeout, bikeConnection_);
            } else {
                notifications_.clear();
                bike.collect(now, notifications_);
                sendNotifications(now, out);
            }
        }
        for (std::size_t connection = 0; connection < kMaxConnections; ++connection) {
            if (links_[connection].device >= 0) serveLink(static_cast<std::uint8_t>(connection), now, out);
        }
        if (radio_ == Radio::Scanning) advertise(now, out);
    }

    bool command(const std::string& name, const std::vector<std::string>& args, double now,
                 Bytes& out) override {
        double number = 0;
        if (name == "garbage") {
            if (!parseNumber(args, 0, number) || number < 0) return false;
            Bytes garbage;
            for (int i = 0; i < static_cast<int>(number); ++i) garbage.push_back(nextRandomByte());
            if (now >= silentUntil_) out.insert(out.end(), garbage.begin(), garbage.end());
            return true;
        }
        if (name == "protocolerror") {
            if (!args.empty() && !parseNumber(args, 0, number)) return false;
            const auto reason =
                args.empty() ? kDefaultProtocolErrorReason : static_cast<std::uint16_t>(number);
            send(now, out, BgapiKind::Event, kSystem, kSystemProtocolError, BgapiPayload().u16(reason));
            return true;
        }
        if (name == "disconnect") {
            // With a connection number only that link drops.
            int only = -1;
            if (!args.empty()) {
                if (!parseNumber(args, 0, number) || number < 0 || number >= kMaxConnections) return false;
                only = static_cast<int>(number);
            }
            if (connectedBike_ >= 0 && (only < 0 || only == bikeConnection_)) {
                bikes_[static_cast<std::size_t>(connectedBike_)].disconnect();
                connectedBike_ = -1;
                sendDisconnected(now, out, kReasonSupervisionTimeout, bikeConnection_);
            }
            for (std::size_t connection = 0; connection < kMaxConnections; ++connection) {
                if (links_[connection].device < 0 || (only >= 0 && only != static_cast<int>(connection)))
                    continue;
                dropLink(static_cast<std::uint8_t>(connection));
                sendDisconnected(now, out, kReasonSupervisionTimeout, static_cast<std::uint8_t>(connection));
            }
            return true;
        }
        if (name == "silence") {
            if (!parseNumber(args, 0, number) || number < 0) return false;
            silentUntil_ = now + number;
            return true;
        }
        if (name == "stopstream" || name == "startstream") {
            for (BleBike& bike : bikes_) bike.setStreaming(name == "startstream");
            for (auto& device : devices_) device->setStreaming(name == "startstream");
            return true;
        }
        if (name == "cadence" || name == "heartrate") {
            if (!parseNumber(args, 0, number)) return false;
            for (BleBike& bike : bikes_) {
                if (name == "cadence") {
                    bike.setCadence(number, now);
                } else {
                    bike.setHeartRate(number, now);
                }
            }
            for (auto& device : devices_) {
                if (name == "cadence") {
                    device->setCadence(number, now);
                } else {
                    device->setHeartRate(number, now);
                }
            }
            return true;
        }
        if (name == "power") {
            if (!parseNumber(args, 0, number)) return false;
            for (auto& device : devices_) device->setPower(number);
            return true;
        }
        if (name == "controllost") {
            for (auto& device : devices_) device->loseControl(now);
            return true;
        }
        if (name == "buttons") {
            std::uint16_t pressed = 0;
            if (!parseButtons(args, pressed)) return false;
            for (BleBike& bike : bikes_) bike.setButtons(pressed);
            return true;
        }
        if (name == "remotewrite17") {
            if (!args.empty() && !parseNumber(args, 0, number)) return false;
            const auto connection = args.empty() ? 1u : static_cast<std::uint32_t>(number);
            const std::uint8_t value = 1;
            send(now, out, BgapiKind::Event, kAttributes, kAttributesValue,
                 BgapiPayload().u8(connection).u8(0).u16(kCommandHandle).u16(0).array(&value, 1));
            return true;
        }
        return false;
    }

private:
    enum class Radio { Idle, Scanning, Connecting };

    void onMessage(double now, Bytes& out) {
        const auto& header = parser_.header();
        if (parser_.isEvent()) {
            log_("dongle: ignored a message with the event bit set");
            return;
        }
        const BgapiCommand* command = findBgapiCommand(header[2], header[3]);
        if (command == nullptr) {
            log_("dongle: unknown command " + std::to_string(header[2]) + "." + std::to_string(header[3]));
            return;
        }
        Bytes payload = parser_.payload();
        const bool shortPayload = payload.size() < command->fixedLength;
        logCommand(*command, payload, shortPayload);
        if (shortPayload) payload.resize(command->fixedLength, 0);  // the missing parameters read as 0
        onCommand(*command, payload, now, out);
    }

    void logCommand(const BgapiCommand& command, const Bytes& payload, bool shortPayload) {
        std::string line = "host: ";
        const bool firmwareData = command.messageClass == kAttclient && command.id == kAttributeWrite &&
                                  payload.size() >= 4 && (payload[1] | payload[2] << 8) == kFirmwareHandle;
        if (firmwareData) {
            // Neither the loader's unlock value nor 16 image bytes per block belong in the log.
            line += std::string(command.name) + " " + std::to_string(payload[0]) + " 28";
            if (payload.size() >= 6 && payload[4] == 0x00 && payload[5] == 0x91) {
                line += " start";
            } else if (payload.size() >= 8 && payload[4] == 0x00 && payload[5] == 0xAA) {
                line += " block " + std::to_string(payload[6] | payload[7] << 8);
            } else {
                line += " data";
            }
        } else {
            line += describeBgapiCommand(command, payload);
        }
        if (shortPayload) line += " (short payload)";
        log_(line);
    }

    void onCommand(const BgapiCommand& command, const Bytes& payload, double now, Bytes& out) {
        const std::uint8_t cls = command.messageClass;
        const std::uint8_t id = command.id;
        if ((cls == kSystem && id == kSystemReset) || (cls == kDfu && id == kDfuReset)) {
            reboot(cls == kSystem && payload[0] != 0);
            return;  // a rebooting dongle answers nothing
        }
        const std::uint8_t connection = payload.empty() ? 0 : payload[0];
        if (cls == kAttclient && command.responseEchoesConnection && deviceOn(connection) != nullptr) {
            attclientOnDevice(command, payload, now, out);
            return;
        }
        BgapiPayload response;
        if (command.responseEchoesConnection) {
            response.u8(payload[0]).zeros(command.responseLength - 1u);
        } else if (cls == kGap && id == kGapConnectDirect && connectionsInUse() >= kMaxConnections) {
            log_("dongle: connection limit reached, connect_direct refused");
            send(now, out, BgapiKind::Response, cls, id, BgapiPayload().u16(kResultConnectionLimit).u8(0));
            return;
        } else if (cls == kGap && id == kGapConnectDirect) {
            response.u16(0).u8(freeConnection());
        } else if (cls == kSystem && id == kSystemGetConnections) {
            response.u8(kMaxConnections);
        } else {
            response.zeros(command.responseLength);
        }
        send(now, out, BgapiKind::Response, cls, id, response);

        if (cls == kConnection && id == kConnectionDisconnect) {
            if (connection == bikeConnection_ && connectedBike_ >= 0) {
                bikes_[static_cast<std::size_t>(connectedBike_)].disconnect();
                connectedBike_ = -1;
                sendDisconnected(now, out, kReasonLocalHost, connection);
            } else if (deviceOn(connection) != nullptr) {
                dropLink(connection);
                sendDisconnected(now, out, kReasonLocalHost, connection);
            }
        } else if (cls == kConnection && id == kConnectionGetStatus) {
            sendStatus(now, out, connection);
        } else if (cls == kAttclient && (id == kAttributeWrite || id == kWriteCommand)) {
            attributeWrite(payload, id == kAttributeWrite, now, out);
        } else if (cls == kAttclient && id == kReadByHandle) {
            BleBike* bike = bikeOn(connection);
            const auto value =
                bike ? bike->read(static_cast<std::uint16_t>(payload[1] | payload[2] << 8)) : std::nullopt;
            if (value) {
                send(
                    now, out, BgapiKind::Event, kAttclient, kAttributeValue,
                    BgapiPayload().u8(connection).u8(payload[1]).u8(payload[2]).u8(kValueRead).array(*value));
            }
        } else if (cls == kGap && id == kGapSetScanParameters) {
            activeScan_ = payload[4] != 0;
        } else if (cls == kGap && id == kGapDiscover) {
            startScan(now);
        } else if (cls == kGap && id == kGapConnectDirect) {
            connectDirect(payload, now);
        } else if (cls == kGap && id == kGapEndProcedure) {
            radio_ = Radio::Idle;
            connectingBike_ = -1;
            connectingDevice_ = -1;
        }
    }

    void reboot(bool intoFirmwareUpgrade) {
        if (connectedBike_ >= 0) bikes_[static_cast<std::size_t>(connectedBike_)].disconnect();
        connectedBike_ = -1;
        connectingBike_ = -1;
        connectingDevice_ = -1;
        for (std::size_t connection = 0; connection < kMaxConnections; ++connection) {
            if (links_[connection].device >= 0) dropLink(static_cast<std::uint8_t>(connection));
        }
        radio_ = Radio::Idle;
        if (intoFirmwareUpgrade) {
            // In its firmware upgrade mode the dongle no longer shows a serial port.
            log_("dongle: reset into firmware upgrade mode, no longer answering");
            deaf_ = true;
        } else {
            log_("dongle: reset");
        }
    }

    BleBike* bikeOn(std::uint8_t connection) {
        if (connection != bikeConnection_ || connectedBike_ < 0) return nullptr;
        return &bikes_[static_cast<std::size_t>(connectedBike_)];
    }

    void attributeWrite(const Bytes& payload, bool acknowledged, double now, Bytes& out) {
        const std::uint8_t connection = payload[0];
        const auto handle = static_cast<std::uint16_t>(payload[1] | payload[2] << 8);
        BleBike* bike = bikeOn(connection);
        if (bike == nullptr) return;  // no link: the write goes nowhere
        // Take the bytes that arrived when the length byte claims more.
        const std::size_t size = std::min<std::size_t>(payload[3], payload.size() - 4);
        notifications_.clear();
        const bool acked = bike->write(handle, payload.data() + 4, size, now, notifications_);
        // The response record and the write's completion, in the order the
        // options ask for.
        if (!completionFirst_) sendNotifications(now, out);
        if (acked && acknowledged) {
            send(now, out, BgapiKind::Event, kAttclient, kProcedureCompleted,
                 BgapiPayload().u8(connection).u16(0).u16(handle));
        }
        if (completionFirst_) sendNotifications(now, out);
    }

    void sendNotifications(double now, Bytes& out) {
        for (const GattValue& value : notifications_) {
            send(now, out, BgapiKind::Event, kAttclient, kAttributeValue,
                 BgapiPayload()
                     .u8(bikeConnection_)
                     .u16(value.handle)
                     .u8(kValueNotification)
                     .array(value.value));
        }
    }

    void startScan(double now) {
        radio_ = Radio::Scanning;
        connectingBike_ = -1;
        connectingDevice_ = -1;
        for (std::size_t i = 0; i < nextAdvertisement_.size(); ++i) {
            nextAdvertisement_[i] = now + kFirstAdvertisement + kAdvertisingStagger * static_cast<double>(i);
            advertisements_[i] = 0;
        }
    }

    void advertise(double now, Bytes& out) {
        for (std::size_t i = 0; i < bikes_.size(); ++i) {
            if (now < nextAdvertisement_[i]) continue;
            // One packet per interval; a late tick does not make a burst.
            nextAdvertisement_[i] += kAdvertisingInterval;
            if (nextAdvertisement_[i] <= now) nextAdvertisement_[i] = now + kAdvertisingInterval;
            const BleBike& bike = bikes_[i];
            if (!bike.advertising(now)) continue;
            const int count = ++advertisements_[i];
            const auto rssi = static_cast<std::uint8_t>(-50 - count % 7 - 4 * static_cast<int>(i));
            send(now, out, BgapiKind::Event, kGap, kGapScanResponse,
                 BgapiPayload()
                     .u8(rssi)
                     .u8(kPacketAdvertisement)
                     .address(bike.address())
                     .u8(bike.addressType())
                     .u8(kNoBonding)
                     .array(bike.advertisingData()));
            if (activeScan_ && count % kScanResponseEvery == 0) {
                send(now, out, BgapiKind::Event, kGap, kGapScanResponse,
                     BgapiPayload()
                         .u8(rssi)
                         .u8(kPacketScanResponse)
                         .address(bike.address())
                         .u8(bike.addressType())
                         .u8(kNoBonding)
                         .array(bike.scanResponseData()));
            }
        }
        for (std::size_t j = 0; j < devices_.size(); ++j) {
            const std::size_t i = bikes_.size() + j;
            if (now < nextAdvertisement_[i]) continue;
            nextAdvertisement_[i] += kAdvertisingInterval;
            if (nextAdvertisement_[i] <= now) nextAdvertisement_[i] = now + kAdvertisingInterval;
            const FitnessDevice& device = *devices_[j];
            // A connected device no longer advertises.
            if (device.connected()) continue;
            const int count = ++advertisements_[i];
            const auto rssi = static_cast<std::uint8_t>(-48 - count % 5 - 3 * static_cast<int>(i));
            send(now, out, BgapiKind::Event, kGap, kGapScanResponse,
                 BgapiPayload()
                     .u8(rssi)
                     .u8(kPacketAdvertisement)
                     .address(device.address())
                     .u8(device.addressType())
                     .u8(kNoBonding)
                     .array(device.advertisingData()));
            // An active scan asks each advertisement for its scan response.
            if (activeScan_) {
                send(now, out, BgapiKind::Event, kGap, kGapScanResponse,
                     BgapiPayload()
                         .u8(rssi)
                         .u8(kPacketScanResponse)
                         .address(device.address())
                         .u8(device.addressType())
                         .u8(kNoBonding)
                         .array(device.scanResponseData()));
            }
        }
    }

    void connectDirect(const Bytes& payload, double now) {
        BleAddress address{};
        std::copy(payload.begin(), payload.begin() + 6, address.begin());
        interval_ = static_cast<std::uint16_t>(payload[9] | payload[10] << 8);
        timeout_ = static_cast<std::uint16_t>(payload[11] | payload[12] << 8);
        latency_ = static_cast<std::uint16_t>(payload[13] | payload[14] << 8);
        radio_ = Radio::Connecting;
        connectingBike_ = -1;
        connectingDevice_ = -1;
        for (std::size_t j = 0; j < devices_.size(); ++j) {
            const FitnessDevice& device = *devices_[j];
            if (device.address() != address || device.connected()) continue;
            if (device.addressType() != payload[6]) {
                // The device listens for its own address type only: no connection ever completes.
                log_("dongle: no answer at " + hexDigits(address.data(), address.size()) +
                     " with address type " + std::to_string(payload[6]));
                return;
            }
            connectingDevice_ = static_cast<int>(j);
            connectAt_ = now + kConnectDelay;
            return;
        }
        if (connectedBike_ >= 0) {
            log_("dongle: already connected, connect_direct goes nowhere");
            return;
        }
        for (std::size_t i = 0; i < bikes_.size(); ++i) {
            if (bikes_[i].address() == address && bikes_[i].advertising(now)) {
                connectingBike_ = static_cast<int>(i);
                connectAt_ = now + kConnectDelay;
                return;
            }
        }
        log_("dongle: no bike advertises at " + hexDigits(address.data(), address.size()));
    }

    void completeConnection(double now, Bytes& out) {
        BleBike& bike = bikes_[static_cast<std::size_t>(connectingBike_)];
        radio_ = Radio::Idle;
        if (!bike.advertising(now)) {
            connectingBike_ = -1;
            return;
        }
        bikeConnection_ = freeConnection();
        connectedBike_ = connectingBike_;
        connectingBike_ = -1;
        bike.connect();
        log_("dongle: connected to " + hexDigits(bike.address().data(), bike.address().size()));
        sendStatus(now, out, bikeConnection_);
    }

    void sendStatus(double now, Bytes& out, std::uint8_t connection) {
        const BleBike* bike = bikeOn(connection);
        const FitnessDevice* device = deviceOn(connection);
        const bool linked = bike != nullptr || device != nullptr;
        const Link* link = device ? &links_[connection] : nullptr;
        BgapiPayload status;
        status.u8(connection).u8(linked ? kFlagsConnected : 0);
        status.address(bike ? bike->address() : device ? device->address() : BleAddress{});
        status.u8(bike ? bike->addressType() : device ? device->addressType() : 0);
        status.u16(bike   ? interval_
                   : link ? link->interval
                          : 0)
            .u16(bike   ? timeout_
                 : link ? link->timeout
                        : 0)
            .u16(bike   ? latency_
                 : link ? link->latency
                        : 0)
            .u8(kNoBonding);
        send(now, out, BgapiKind::Event, kConnection, kConnectionStatus, status);
    }

    void sendDisconnected(double now, Bytes& out, std::uint16_t reason, std::uint8_t connection) {
        send(now, out, BgapiKind::Event, kConnection, kConnectionDisconnected,
             BgapiPayload().u8(connection).u16(reason));
    }

    // ---- standard devices, one per connection

    struct Scheduled {
        double due;
        std::uint8_t id;  // an attclient event
        Bytes payload;
    };

    struct Link {
        int device = -1;
        std::uint16_t interval = 0;
        std::uint16_t timeout = 0;
        std::uint16_t latency = 0;
        double exchange = kLongestExchange;
        std::deque<Scheduled> events;  // of the procedure under way
    };

    std::size_t connectionsInUse() const {
        std::size_t used = connectedBike_ >= 0 ? 1 : 0;
        for (const Link& link : links_) used += link.device >= 0 ? 1 : 0;
        return used;
    }

    std::uint8_t freeConnection() const {
        for (std::size_t connection = 0; connection < kMaxConnections; ++connection) {
            const bool bikeHere = connectedBike_ >= 0 && bikeConnection_ == connection;
            if (!bikeHere && links_[connection].device < 0) return static_cast<std::uint8_t>(connection);
        }
        return 0;
    }

    FitnessDevice* deviceOn(std::uint8_t connection) {
        if (connection >= kMaxConnections || links_[connection].device < 0) return nullptr;
        return devices_[static_cast<std::size_t>(links_[connection].device)].get();
    }

    void completeDeviceConnection(double now, Bytes& out) {
        radio_ = Radio::Idle;
        FitnessDevice& device = *devices_[static_cast<std::size_t>(connectingDevice_)];
        if (connectionsInUse() >= kMaxConnections) {
            connectingDevice_ = -1;
            return;
        }
        const std::uint8_t connection = freeConnection();
        Link& link = links_[connection];
        link = Link{};
        link.device = connectingDevice_;
        link.interval = interval_;
        link.timeout = timeout_;
        link.latency = latency_;
        link.exchange = std::clamp(interval_ * 0.00125, kShortestExchange, kLongestExchange);
        connectingDevice_ = -1;
        device.connect(now);
        log_("dongle: connected to " + hexDigits(device.address().data(), device.address().size()) +
             " as connection " + std::to_string(connection));
        sendStatus(now, out, connection);
    }

    void dropLink(std::uint8_t connection) {
        if (FitnessDevice* device = deviceOn(connection)) device->disconnect();
        links_[connection] = Link{};
    }

    // The four attribute procedures (and a write without response) on a
    // standard device's connection: the response at once, the procedure's
    // events one exchange after another, and no second procedure meanwhile.
    void attclientOnDevice(const BgapiCommand& command, const Bytes& payload, double now, Bytes& out) {
        const std::uint8_t connection = payload[0];
        Link& link = links_[connection];
        FitnessDevice& device = *deviceOn(connection);
        const std::uint8_t id = command.id;
        const bool procedure =
            id == kReadByGroupType || id == kFindInformation || id == kReadByHandle || id == kAttributeWrite;
        const bool busy = procedure && !link.events.empty();
        if (busy)
            log_("dongle: connection " + std::to_string(connection) + " is busy, " + command.name +
                 " refused");
        BgapiPayload response;
        response.u8(connection).u16(busy ? kResultWrongState : 0).zeros(command.responseLength - 3u);
        send(now, out, BgapiKind::Response, kAttclient, id, response);
        if (busy) return;

        const auto u16At = [&](std::size_t at) {
            return static_cast<std::uint16_t>(payload[at] | payload[at + 1] << 8);
        };
        std::vector<AttEvent> events;
        if (id == kReadByGroupType) {
            const std::size_t size = std::min<std::size_t>(payload[5], payload.size() - 6);
            device.gatt().readByGroupType(
                connection, u16At(1), u16At(3),
                Bytes(payload.begin() + 6, payload.begin() + 6 + static_cast<long>(size)), events);
        } else if (id == kFindInformation) {
            device.gatt().findInformation(connection, u16At(1), u16At(3), events);
        } else if (id == kReadByHandle) {
            device.gatt().readByHandle(connection, u16At(1), events);
        } else if (id == kAttributeWrite || id == kWriteCommand) {
            const std::uint16_t handle = u16At(1);
            const std::size_t size = std::min<std::size_t>(payload[3], payload.size() - 4);
            // The device acts on the write once the exchange has carried it.
            const std::uint16_t result = device.write(handle, payload.data() + 4, size, now + link.exchange);
            if (id == kAttributeWrite) {
                events.push_back(
                    {0, kProcedureCompleted, BgapiPayload().u8(connection).u16(result).u16(handle).bytes()});
            }
        }
        for (AttEvent& event : events) {
            link.events.push_back(
                {now + link.exchange * (event.exchange + 1), event.id, std::move(event.payload)});
        }
    }

    void serveLink(std::uint8_t connection, double now, Bytes& out) {
        Link& link = links_[connection];
        while (!link.events.empty() && link.events.front().due <= now) {
            if (now >= silentUntil_) {
                appendBgapiMessage(out, BgapiKind::Event, kAttclient, link.events.front().id,
                                   link.events.front().payload);
            }
            link.events.pop_front();
        }
        deviceValues_.clear();
        deviceOn(connection)->collect(now, deviceValues_);
        for (const DeviceValue& value : deviceValues_) {
            const std::size_t size = std::min(value.value.size(), kMaxNotificationBytes);
            send(now, out, BgapiKind::Event, kAttclient, kAttributeValue,
                 BgapiPayload()
                     .u8(connection)
                     .u16(value.handle)
                     .u8(value.indication ? kValueIndication : kValueNotification)
                     .array(value.value.data(), size));
        }
    }

    void send(double now, Bytes& out, BgapiKind kind, std::uint8_t cls, std::uint8_t id,
              const BgapiPayload& payload) {
        if (now < silentUntil_) return;
        appendBgapiMessage(out, kind, cls, id, payload.bytes());
    }

    std::uint8_t nextRandomByte() {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return static_cast<std::uint8_t>(random_ >> 24);
    }

    EventLog log_;
    std::vector<BleBike> bikes_;
    std::vector<double> nextAdvertisement_;
    std::vector<int> advertisements_;
    BgapiCommandParser parser_;
    std::vector<GattValue> notifications_;
    Radio radio_ = Radio::Idle;
    bool activeScan_ = false;
    int connectingBike_ = -1;
    double connectAt_ = 0.0;
    int connectedBike_ = -1;
    std::uint8_t bikeConnection_ = 0;
    std::vector<std::unique_ptr<FitnessDevice>> devices_;
    std::array<Link, kMaxConnections> links_{};
    std::vector<DeviceValue> deviceValues_;
    int connectingDevice_ = -1;
    std::uint16_t interval_ = 0;
    std::uint16_t timeout_ = 0;
    std::uint16_t latency_ = 0;
    double silentUntil_ = -1.0;
    bool deaf_ = false;
    std::uint32_t random_;
    const bool completionFirst_;
};

}  // namespace

std::unique_ptr<DeviceModel> makeBleDongle(const ble::BleDongleOptions& options, EventLog log) {
    return std::make_unique<BleDongle>(options, std::vector<ble::FitnessDeviceOptions>{}, std::move(log));
}

std::unique_ptr<DeviceModel> makeBleDongle(const ble::BleDongleOptions& options,
                                           const std::vector<ble::FitnessDeviceOptions>& devices,
                                           EventLog log) {
    return std::make_unique<BleDongle>(options, devices, std::move(log));
}

}  // namespace kxsim
