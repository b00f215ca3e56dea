// Connection lifecycle: KXConnectBike, KXCloseBike, PS4SetBackground.
#include "link/connection.h"

#include "KXPlugin.h"
#include "link/capture.h"
#include "link/port_discovery.h"
#include "link/port_write.h"
#include "link/reader_thread.h"
#include "plugin/diagnostics.h"
#include "plugin/plugin_state.h"
#include "protocols/ble_link.h"

using namespace kx;

namespace {

void resetBikeState(BikeState& s, std::int32_t kind) {
    s.linkKind = kind;
    s.recordTime = 0.0f;
    s.pulseTime = 0.0f;
    s.heartRate = 0.0f;
    s.speed = 0.0f;
    s.updateProgress = 0.0f;
    s.voltage = -1.0f;
    s.crankCount = 0;
    s.analogInput = -1;
    s.hardwareType = -1;
    s.firmwareVersion = -1;
    s.button0 = s.button1 = s.button2 = s.button3 = s.button4 = 0;
    s.button5 = s.button6 = s.button7 = s.button8 = s.button9 = 0;
    for (auto& b : s.identity) b = 0;
}

}  // namespace

extern "C" KX_API void KXConnectBike(BikeState* state, const BikeAddress* wanted, KXBool acceptA,
                                     KXBool acceptB, KXBool acceptC) {
    if (state == nullptr) return;
    diag("Connect bike\n");
    if (expectedLength > 0) return;
    CaptureConnectScope capture(state, wanted, acceptA, acceptB, acceptC);

    const std::int32_t k = openBikePort();

    resetBikeState(*state, k);
    tildeLink = 0;
    commandLink = 0;
    typeThreeBike = 0;
    gyroBike = 0;
    acceptServiceA = acceptA;
    acceptServiceB = acceptB;
    acceptServiceC = acceptC;

    if (k <= 0) {
        state->connected = 0;
        return;
    }

    recordLength.store(0, std::memory_order_release);
    switch (k) {
        case TildeSerial:
            state->connected = 1;
            bikeReady = 1;
            tildeLink = 1;
            expectedLength = 22;
            break;
        case CommandSerial:
            state->connected = 1;
            state->hardwareType = 3;
            bikeReady = 1;
            commandLink = 1;
            typeThreeBike = 1;
            expectedLength = 8;
            break;
        default:  // BleDongle
            state->connected = 0;
            bleReset();
            hardwareType = 0;
            firmwareVersion = 0;
            expectedLength = 1;
            bleStartLink(wanted ? wanted->bytes : nullptr);
            break;
    }

    if (!startReaderThread()) {
        // The port stays open; the next discovery closes it first.
        expectedLength = 0;
        state->linkKind = NotFound;
        state->connected = 0;
    }
}

extern "C" KX_API void KXCloseBike(void) {
    if (expectedLength <= 0) return;
    diag("CloseBike\n");
    CaptureCloseScope capture;
    if (!tildeLink && !commandLink) bleClose();
    expectedLength = 0;
    // Unlike a plain flag, this waits for the reader to end, so a connect
    // right after never leaves two readers on the port.
    stopReaderThread();
    closeBikePort();
}

extern "C" KX_API void PS4SetBackground(KXBool background) {
    diag("set_background %d\n", background);
    captureMarker(CaptureMarker::Background, background ? 1 : 0);
    if (background)
        suspendRequested = 1;
    else
        resumeRequested = 1;
    interruptReader();
}

namespace kx {

void endConnectionForInit() {
    if (expectedLength > 0) KXCloseBike();
    stopReaderThread();
}

}  // namespace kx
