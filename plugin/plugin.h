#pragma once
// The library's state behind the C exports. The interface has no handle, so
// there is one instance, `plugin`; each group says which thread writes it.
#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "link/port_discovery.h"
#include "link/reader_thread.h"
#include "motion/motion_state.h"
#include "plugin/host_state.h"
#include "protocols/bgapi_channel.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/connected_bike.h"
#include "protocols/fitness_choices.h"
#include "protocols/strap_link.h"
#include "protocols/update_state.h"
#include "ride/bike_commands.h"
#include "ride/crank_speed.h"
#include "ride/ride_state.h"
#include "ride/standard_devices.h"

namespace kx {

struct Plugin {
    HostState host;                // host's thread only
    HostTexts texts;               // host's thread only
    DiagnosticOutput diagnostics;  // host's thread sets the handler; every thread writes, under its lock
    LinkState link;                // host's thread: the link kind and the connection number
    BikePort port;                 // both threads, under its writers' lock
    ReaderFlags reader;            // both threads, each flag's writer in its comment
    DiscoveryReports discovery;    // whichever thread discovers, under its lock
    CaptureState capture;          // both threads record, the capture writer drains; see its comment
    RecordHandOver handOver;       // both threads: receivers build and pass on the reader, the host takes
    ConnectedBike bike;            // both threads: the reader's wireless handlers identify the bike
    RideState ride;                // host's thread only
    BikeCommands commands;         // host's thread only; not reset by KXInit
    MotionState motion;            // host's thread only
    BleLink bikeLink;  // both threads, field by field: the wireless bike's connection and its times
    FitnessChoices fitnessChoices;    // host's thread; the scan reads what it accepts
    BgapiChannel bgapi;               // both threads, field by field: the dongle's sender and receiver
    CommandReceiver commandReceiver;  // reader thread; not reset by KXInit
    UpdateState update;   // both threads, field by field: the host starts an update, the reader drives it
    StrapLink strapLink;  // both threads, field by field: a heart-rate strap's connection
    StandardDeviceRide
        standardDevices;  // host's thread only: the machine's control point, the devices' readings
};

extern Plugin plugin;

}  // namespace kx
