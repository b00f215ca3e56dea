// The monitor's command line: what a run gets from it, and what is refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "KXPlugin.h"
#include "monitor_options.h"

namespace kxmonitor {
namespace {

ParsedCommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kxmonitor");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::array<std::uint8_t, 6> bytesOf(const BikeAddress& a) {
    return {a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3], a.bytes[4], a.bytes[5]};
}

TEST(MonitorOptions, DefaultsRideAnyBikeOnAllServicesAt90HzUntilStopped) {
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options);
    const MonitorOptions& o = *parsed.options;
    EXPECT_TRUE(o.libraryPath.empty());
    EXPECT_FALSE(o.wantedBike);
    EXPECT_TRUE(o.acceptServiceA && o.acceptServiceB && o.acceptServiceC);
    EXPECT_EQ(o.frameRate, 90.0);
    EXPECT_FALSE(o.lean);
    EXPECT_FALSE(o.json);
    EXPECT_TRUE(o.recordPath.empty());
    EXPECT_FALSE(o.duration);
    EXPECT_FALSE(o.resistance);
    EXPECT_FALSE(o.headset);
    EXPECT_TRUE(o.reprogramPath.empty());
    EXPECT_EQ(o.acceptProfiles, 0u);  // the project's bikes only
    EXPECT_FALSE(o.grade);
    EXPECT_FALSE(o.targetPower);
}

TEST(MonitorOptions, EveryFlagReachesTheRun) {
    const std::string image = testing::TempDir() + "kxmonitor_image.bin";
    std::FILE* f = std::fopen(image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("image", f);
    std::fclose(f);

    const auto parsed = parse({"--library",
                               "/opt/libKXPlugin.so",
                               "--bike",
                               "00:1F:A0:FF:09:10",
                               "--services",
                               "ca",
                               "--rate",
                               "30",
                               "--lean",
                               "-0.5",
                               "--json",
                               "--record",
                               "ride.csv",
                               "--duration",
                               "5",
                               "--resistance",
                               "0",
                               "--headset",
                               "off",
                               "--reprogram",
                               image,
                               "--capture",
                               "ride.kxcap",
                               "--note",
                               "its events go to kxsim.log",
                               "--accept",
                               "ftms,hr",
                               "--grade",
                               "-2.5"});
    ASSERT_TRUE(parsed.options) << parsed.message;
    const MonitorOptions& o = *parsed.options;
    EXPECT_EQ(o.libraryPath, "/opt/libKXPlugin.so");
    ASSERT_TRUE(o.wantedBike);
    EXPECT_EQ(bytesOf(*o.wantedBike), (std::array<std::uint8_t, 6>{0x00, 0x1F, 0xA0, 0xFF, 0x09, 0x10}));
    EXPECT_TRUE(o.acceptServiceA);
    EXPECT_FALSE(o.acceptServiceB);
    EXPECT_TRUE(o.acceptServiceC);
    EXPECT_EQ(o.frameRate, 30.0);
    EXPECT_EQ(o.lean, -0.5f);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.recordPath, "ride.csv");
    EXPECT_EQ(o.duration, 5.0);
    EXPECT_EQ(o.resistance, 0);  // level 0 is a level, not "no command"
    EXPECT_EQ(o.headset, false);
    EXPECT_EQ(o.reprogramPath, image);
    EXPECT_EQ(o.capturePath, "ride.kxcap");
    EXPECT_EQ(o.note, "its events go to kxsim.log");
    EXPECT_EQ(o.acceptProfiles, KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE);
    EXPECT_EQ(o.grade, -2.5f);
    EXPECT_FALSE(o.targetPower);
    // The other mode instead of the grade; 0 W is a target, not "no command".
    const auto erg = parse({"--target-power", "0"});
    ASSERT_TRUE(erg.options) << erg.message;
    EXPECT_EQ(erg.options->targetPower, 0.0f);
    EXPECT_FALSE(erg.options->grade);
}

TEST(MonitorOptions, RefusedCommandLinesExitWithTheUsageCode) {
    const std::vector<std::vector<std::string>> refused = {
        {"--resistance", "26"},
        {"--resistance", "-1"},
        {"--headset", "yes"},
        {"--services", "d"},
        {"--services", ""},
        {"--rate", "0"},
        {"--duration", "0"},
        {"--duration", "-3"},
        {"--lean", "1.5"},
        {"--bike", "001FA0FF09"},
        {"--reprogram", "/nonexistent/image.bin"},
        {"--no-such-flag"},
        {"--duration"},
        {"--accept", "ftms,bike"},
        {"--accept", ""},
        {"--grade", "nan"},
        {"--grade", "1", "--target-power", "100"},  // two modes at once
    };
    for (const auto& args : refused) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const auto parsed = parse(args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exitCode, kExitUsage);
        EXPECT_TRUE(parsed.toStderr);
        EXPECT_FALSE(parsed.message.empty());
    }
}

TEST(MonitorOptions, RangeErrorsNameTheOptionAndItsBounds) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--duration", "0"}, "--duration must be above 0"},
        {{"--duration", "-3"}, "--duration must be above 0"},
        {{"--rate", "0"}, "--rate must be between 1 and 1000"},
        {{"--rate", "1001"}, "--rate must be between 1 and 1000"},
        {{"--lean", "1.5"}, "--lean must be between -1 and 1"},
        {{"--resistance", "26"}, "--resistance must be between 0 and 25"},
        {{"--grade", "25.5"}, "--grade must be between -25 and 25"},
        {{"--target-power", "-10"}, "--target-power must be between 0 and 2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto parsed = parse(c.args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exitCode, kExitUsage);
        EXPECT_EQ(parsed.message.rfind(std::string("kxmonitor: ") + c.message + "\n", 0), 0u)
            << parsed.message;
    }
    EXPECT_TRUE(
        parse({"--duration", "0.5", "--rate", "1000", "--lean", "-1", "--resistance", "0", "--grade", "-25"})
            .options);
    EXPECT_TRUE(parse({"--target-power", "2000"}).options);
}

TEST(MonitorOptions, HelpListsTheFlagsAndSucceeds) {
    const auto parsed = parse({"--help"});
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_FALSE(parsed.toStderr);
    for (const char* flag :
         {"--json", "--record", "--duration", "--resistance", "--headset", "--reprogram", "--capture",
          "--bike", "--services", "--library", "--lean", "--rate", "--accept", "--grade", "--target-power"})
        EXPECT_NE(parsed.message.find(flag), std::string::npos) << flag;
}

TEST(ProfileNames, AreTheBitsKXAcceptDevicesTakes) {
    const struct {
        const char* text;
        std::uint32_t profiles;
    } accepted[] = {
        {"ftms", KX_PROFILE_FITNESS_MACHINE},
        {"power,csc", KX_PROFILE_CYCLING_POWER | KX_PROFILE_SPEED_CADENCE},
        {"hr,ftms,hr", KX_PROFILE_HEART_RATE | KX_PROFILE_FITNESS_MACHINE},
        {"ftms,power,csc,hr", 0x0fu},
    };
    for (const auto& c : accepted) EXPECT_EQ(parseProfiles(c.text), c.profiles) << c.text;
    for (const char* text : {"", ",", "ftms,", ",hr", "ftms hr", "FTMS", "heart"})
        EXPECT_FALSE(parseProfiles(text)) << '"' << text << '"';
}

TEST(BikeAddressText, AcceptsTwelveDigitsInPairsWithOptionalSeparators) {
    const std::array<std::uint8_t, 6> expected{0x00, 0x1F, 0xA0, 0xFF, 0x09, 0x10};
    for (const char* text : {"001FA0FF0910", "001fa0ff0910", "00:1F:A0:FF:09:10", "00-1f-a0-ff-09-10"}) {
        const auto address = parseBikeAddress(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(bytesOf(*address), expected) << text;
    }
    for (const char* text : {"", "001FA0FF091", "001FA0FF09100", "001FA0FF091G", ":001FA0FF0910",
                             "001FA0FF0910:", "00::1FA0FF0910", "0:01FA0FF0910", "00 1F A0 FF 09 10"})
        EXPECT_FALSE(parseBikeAddress(text)) << '"' << text << '"';
}

TEST(BikeAddressText, ReadsBackTheIdentityTextTheLibraryShows) {
    const std::array<std::uint8_t, 6> bytes{0xC0, 0x01, 0x5E, 0x7A, 0x00, 0xFE};
    const char* shown = KXSenderString(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    const auto address = parseBikeAddress(shown);
    ASSERT_TRUE(address) << shown;
    EXPECT_EQ(bytesOf(*address), bytes);
}

}  // namespace
}  // namespace kxmonitor
