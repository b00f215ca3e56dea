#include "plugin/plugin.h"

#include "protocols/firmware_update.h"

namespace kx {

// Load-time values are the reset values, so an export called before KXInit
// works on sane state.
Plugin plugin;

DiagnosticOutput& diagnosticOutput() { return plugin.diagnostics; }

LinkState& activeLink() { return plugin.link; }

RecordHandOver& recordHandOver() { return plugin.handOver; }

BikePort& bikePort() { return plugin.port; }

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

AcceptedServices& acceptedServices() { return plugin.acceptedServices; }

BgapiChannel& dongleBgapi() { return plugin.bgapi; }

CommandReceiver& bikeCommandReceiver() { return plugin.commandReceiver; }

UpdateState& bikeUpdate() { return plugin.update; }

ConnectedBike& connectedBike() { return plugin.bike; }

}  // namespace kx
