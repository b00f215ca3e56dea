// One standard device's connection driven with attclient events built by
// hand: a scripted peripheral answers each command the session sends (and
// checks that it sends one at a time), notifications go in between.
#include "protocols/fitness_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocols/bgapi_channel.h"
#include "protocols/ble_test_wire.h"
#include "protocols/fitness_advertising.h"
#include "support/diagnostics_capture.h"

using namespace kx;
using namespace kx::test;

namespace {

// Events and commands carry this number as their first parameter. kConnection + 1 is used for
// events that belong to somebody else.
constexpr std::uint8_t kConnection = 2;

// An event's payload in an allocation of exactly its size.
class Exact {
public:
    // The copy is skipped for an empty vector because data() may then be null, which memcpy does
    // not permit even for a length of 0.
    explicit Exact(const Bytes& bytes) : copy_(new std::uint8_t[bytes.size() + 1]), size_(bytes.size()) {
        if (!bytes.empty()) std::memcpy(copy_.get(), bytes.data(), bytes.size());
    }
    // The pointer leads into copy_, so the Exact has to live as long as the payload is read. A
    // temporary passed as an argument lives until the call returns, which is how the tests use it.
    // The size is narrowed to 8 bits, so an event may hold at most 255 bytes.
    operator BgapiPayload() const { return BgapiPayload(copy_.get(), static_cast<std::uint8_t>(size_)); }

private:
    std::unique_ptr<std::uint8_t[]> copy_;
    std::size_t size_;
};

// Builds the event that ends a procedure: result 0 is success, anything else an error code.
// completed(0x040A, 1) gives 02 0A 04 01 00, both numbers low byte first.
Bytes completed(std::uint16_t result, std::uint16_t handle, std::uint8_t connection = kConnection) {
    return Bytes{connection} + u16(result) + u16(handle);
}
// The type tells why a value arrives: 0 answers a read, 1 is a notification and 2 an indication,
// as the control point sends. The session must keep them apart, since all of them come in through
// onAttributeValue().
Bytes value(std::uint16_t handle, std::uint8_t type, const Bytes& bytes,
            std::uint8_t connection = kConnection) {
    return Bytes{connection} + u16(handle) + Bytes{type} + array(bytes);
}
Bytes notification(std::uint16_t handle, const Bytes& bytes) { return value(handle, 1, bytes); }

// Counts line ends, so text after the last newline would not count as a line.
long lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// One attribute of the peripheral: services (0x2800) carry their group's end.
struct Attribute {
    std::uint16_t handle;
    // 0x2800 opens a service, 0x2803 declares a characteristic, 0x2901 is a user description and
    // 0x2902 the configuration that switches notifications or indications on. The others are the
    // types of values, such as 0x2AD2 for Indoor Bike Data.
    std::uint16_t type;
    // What a read returns; for a service it is the service's own number, low byte first.
    Bytes value = {};
    std::uint16_t end = 0;
};

// These must match the handles in machineAttributes(). A configuration does not have to follow its
// value directly: the bike data is at 0x34, its description at 0x35 and its configuration at 0x36.
constexpr std::uint16_t kFeature = 0x32, kBikeData = 0x34, kBikeDataConfig = 0x36, kRange = 0x38,
                        kControlPoint = 0x3A, kControlPointConfig = 0x3B, kStatus = 0x3D,
                        kStatusConfig = 0x3E;

// A fitness machine at handles of its own (not the simulator's), a user
// description between one value and its configuration, a service before and
// a vendor's after it.
std::vector<Attribute> machineAttributes() {
    // The declarations (0x2803) have empty values because the session never reads them: it finds a
    // value by the type that the information search reports. The range at kRange holds 10, 240 and
    // 10, in tenths.
    return {
        {0x01, 0x2800, u16(0x1800), 0x05},
        {0x02, 0x2803},
        {0x03, 0x2A00, {'B'}},
        {0x30, 0x2800, u16(0x1826), 0x3E},
        {0x31, 0x2803},
        {kFeature, 0x2ACC, {0x86, 0x54, 0, 0, 0x0C, 0x20, 0, 0}},  // resistance, power, simulation
        {0x33, 0x2803},
        {kBikeData, 0x2AD2},
        {0x35, 0x2901},
        {kBikeDataConfig, 0x2902},
        {0x37, 0x2803},
        {kRange, 0x2AD6, {0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00}},
        {0x39, 0x2803},
        {kControlPoint, 0x2AD9},
        {kControlPointConfig, 0x2902},
        {0x3C, 0x2803},
        {kStatus, 0x2ADA},
        {kStatusConfig, 0x2902},
        {0x50, 0x2800, u16(0x180A), 0x52},
    };
}

// Works on a copy, so the caller's list is unchanged until the result is assigned. Removing a
// service's entry leaves its characteristics in the list, but no group is reported for them any
// more.
std::vector<Attribute> without(std::vector<Attribute> attributes, std::uint16_t handle) {
    std::erase_if(attributes, [&](const Attribute& a) { return a.handle == handle; });
    return attributes;
}

class FitnessSessionTest : public ::testing::Test {
protected:
    void SetUp() override { installRecorder(); }
    // The output outlives the fixture, so it is cleared here rather than left set for whatever
    // runs next.
    void TearDown() override { dongleBgapi().output.store(nullptr); }

    // The commands sent since the last look, whole.
    std::vector<Bytes> takeSent() {
        std::vector<Bytes> sent = sentWire();
        // Clearing after the copy makes each call return only what is new, which answer() needs to
        // notice a second command sent too early.
        sentMessages().clear();
        return sent;
    }

    // Answers the one command sent since the last answer as the peripheral
    // does; false when none was sent. More than one is a fault.
    bool answer(float now) {
        // The record is emptied before any event is delivered, because the session sends its next
        // command from inside the handlers called below. That command then waits for the next call
        // of answer().
        const std::vector<Bytes> sent = takeSent();
        if (sent.empty()) return false;
        EXPECT_EQ(sent.size(), 1u) << "a second procedure before the first ended";
        const Bytes& m = sent.back();
        commands.push_back(m);
        // Reads a parameter low byte first. A command has the payload length in byte 1, the class
        // in 2, the command number in 3 and the connection in 4, so parameters start at 5.
        const auto at16 = [&](std::size_t at) { return static_cast<std::uint16_t>(m[at] | m[at + 1] << 8); };
        EXPECT_EQ(m[2], 4) << "an attclient command";
        EXPECT_EQ(m[4], kConnection);
        switch (m[3]) {
            case 1:  // read_by_group_type
                // Every service is reported whatever range was asked for; picking the wanted one
                // is left to the session.
                for (const Attribute& a : attributes)
                    if (a.type == 0x2800)
                        session.onGroupFound(
                            Exact(Bytes{kConnection} + u16(a.handle) + u16(a.end) + array(a.value)));
                // The groups alone move nothing on. Only this event ends the search and lets the
                // session send the next command.
                session.onProcedureCompleted(Exact(completed(0, 1)), now);
                break;
            case 3:  // find_information
                // Both ends of the range count: for 0x30 to 0x3E the service's own entry and the
                // status configuration at 0x3E are reported too.
                for (const Attribute& a : attributes)
                    if (a.handle >= at16(5) && a.handle <= at16(7))
                        session.onInformationFound(
                            Exact(Bytes{kConnection} + u16(a.handle) + array(u16(a.type))));
                session.onProcedureCompleted(Exact(completed(0, at16(5))), now);
                break;
            case 4: {  // read_by_handle
                const std::uint16_t handle = at16(5);
                // A failed read ends with a completion that carries the error, a successful one
                // with the value alone and no completion. The session has to go on after either.
                if (readErrors.count(handle)) {
                    session.onProcedureCompleted(Exact(completed(readErrors[handle], handle)), now);
                    break;
                }
                // A handle that is not in the list gets no answer at all, so the session would
                // stay in its reading stage and bringUp() would return there.
                for (const Attribute& a : attributes)
                    if (a.handle == handle) session.onAttributeValue(Exact(value(handle, 0, a.value)), now);
                break;
            }
            case 5: {  // attribute_write
                const std::uint16_t handle = at16(5);
                // A handle without an entry in writeErrors is written successfully, with result 0.
                session.onProcedureCompleted(
                    Exact(completed(writeErrors.count(handle) ? writeErrors[handle] : 0, handle)), now);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected attclient command " << int(m[3]);
        }
        // Says that a command was seen, not that it was understood: after an unexpected one the
        // session hears nothing, sends nothing, and the next call returns false.
        return true;
    }

    // Begins and answers every procedure until the session sends no more.
    void bringUp(std::uint32_t service = kFitnessMachineService, float now = 1.0f) {
        // begin() sends the first command itself, otherwise the loop below would stop at once. It
        // may be called on a session that is streaming, failed or still discovering, and starts
        // over each time.
        session.begin(kConnection, service, now);
        // Ends when an answer leads to no further command, which is so for a failed bring-up as
        // well as a finished one. Callers therefore check the stage.
        while (answer(now)) {
        }
    }

    void feed(const Bytes& payload, float now) { session.onAttributeValue(Exact(payload), now); }

    // GoogleTest builds a new fixture for each test, so session, attributes, errors and commands
    // start fresh. Tests that loop over cases within one fixture have to reset what they changed.
    FitnessSession session;
    std::vector<Attribute> attributes = machineAttributes();
    // From a handle to the error its read or write ends with. An entry stays in force for every
    // later bring-up until the map is replaced.
    std::map<std::uint16_t, std::uint16_t> readErrors, writeErrors;
    // Every command that answer() has seen, in order. It grows over several bring-ups, so tests
    // that count or index it clear it first.
    std::vector<Bytes> commands;
};

// The second byte is the payload length: connection 1, handle 2, length byte 1, then the data. A
// configuration write with its two data bytes therefore says 6.
Bytes write(std::uint16_t handle, const Bytes& data) {
    return Bytes{0x00, static_cast<std::uint8_t>(4 + data.size()), 0x04, 0x05, kConnection} + u16(handle) +
           array(data);
}

// ---------------------------------------------------------------- bring-up

TEST_F(FitnessSessionTest, FitnessMachineIsDiscoveredReadAndConfiguredOneProcedureAtATime) {
    bringUp();
    // The order matters as much as the content. The service search covers 0x0001 to 0xFFFF for
    // type 0x2800, reads come before writes, and the measurement is configured before status and
    // control point. Value 1 turns on notifications, 2 indications, which is what the control
    // point uses.
    const std::vector<Bytes> expected = {
        {0x00, 0x08, 0x04, 0x01, kConnection, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x28},
        {0x00, 0x05, 0x04, 0x03, kConnection, 0x30, 0x00, 0x3E, 0x00},  // only the machine's range
        {0x00, 0x03, 0x04, 0x04, kConnection, kFeature, 0x00},
        {0x00, 0x03, 0x04, 0x04, kConnection, kRange, 0x00},
        write(kBikeDataConfig, {0x01, 0x00}),
        write(kStatusConfig, {0x01, 0x00}),
        write(kControlPointConfig, {0x02, 0x00}),
    };
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(session.stage(), FitnessSession::Streaming);
    EXPECT_TRUE(session.controllable());
    EXPECT_TRUE(session.features().takesTargetResistance());
    EXPECT_TRUE(session.features().reportsPower());
    // The range is sent in tenths: 0x000A is 10, so 1.0, and 0x00F0 is 240, so 24.0.
    EXPECT_FLOAT_EQ(session.resistanceRange().minimum, 1.0f);
    EXPECT_FLOAT_EQ(session.resistanceRange().maximum, 24.0f);
    EXPECT_FLOAT_EQ(session.resistanceRange().increment, 1.0f);
    EXPECT_EQ(session.connection(), kConnection);
    // Ending needs no command or answer: the stage is Idle and the connection number is gone as
    // soon as the call returns.
    session.end();
    EXPECT_EQ(session.stage(), FitnessSession::Idle);
    EXPECT_EQ(session.connection(), kNoSessionConnection);
}

TEST_F(FitnessSessionTest, WhatAMachineLacksOrRefusesBesideItsMeasurementOnlyTakesItsControl) {
    const struct {
        const char* name;
        std::vector<std::uint16_t> removed;
        std::map<std::uint16_t, std::uint16_t> readErrors, writeErrors;
        // A complete machine takes 5: two reads and three configuration writes. A failed read or a
        // refused write still counts as sent. In the first case only the bike data's write
        // remains, although the configurations of status and control point are still listed:
        // without their values nobody writes to them.
        std::size_t commands;  // after the two discovery procedures
        // Differs from writable when the feature and range reads fail: the control point accepts
        // writes then, but the session does not know what the machine can be told to do.
        bool controllable;
        bool writable;  // a control point with its indications on
        // Refused configurations are reported, one line each; missing characteristics and failed
        // reads pass without a word.
        bool line;
    } cases[] = {
        {"no feature, range, status or control point",
         {kFeature, kRange, kStatus, kControlPoint},
         {},
         {},
         1,
         false,
         false,
         false},
        {"reads fail", {}, {{kFeature, 0x0402}, {kRange, 0x0401}}, {}, 5, false, true, false},
        {"control point indications refused", {}, {}, {{kControlPointConfig, 0x040D}}, 5, false, false, true},
        {"status notifications refused", {}, {}, {{kStatusConfig, 0x0403}}, 5, true, true, true},
        {"control point without its configuration", {kControlPointConfig}, {}, {}, 4, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attributes = machineAttributes();
        for (std::uint16_t handle : c.removed) attributes = without(attributes, handle);
        readErrors = c.readErrors;
        writeErrors = c.writeErrors;
        commands.clear();
        // A capture for each case, so that the line count below covers this bring-up alone.
        DiagnosticsCapture diagnostics;
        bringUp();
        EXPECT_EQ(session.stage(), FitnessSession::Streaming);
        EXPECT_EQ(commands.size(), 2 + c.commands);
        const auto firstWrite =
            std::find_if(commands.begin(), commands.end(), [](const Bytes& m) { return m[3] == 0x05; });
        // Has to be fatal, since the next line dereferences the iterator.
        ASSERT_NE(firstWrite, commands.end());
        EXPECT_EQ(*firstWrite, write(kBikeDataConfig, {0x01, 0x00})) << "the measurement is configured first";
        EXPECT_EQ(session.controllable(), c.controllable);
        // Where it is accepted, the request goes out and stays unanswered; the next case's begin()
        // has to get past the open write.
        EXPECT_EQ(session.writeControlPoint(requestControlRequest(), 2.0f), c.writable);
        // Drops the control request just sent. Left in the record, it would stand beside the next
        // bring-up's first command and look like two procedures at once.
        takeSent();
        EXPECT_EQ(diagnostics.text().empty(), !c.line) << diagnostics.text();
        if (c.line) {
            EXPECT_EQ(lineCount(diagnostics.text()), 1);
        }
    }
}

TEST_F(FitnessSessionTest, EachProfileRidesOnlyItsOwnServiceAndEnablesItsMeasurement) {
    // All three services are present in every run, so the session has to choose by the service it
    // was given and not take the first group. The strap also has a description before its
    // configuration.
    attributes = {
        {0x10, 0x2800, u16(0x1818), 0x13},
        {0x11, 0x2803},
        {0x12, 0x2A63},
        {0x13, 0x2902},
        {0x20, 0x2800, u16(0x1816), 0x23},
        {0x21, 0x2803},
        {0x22, 0x2A5B},
        {0x23, 0x2902},
        {0x40, 0x2800, u16(0x180D), 0x44},
        {0x41, 0x2803},
        {0x42, 0x2A37},
        {0x43, 0x2901},
        {0x44, 0x2902},
    };
    const struct {
        std::uint32_t service;
        std::uint16_t start, end, config;
    } cases[] = {
        {kCyclingPowerService, 0x10, 0x13, 0x13},
        {kSpeedCadenceService, 0x20, 0x23, 0x23},
        {kHeartRateService, 0x40, 0x44, 0x44},
    };
    for (const auto& c : cases) {
        commands.clear();
        bringUp(c.service);
        // Service search, characteristic search and one write: these profiles need no reads.
        // Fatal, because the elements are indexed below.
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_EQ(commands[1], (Bytes{0x00, 0x05, 0x04, 0x03, kConnection} + u16(c.start) + u16(c.end)));
        EXPECT_EQ(commands[2], write(c.config, {0x01, 0x00}));
        EXPECT_EQ(session.stage(), FitnessSession::Streaming);
        EXPECT_EQ(session.service(), c.service);
        EXPECT_FALSE(session.controllable());
    }
}

TEST_F(FitnessSessionTest, ADeviceLackingItsMeasurementOrRefusingItFailsWithOneLine) {
    const struct {
        const char* name;
        std::vector<std::uint16_t> removed;
        std::map<std::uint16_t, std::uint16_t> writeErrors;
        const char* line;
    } cases[] = {
        {"no machine service",
         {0x30},
         {},
         "Fitness device lacks the fitness machine service: looking for another\n"},
        {"no bike data",
         {kBikeData},
         {},
         "Fitness device lacks Indoor Bike Data notifications: looking for another\n"},
        {"bike data without configuration",
         {kBikeDataConfig},
         {},
         "Fitness device lacks Indoor Bike Data notifications: looking for another\n"},
        {"notifications refused",
         {},
         {{kBikeDataConfig, 0x040D}},
         "Fitness device refused Indoor Bike Data notifications (error 0x040D): looking for another\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attributes = machineAttributes();
        // Without 0x30 the bring-up ends after the service search. The next two cases fail after
        // the characteristic search, as a value without its configuration cannot be switched on.
        // Only the last gets as far as a write.
        for (std::uint16_t handle : c.removed) attributes = without(attributes, handle);
        writeErrors = c.writeErrors;
        DiagnosticsCapture diagnostics;
        bringUp();
        EXPECT_EQ(session.stage(), FitnessSession::Failed);
        EXPECT_EQ(diagnostics.text(), c.line);
        EXPECT_FALSE(session.overdue(100.0f)) << "a failed bring-up waits for nothing";
        // Nothing more happens on the connection.
        feed(notification(kBikeData, {0x00, 0x00, 0x10, 0x00}), 2.0f);
        // The record fed is well formed, flags 0 and a speed of 0x0010, so the count does not stay
        // at 0 merely because the data was malformed.
        EXPECT_EQ(session.readings.notifications.load(), 0u);
        EXPECT_TRUE(takeSent().empty());
    }
}

TEST_F(FitnessSessionTest, DiscoveryErrorsEndTheBringUpAndNotFoundEndsASearch) {
    DiagnosticsCapture diagnostics;
    session.begin(kConnection, kFitnessMachineService, 0.0f);
    // Takes the service search out of the record, as the events here are given by hand instead of
    // by answer().
    takeSent();
    // A service search that ends with "attribute not found" keeps what it found.
    session.onGroupFound(Exact(Bytes{kConnection} + u16(0x30) + u16(0x3E) + array(u16(0x1826))));
    // 0x040A is how a peripheral says that nothing more lies in the range. With the machine's
    // group already found the session goes on and sends the characteristic search.
    session.onProcedureCompleted(Exact(completed(0x040A, 1)), 0.1f);
    ASSERT_EQ(takeSent().size(), 1u);
    EXPECT_EQ(session.stage(), FitnessSession::Discovering);
    // Any other error is final even in the middle of discovery, and the line names the procedure
    // it ended.
    session.onProcedureCompleted(Exact(completed(0x0181, 0x30)), 0.2f);
    EXPECT_EQ(session.stage(), FitnessSession::Failed);
    EXPECT_EQ(diagnostics.text(),
              "Fitness device: characteristic discovery ended with error 0x0181: looking for another\n");

    // A command the dongle refuses at once ends its procedure the same way.
    diagnostics.clear();
    session.begin(kConnection, kFitnessMachineService, 0.0f);
    // Result 0 only says that the dongle accepted the command. The procedure is still open and its
    // own completion has to follow, so the stage must not change yet.
    session.onCommandResponse(Exact(Bytes{kConnection} + u16(0)), 0.0f);
    EXPECT_EQ(session.stage(), FitnessSession::Discovering);
    session.onCommandResponse(Exact(Bytes{kConnection} + u16(0x0181)), 0.0f);
    EXPECT_EQ(session.stage(), FitnessSession::Failed);
    EXPECT_EQ(diagnostics.text(),
              "Fitness device: service discovery ended with error 0x0181: looking for another\n");
}

TEST_F(FitnessSessionTest, EventsOfAnotherConnectionChangeNothing) {
    session.begin(kConnection, kFitnessMachineService, 0.0f);
    takeSent();
    // Connection 3 reports exactly the group that is being looked for, followed by a completion.
    // Taking either would send the characteristic search.
    session.onGroupFound(Exact(Bytes{kConnection + 1} + u16(0x30) + u16(0x3E) + array(u16(0x1826))));
    session.onProcedureCompleted(Exact(completed(0, 1, kConnection + 1)), 0.1f);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(session.stage(), FitnessSession::Discovering);
    bringUp();
    // The bike data's handle is known by now and the record is well formed, so the connection
    // number alone keeps it out.
    feed(value(kBikeData, 1, {0x00, 0x00, 0x10, 0x00}, kConnection + 1), 2.0f);
    EXPECT_EQ(session.readings.notifications.load(), 0u);
}

TEST_F(FitnessSessionTest, OnlyTheRiddenServicesOwnCharacteristicsAreRead) {
    // A strap that lists a bike's data and a machine's feature inside its heart rate service.
    attributes = {{0x40, 0x2800, u16(0x180D), 0x47},
                  {0x41, 0x2803},
                  {0x42, 0x2A37},
                  {0x43, 0x2902},
                  {0x44, 0x2803},
                  {0x45, 0x2AD2},
                  {0x46, 0x2902},
                  {0x47, 0x2ACC, {0x86, 0x54, 0, 0, 0x0C, 0x20, 0, 0}}};
    bringUp(kHeartRateService);
    // Service search, characteristic search and the write to 0x43. The bike data at 0x45 and the
    // feature at 0x47 lie within the searched range but belong to another profile.
    EXPECT_EQ(commands.size(), 3u) << "no read, one configuration";
    EXPECT_EQ(session.stage(), FitnessSession::Streaming);
    // On a fitness machine this same record gives 150 W, as a later test shows.
    feed(notification(0x45, {0x40, 0x00, 0x10, 0x27, 0x96, 0x00}), 2.0f);
    EXPECT_EQ(session.readings.notifications.load(), 0u);
    // -1 stands for a power that was never reported, as distinct from 0 W.
    EXPECT_FLOAT_EQ(session.readings.power.load(), -1.0f);
}

TEST_F(FitnessSessionTest, EveryProcedureHasItsTimeLimitAndAControlWriteItsOwn) {
    session.begin(kConnection, kFitnessMachineService, 10.0f);
    takeSent();
    // The limit itself is still in time; only a moment beyond it is overdue.
    EXPECT_FALSE(session.overdue(10.0f + kFitnessProcedureSeconds));
    EXPECT_TRUE(session.overdue(10.0f + kFitnessProcedureSeconds + 0.01f));
    // Each procedure's limit starts when it is sent.
    session.onGroupFound(Exact(Bytes{kConnection} + u16(0x30) + u16(0x3E) + array(u16(0x1826))));
    session.onProcedureCompleted(Exact(completed(0, 1)), 14.0f);
    // The characteristic search was sent at 14.0. Counted from begin() at 10.0 it would be overdue
    // by now; 18.0 and 19.5 together place the limit between 4 and 5.5 seconds.
    EXPECT_FALSE(session.overdue(18.0f));
    EXPECT_TRUE(session.overdue(19.5f));
    commands.clear();
    while (answer(20.0f)) {
    }
    ASSERT_EQ(session.stage(), FitnessSession::Streaming);
    // Once streaming, no procedure is open and a silent device is not overdue here, however long
    // it lasts.
    EXPECT_FALSE(session.overdue(100.0f));

    ASSERT_TRUE(session.writeControlPoint(requestControlRequest(), 30.0f));
    EXPECT_EQ(takeSent(), std::vector<Bytes>{write(kControlPoint, {0x00})});
    // The first write has no completion yet. The second is turned down, not queued, so the caller
    // has to try again.
    EXPECT_FALSE(session.writeControlPoint(startOrResumeRequest(), 30.1f)) << "one write at a time";
    EXPECT_FALSE(session.overdue(30.0f + kFitnessProcedureSeconds));
    EXPECT_TRUE(session.overdue(30.0f + kFitnessProcedureSeconds + 0.01f));
    // This comes after the limit, but overdue() only reports: the late completion still closes the
    // write, and as a success.
    session.onProcedureCompleted(Exact(completed(0, kControlPoint)), 36.0f);
    EXPECT_FALSE(session.overdue(60.0f));
    EXPECT_EQ(session.control.writeFailures.load(), 0u);

    // Without a time the write's limit starts at the host's next look.
    ASSERT_TRUE(session.writeControlPoint(startOrResumeRequest()));
    // The first look starts the clock and so cannot be overdue itself. From here the limit runs
    // from 70.0.
    EXPECT_FALSE(session.overdue(70.0f));
    EXPECT_FALSE(session.overdue(70.0f + kFitnessProcedureSeconds));
    EXPECT_TRUE(session.overdue(70.0f + kFitnessProcedureSeconds + 0.01f));
    // An error ends the write as a success does, freeing the place for the next one, but it is
    // counted for the host.
    session.onProcedureCompleted(Exact(completed(0x0405, kControlPoint)), 80.0f);
    EXPECT_EQ(session.control.writeFailures.load(), 1u);
    // A write the dongle refuses at once fails too.
    ASSERT_TRUE(session.writeControlPoint(startOrResumeRequest(), 81.0f));
    session.onCommandResponse(Exact(Bytes{kConnection} + u16(0x0181)), 81.0f);
    EXPECT_EQ(session.control.writeFailures.load(), 2u);
    // This write is left open on purpose: end() has to drop it together with its time limit, and
    // no further write is accepted without a connection.
    EXPECT_TRUE(session.writeControlPoint(startOrResumeRequest(), 82.0f));
    session.end();
    EXPECT_FALSE(session.overdue(200.0f));
    EXPECT_FALSE(session.writeControlPoint(startOrResumeRequest(), 200.0f));
}

// ---------------------------------------------------------------- notifications

TEST_F(FitnessSessionTest, NotificationsArrivingBetweenProceduresAreTakenOnceTheirHandleIsKnown) {
    session.begin(kConnection, kFitnessMachineService, 0.0f);
    answer(0.0f);  // the services
    // Only the service groups are known at this point, so 0x34 cannot yet be matched to the bike
    // data and the record is lost, not kept for later.
    feed(notification(kBikeData, {0x40, 0x00, 0x10, 0x27, 0x96, 0x00}), 0.05f);
    EXPECT_EQ(session.readings.notifications.load(), 0u) << "no handle known yet";
    answer(0.1f);  // the characteristics; the feature's read goes out
    feed(notification(kBikeData, {0x40, 0x00, 0x10, 0x27, 0x96, 0x00}), 0.15f);
    EXPECT_EQ(session.readings.notifications.load(), 1u);
    // Flags 0x0040 announce power after the speed. The speed 0x2710 is 10000 hundredths, 100 km/h,
    // and 0x0096 is 150 W.
    EXPECT_FLOAT_EQ(session.readings.power.load(), 150.0f);
    EXPECT_FLOAT_EQ(session.readings.deviceSpeed.load(), 100.0f);
    // Times are those the caller passes in; the record itself brings none.
    EXPECT_FLOAT_EQ(session.readings.recordTime.load(), 0.15f);
    EXPECT_EQ(session.stage(), FitnessSession::Reading);
    // A notification is not the read's answer, even of the handle being read.
    feed(notification(kFeature, {0, 0, 0, 0, 0, 0, 0, 0}), 0.16f);
    EXPECT_EQ(session.stage(), FitnessSession::Reading);
    // The record was not emptied since the read went out, so a size of 1 means that neither
    // notification made the session send anything.
    EXPECT_EQ(sentWire().size(), 1u) << "the read alone, still under way";
    while (answer(0.2f)) {
    }
    EXPECT_EQ(session.stage(), FitnessSession::Streaming);
    // Comes from the read's own answer. Had the eight zero bytes of the notification been taken as
    // the feature, no target would be supported.
    EXPECT_TRUE(session.features().takesTargetResistance());
}

TEST_F(FitnessSessionTest, MalformedNotificationsAreDroppedWithOneLinePerTenSeconds) {
    bringUp();
    DiagnosticsCapture diagnostics;
    const Bytes cut = notification(kBikeData, {0x40, 0x00, 0x10, 0x27, 0x96});  // power cut short
    // The first fault is reported at once and starts the ten seconds.
    feed(cut, 10.0f);
    EXPECT_EQ(diagnostics.text(),
              "Fitness device: malformed Indoor Bike Data dropped (1 since the last line)\n");
    // Four more at 11.0 to 14.0 are counted without a line. The short event at 15.0 and the status
    // at 16.0 make it six.
    for (int i = 1; i <= 4; ++i) feed(cut, 10.0f + static_cast<float>(i));
    // The value's length byte claims more than the event holds.
    feed(Bytes{kConnection} + u16(kBikeData) + Bytes{1, 6, 0x40, 0x00}, 15.0f);
    feed(notification(kStatus, {0x08, 0x01}), 16.0f);  // target power changed without its s16
    EXPECT_EQ(lineCount(diagnostics.text()), 1);
    // Ten seconds after the first line the next one is due. It names only the characteristic that
    // triggered it, here a control point value that does not start with the response code 0x80,
    // but counts all 7 dropped since.
    feed(notification(kControlPoint, {0x81, 0x00, 0x01}), 20.0f);
    EXPECT_EQ(diagnostics.text(),
              "Fitness device: malformed Indoor Bike Data dropped (1 since the last line)\n"
              "Fitness device: malformed Fitness Machine Control Point dropped (7 since the last line)\n");
    EXPECT_EQ(session.readings.notifications.load(), 0u);
    EXPECT_EQ(session.control.responses.load(), 0u);
    EXPECT_EQ(session.control.controlLost.load(), 0u);
    // Bytes after the last field are no fault.
    feed(notification(kBikeData, {0x40, 0x00, 0x10, 0x27, 0x96, 0x00, 0xEE}), 21.0f);
    // Flags 0x0040 are satisfied by the first six bytes; the 0xEE after them is ignored.
    EXPECT_EQ(session.readings.notifications.load(), 1u);
}

TEST_F(FitnessSessionTest, IndoorBikeDataSplitOverTwoNotificationsIsOneRecord) {
    bringUp();
    // More data; average speed 20.00, cadence 80 rpm, average cadence, distance 1000 m.
    const Bytes first = {0x1F, 0x00, 0xD0, 0x07, 0xA0, 0x00, 0xA0, 0x00, 0xE8, 0x03, 0x00};
    // Speed 24.00 km/h, resistance 12, power 150 W, heart rate 96.
    const Bytes second = {0x60, 0x02, 0x60, 0x09, 0x0C, 0x00, 0x96, 0x00, 0x60};
    // Bit 0 of flags 0x001F means that more data follows and that this part has no current speed.
    // Its fields are held back until a part with that bit clear, as in 0x0260, completes the
    // record.
    feed(notification(kBikeData, first), 4.9f);
    EXPECT_EQ(session.readings.notifications.load(), 0u) << "half a record";
    feed(notification(kBikeData, second), 5.0f);
    EXPECT_EQ(session.readings.notifications.load(), 1u);
    // Sent in halves: 0x00A0 is 160, so 80 rpm. It comes from the first part, which shows that the
    // second did not wipe it.
    EXPECT_FLOAT_EQ(session.readings.cadence.load(), 80.0f);
    // The time of the part that completes the record, not the 4.9 of the part that held the
    // cadence.
    EXPECT_FLOAT_EQ(session.readings.lastCadenceTime.load(), 5.0f);
    EXPECT_FLOAT_EQ(session.readings.deviceSpeed.load(), 24.0f);
    EXPECT_FLOAT_EQ(session.readings.power.load(), 150.0f);
    // Whole units, unlike the tenths of the range: 0x000C is 12.
    EXPECT_FLOAT_EQ(session.readings.resistanceLevel.load(), 12.0f);
    EXPECT_FLOAT_EQ(session.readings.heartRate.load(), 96.0f);
    // The machine's total of 1000 m becomes the base, so a ride does not start with distance from
    // before the connection.
    EXPECT_FLOAT_EQ(session.readings.distance.load(), 0.0f) << "from the first total seen";
    // No earlier record exists, so there is no span to integrate the cadence over.
    EXPECT_EQ(session.readings.crankEighths.load(), 0);

    // 1.5 s later: 1012 m, and the cadence integrated over the time between the reports.
    feed(notification(kBikeData, {0x1F, 0x00, 0xD0, 0x07, 0xA0, 0x00, 0xA0, 0x00, 0xF4, 0x03, 0x00}), 6.4f);
    feed(notification(kBikeData, second), 6.5f);
    EXPECT_EQ(session.readings.notifications.load(), 2u);
    // 0x0003F4 is 1012, less the base of 1000.
    EXPECT_FLOAT_EQ(session.readings.distance.load(), 12.0f);
    // The span runs between the completing parts, 5.0 to 6.5. 80 / 60 * 1.5 gives 2 revolutions,
    // kept as 16 eighths.
    EXPECT_EQ(session.readings.crankEighths.load(), 16) << "80 rpm for 1.5 s: 2 revolutions";
}

TEST_F(FitnessSessionTest, CrankCountersWrapAndARepeatedEventKeepsTheCadence) {
    attributes = {{0x10, 0x2800, u16(0x1818), 0x13}, {0x11, 0x2803}, {0x12, 0x2A63}, {0x13, 0x2902}};
    bringUp(kCyclingPowerService);
    // Flags: wheel and crank. Power, wheel revolutions (u32) and time (1/2048 s), crank and time (1/1024 s).
    const auto cp = [](std::uint16_t power, std::uint32_t wheel, std::uint16_t wheelTime, std::uint16_t crank,
                       std::uint16_t crankTime) {
        // Flags 0x0030 announce the wheel fields and then the crank fields. The 32-bit wheel count
        // goes out as two halves, the low one first.
        return Bytes{0x30, 0x00} + u16(power) + u16(static_cast<std::uint16_t>(wheel)) +
               u16(static_cast<std::uint16_t>(wheel >> 16)) + u16(wheelTime) + u16(crank) + u16(crankTime);
    };
    feed(notification(0x12, cp(200, 0xFFFFFFF0, 0xF000, 0xFFFE, 0xFC00)), 1.0f);
    EXPECT_FLOAT_EQ(session.readings.power.load(), 200.0f);
    // 0 and not -1: the sensor has crank data, but one sample gives no rate yet.
    EXPECT_FLOAT_EQ(session.readings.cadence.load(), 0.0f) << "the first sample is the base";
    EXPECT_EQ(session.readings.crankEighths.load(), 0);
    // 3 crank revolutions across the wrap in 3 s; 20 wheel turns in 2 s (2048 ticks a second).
    feed(notification(0x12, cp(210, 0x00000004, 0x0000, 0x0001, 0x0800)), 4.0f);
    // Differences are taken in 16 bits: 0x0001 - 0xFFFE is 3 turns, and 0x0800 - 0xFC00 is 0x0C00,
    // 3072 ticks or 3 s. Without the wrap the count would appear to fall.
    EXPECT_FLOAT_EQ(session.readings.cadence.load(), 60.0f);
    EXPECT_FLOAT_EQ(session.readings.lastCadenceTime.load(), 4.0f);
    EXPECT_EQ(session.readings.crankEighths.load(), 24);
    // The wheel goes from 0xFFFFFFF0 to 4, 20 turns, in 0x1000 ticks, 2 s at 2048 a second. That
    // is 600 turns a minute of 2.096 m, about 75.5 km/h. The two feeds are 3 s apart, so the time
    // has to come from the sensor's ticks.
    EXPECT_NEAR(session.readings.deviceSpeed.load(), 20 * 60 / 2.0 * 2.096 * 0.06, 0.01);
    EXPECT_NEAR(session.readings.distance.load(), 20 * 2.096, 0.001);
    // The same event again, later: the cadence and its time stand; the host lets it go stale.
    feed(notification(0x12, cp(205, 0x00000004, 0x0000, 0x0001, 0x0800)), 5.0f);
    // Still counted as a report, as is its record time below, so the host can tell a rider who
    // stopped pedalling from a sensor that fell silent.
    EXPECT_EQ(session.readings.notifications.load(), 3u);
    EXPECT_FLOAT_EQ(session.readings.cadence.load(), 60.0f);
    EXPECT_FLOAT_EQ(session.readings.lastCadenceTime.load(), 4.0f);
    EXPECT_EQ(session.readings.crankEighths.load(), 24);
    EXPECT_FLOAT_EQ(session.readings.recordTime.load(), 5.0f);
}

TEST_F(FitnessSessionTest, SpeedSensorWheelTicksAt1024AndAStrapGivesItsRateAndNewestBeat) {
    attributes = {{0x20, 0x2800, u16(0x1816), 0x23}, {0x21, 0x2803}, {0x22, 0x2A5B}, {0x23, 0x2902},
                  {0x40, 0x2800, u16(0x180D), 0x43}, {0x41, 0x2803}, {0x42, 0x2A37}, {0x43, 0x2902}};
    bringUp(kSpeedCadenceService);
    const auto csc = [](std::uint32_t wheel, std::uint16_t wheelTime) {
        // Flags 0x01 announce wheel data alone, with no crank fields after it.
        return Bytes{0x01} + u16(static_cast<std::uint16_t>(wheel)) +
               u16(static_cast<std::uint16_t>(wheel >> 16)) + u16(wheelTime);
    };
    feed(notification(0x22, csc(100, 0x0000)), 1.0f);
    feed(notification(0x22, csc(110, 0x0800)), 3.0f);  // 10 turns in 2 s
    // 0x0800 is 2048 ticks, 2 s at this sensor's 1024 a second: 10 turns make 300 a minute, about
    // 37.7 km/h. The power meter's rate of 2048 would double the speed.
    EXPECT_NEAR(session.readings.deviceSpeed.load(), 10 * 30 * 2.096 * 0.06, 0.01);
    EXPECT_FLOAT_EQ(session.readings.cadence.load(), -1.0f) << "no crank data";

    // The same session starts over on another service. Its readings have to start over too, as the
    // count of 2 at the end shows.
    bringUp(kHeartRateService);
    // Flags 0x10: the rate takes one byte and beat intervals follow it. With several in a report
    // the last is the newest, 0x0400 or 1024.
    feed(notification(0x42, {0x10, 62, 0xB1, 0x03, 0x00, 0x04}), 2.0f);  // 62 bpm, RR 945 then 1024
    EXPECT_FLOAT_EQ(session.readings.heartRate.load(), 62.0f);
    EXPECT_EQ(session.readings.lastRrInterval.load(), 1024);
    // Bit 0 of the flags widens the rate to 16 bits: 0x012C is 300. Read as one byte it would be
    // 44.
    feed(notification(0x42, {0x01, 0x2C, 0x01}), 3.0f);  // 300 bpm as u16, no RR
    EXPECT_FLOAT_EQ(session.readings.heartRate.load(), 300.0f);
    // Set back to 0 by a report without intervals, so the beat before is not taken for a new one.
    EXPECT_EQ(session.readings.lastRrInterval.load(), 0);
    EXPECT_FLOAT_EQ(session.readings.recordTime.load(), 3.0f);
    EXPECT_EQ(session.readings.notifications.load(), 2u);
    EXPECT_FLOAT_EQ(session.readings.power.load(), -1.0f);
}

TEST_F(FitnessSessionTest, ControlPointResponsesAndControlEndingStatusesReachTheHost) {
    bringUp();
    // 0x80 marks a response, then come the operation answered and its result. The counter rises
    // with each, so the host sees a new response even when operation and result repeat.
    feed(value(kControlPoint, 2, {0x80, 0x05, 0x01}), 3.0f);
    EXPECT_EQ(session.control.responses.load(), 1u);
    EXPECT_EQ(session.control.responseOp.load(), 0x05);
    EXPECT_EQ(session.control.responseResult.load(), 0x01);
    feed(value(kControlPoint, 2, {0x80, 0x04, 0x03, 0x00}), 3.1f);  // a response parameter after the result
    EXPECT_EQ(session.control.responses.load(), 2u);
    EXPECT_EQ(session.control.responseResult.load(), 0x03);

    // Control lost and a reset are told apart: a reset also lost the settings.
    const struct {
        // Running totals after each status, not what it adds. 0xFF raises controlLost to 1, 0x02
        // changes nothing, and 0x01 raises resets alone and leaves controlLost at 1, so the host
        // has to watch both counters.
        Bytes status;
        std::uint32_t lost;
        std::uint32_t resets;
    } statuses[] = {
        {{0x04}, 0, 0}, {{0x12, 0, 0, 0x22, 0x01, 0x28, 0x33}, 0, 0}, {{0xFF}, 1, 0}, {{0x02, 0x01}, 1, 0},
        {{0x01}, 1, 1},
    };
    for (const auto& s : statuses) {
        feed(notification(kStatus, s.status), 4.0f);
        EXPECT_EQ(session.control.controlLost.load(), s.lost);
        EXPECT_EQ(session.control.resets.load(), s.resets);
    }
    EXPECT_EQ(session.readings.notifications.load(), 0u) << "no measurement among them";
}

}  // namespace
