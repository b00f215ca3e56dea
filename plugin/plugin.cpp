#include "plugin/plugin.h"

#include "protocols/firmware_update.h"

namespace kx {

// Load-time values are the reset values, so an export called before KXInit
// works on sane state.
Plugin plugin;

DiagnosticOutput& diagnosticOutput() { return plugin.diagnostics; }

LinkState& activeLink() { return plugin.link; }
Shared<std::uint8_t>& tildeLink = plugin.link.tildeLink;
Shared<std::uint8_t>& commandLink = plugin.link.commandLink;

RecordHandOver& recordHandOver() { return plugin.handOver; }
Shared<std::int32_t>& expectedLength = plugin.handOver.expectedLength;
std::atomic<std::int32_t>& recordLength = plugin.handOver.recordLength;
std::uint8_t (&sensorRecord)[kSensorRecordCapacity] = plugin.handOver.sensorRecord;

BikePort& bikePort() { return plugin.port; }
Shared<PortHandle>& portHandle = plugin.port.portHandle;

ReaderFlags& readerFlags() { return plugin.reader; }

CaptureState& captureState() { return plugin.capture; }

DiscoveryReports& discoveryReports() { return plugin.discovery; }

BleLink& bikeBleLink() { return plugin.bikeLink; }

std::span<BleLink* const> bleLinks() {
    static BleLink* const links[] = {&plugin.bikeLink};
    return links;
}

BikeCommands& bikeCommands() { return plugin.commands; }

StrapLink& strapLink() { return plugin.strapLink; }

const FitnessChoices& fitnessChoices() { return plugin.fitnessChoices; }

BgapiChannel& dongleBgapi() { return plugin.bgapi; }

CommandReceiver& bikeCommandReceiver() { return plugin.commandReceiver; }

UpdateState& bikeUpdate() { return plugin.update; }
Shared<UpdateStep>& updateStep = plugin.update.updateStep;

// The bike group's fields under their own names (protocols/connected_bike.h).
// Bound to addresses, so they are constant-initialised and valid before any
// code runs.
ConnectedBike& connectedBike = plugin.bike;
Shared<std::uint8_t>& bikeReady = plugin.bike.bikeReady;
SharedBytes<6>& bikeIdentity = plugin.bike.bikeIdentity;
Shared<std::int32_t>& hardwareType = plugin.bike.hardwareType;
Shared<std::int32_t>& firmwareVersion = plugin.bike.firmwareVersion;
Shared<std::uint8_t>& gyroBike = plugin.bike.gyroBike;
Shared<std::uint8_t>& typeThreeBike = plugin.bike.typeThreeBike;
SharedBytes<22>& lfid = plugin.bike.lfid;

}  // namespace kx
