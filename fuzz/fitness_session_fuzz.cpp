// One standard device's session driven with arbitrary attclient events, as
// the link hands them on: begun on a connection for a service the input
// picks, then group_found, find_information_found, procedure_completed,
// attribute_value and command responses in any order, with the host's
// calls (the time limit, a control point write, the connection ending and
// beginning again) in between. The readings must stay in their ranges.
//
// The input: one byte choosing the service, then a run of chunks: a kind
// byte, a time step byte (1/20 s), a length byte, then that many bytes
// (fewer at the end of the input). Every payload is handed on from an
// allocation of exactly its size. A kind below 0x80 puts the session's
// connection in the payload's first byte, so most events are its own.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/diagnostics.h"
#include "protocols/bgapi.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_session.h"

namespace {

constexpr std::uint8_t kConnection = 1;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A value the session publishes: a number, and never below its "unknown" -1.
void checkReading(float value) { check(std::isfinite(value) && value >= -1.0f); }

void swallow(const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kx::setDiagnosticHandler(swallow, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    if (size < 1) return 0;
    constexpr std::uint32_t kServices[4] = {kFitnessMachineService, kCyclingPowerService,
                                            kSpeedCadenceService, kHeartRateService};
    const std::uint32_t service = kServices[data[0] & 3];
    FitnessSession session;
    float now = 0.0f;
    session.begin(kConnection, service, now);

    for (std::size_t at = 1; at + 3 <= size;) {
        const std::uint8_t kind = data[at];
        now += data[at + 1] * 0.05f;
        std::size_t length = data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length + 1]);
        std::memcpy(bytes.get(), data + at, length);
        at += length;
        if (length > 0 && kind < 0x80) bytes[0] = kConnection;
        const BgapiPayload payload(bytes.get(), static_cast<std::uint8_t>(length));

        switch (kind % 8) {
            case 0:
                session.onGroupFound(payload);
                break;
            case 1:
                session.onInformationFound(payload);
                break;
            case 2:
                session.onProcedureCompleted(payload, now);
                break;
            case 3:
            case 4:
                session.onAttributeValue(payload, now);
                break;
            case 5:
                session.onCommandResponse(payload, now);
                break;
            case 6: {
                ControlPointRequest request;
                request.length =
                    static_cast<std::uint8_t>(length < sizeof request.bytes ? length : sizeof request.bytes);
                std::memcpy(request.bytes, bytes.get(), request.length);
                const bool sent = session.writeControlPoint(request, now);
                check(!sent || session.stage() == FitnessSession::Streaming);
                session.overdue(now);
                break;
            }
            default:
                session.end();
                check(session.stage() == FitnessSession::Idle && !session.overdue(now));
                session.begin(kConnection, service, now);
                break;
        }

        check(session.stage() <= FitnessSession::Failed);
        check(session.connection() == kConnection);
        const FitnessReadings& r = session.readings;
        for (float value : {r.cadence.load(), r.deviceSpeed.load(), r.distance.load(), r.heartRate.load()})
            checkReading(value);
        check(std::isfinite(r.power.load()) && std::isfinite(r.resistanceLevel.load()));
        // Counters never give more than a crank's limit; a machine's own cadence may say anything.
        if (service != kFitnessMachineService) check(r.cadence.load() <= 250.0f);
        if (session.stage() != FitnessSession::Streaming) check(!session.controllable());
        if (service == kHeartRateService) check(r.power.load() == -1.0f && r.cadence.load() == -1.0f);
    }
    return 0;
}
