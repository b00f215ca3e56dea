#include "monitor_loop.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cadence_mean.h"
#include "demo_rider.h"
#include "port_check.h"
#include "record_clock.h"
#include "ride_text.h"
#include "trainer_targets.h"

namespace kxmonitor {

namespace {

std::string identityText(const PluginApi& api, const std::uint8_t* b) {
    return api.KXSenderString(b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Commands that go out once the bike is connected; their echo for the status line.
std::string sendCommands(const MonitorOptions& options, const PluginApi& api, bool firstConnection) {
    std::string sent;
    if (options.resistance) {
        api.KXSetResistance(static_cast<std::uint8_t>(*options.resistance));
        sent += " Sent resistance " + std::to_string(*options.resistance) + ".";
    }
    if (options.headset) {
        api.KXWearingHeadset(*options.headset ? 1 : 0);
        sent += std::string(" Sent headset ") + (*options.headset ? "on." : "off.");
    }
    // Only once: after an update the bike restarts and connects again.
    if (firstConnection && !options.reprogramPath.empty()) {
        api.KXReprogramBike(options.reprogramPath.c_str());
        sent += " Loaded firmware image " + options.reprogramPath + ".";
    }
    return sent;
}

}  // namespace

int runMonitor(const MonitorOptions& options, const PluginApi& api, MonitorClock& clock,
               RiderControls& controls, FrameSink& sink, const std::atomic<bool>& stop) {
    api.KXInit();
    api.KXSetGameName("kxmonitor");
    // After KXInit, which puts it back to 0; every KXConnectBike below scans with it.
    api.KXAcceptDevices(options.acceptProfiles);

    const double origin = clock.now();
    const double period = 1.0 / options.frameRate;
    const BikeAddress* wanted = options.wantedBike ? &*options.wantedBike : nullptr;

    MonitorFrame frame;
    RecordClock records;
    CadenceMean cadence;
    DemoRider rider;
    double nextAttempt = 0.0;
    double nextFrame = 0.0;
    double previousTime = 0.0;
    int attempts = 0;
    bool everConnected = false;
    bool wasConnected = false;
    std::string commandEcho;
    TrainerTargets targets(options);
    frame.acceptedProfiles = options.acceptProfiles;

    while (!stop.load(std::memory_order_relaxed) && !controls.quitRequested()) {
        const double now = clock.now() - origin;
        if (options.duration && now >= *options.duration) break;
        frame.time = now;

        if (!frame.linkOpen && now >= nextAttempt) {
            api.KXConnectBike(&frame.bike, wanted, options.acceptServiceA, options.acceptServiceB,
                              options.acceptServiceC);
            ++attempts;
            nextAttempt = now + kConnectRetrySeconds;
            frame.linkOpen = frame.bike.linkKind > 0;
            records.reset();
            cadence.reset();
            wasConnected = false;
            if (!frame.linkOpen) {
                frame.status =
                    noBikeMessage(frame.bike.linkKind) + " Attempt " + std::to_string(attempts) + ".";
                // With KX_PORTS the user named the ports: say which one failed and why.
                if (const char* ports = std::getenv("KX_PORTS"); ports && frame.bike.linkKind == NotFound)
                    if (const auto why = explainPorts(ports)) frame.status += " " + *why;
            }
        }

        targets.step(controls.takeTrainerSteps());
        bool updated = false;
        if (frame.linkOpen) {
            updated = api.KXUpdateBike(&frame.bike, static_cast<float>(now)) != 0;
            records.observe(frame.bike, updated, now);
            const bool connected = frame.bike.connected != 0;
            if (connected && !wasConnected) {
                commandEcho = sendCommands(options, api, !everConnected) + targets.send(api, true);
                everConnected = true;
            } else if (connected) {
                if (std::string sent = targets.send(api, false); !sent.empty()) commandEcho = sent;
            }
            wasConnected = connected;
            if (connected)
                cadence.observe(now, cadenceRpm(frame.bike.speed));
            else
                cadence.reset();
            frame.update.observe(frame.bike.updateProgress, now);
            if (frame.update.phase() == UpdateEstimate::Phase::Running) {
                frame.status = "Updating the bike's firmware; keep it switched on.";
            } else if (frame.update.phase() == UpdateEstimate::Phase::Done) {
                frame.status = "Firmware sent; the bike restarts and connects again.";
            } else if (frame.update.phase() == UpdateEstimate::Phase::Failed) {
                frame.status = "The bike refused the firmware image.";
            } else if (connected) {
                frame.status = "Riding." + commandEcho;
            } else if (frame.bike.linkKind == BleDongle) {
                frame.status = "BLE dongle open; searching for a wireless bike";
                if (options.acceptProfiles != 0)
                    frame.status += " or a standard device (" + profileNames(options.acceptProfiles) + ")";
                frame.status += ". Check that it is switched on";
                if (wanted) frame.status += " and that its address is " + identityText(api, wanted->bytes);
                frame.status += ".";
            } else {
                frame.status = "Port open; waiting for the bike.";
            }
        }

        frame.fitnessConnected = api.KXGetFitnessData(&frame.fitness) != 0;
        frame.sentGrade = targets.sentGrade();
        frame.sentTargetPower = targets.sentTargetPower();
        frame.identity = identityText(api, frame.bike.identity);
        frame.lfid = *api.KXGetLFID();
        frame.cadenceMean = cadence.mean();
        frame.recordAge = records.age(now);
        frame.stale = records.stale(now);

        // A stall (a slow terminal, a suspended process) counts as KX_MAX_FRAME_TIME, in
        // the motion model and in how far the rider moves.
        const float dt =
            std::min(static_cast<float>(now > previousTime ? now - previousTime : period), KX_MAX_FRAME_TIME);
        previousTime = now;
        frame.lean = options.lean ? *options.lean : controls.lean();
        MotionInput input = rider.input(frame.bike.speed, frame.lean, dt);
        api.KXUpdateMotion(&input, &frame.motion);
        rider.apply(frame.motion, dt);

        sink.frame(frame);

        nextFrame += period;
        // After a stall (a slow terminal, a suspended process) carry on from now instead of catching up.
        if (nextFrame < now) nextFrame = now;
        clock.sleepUntil(origin + nextFrame);
    }

    if (frame.linkOpen) api.KXCloseBike();
    return everConnected ? 0 : 1;
}

}  // namespace kxmonitor
