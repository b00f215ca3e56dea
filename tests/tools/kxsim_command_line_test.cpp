// kxsim's command line: what each subcommand takes, and that every mistake
// and every help reads the same way.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tools/kxsim/command_line.h"
#include "tools/kxsim/model_factory.h"

namespace kxsim {
namespace {

ParsedCommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kxsim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

template <typename T>
T parsedAs(const std::vector<std::string>& args) {
    const ParsedCommandLine parsed = parse(args);
    EXPECT_TRUE(parsed.command) << parsed.message;
    if (!parsed.command || !std::holds_alternative<T>(*parsed.command)) {
        ADD_FAILURE() << "another command";
        return T{};
    }
    return std::get<T>(*parsed.command);
}

TEST(KxsimCommandLine, EngineOptionsAreTakenAndTheModesOwnGoToItsModel) {
    const auto options = parsedAs<SimOptions>({"command",   "--com",    "12",
                                               "--cadence", "90",       "--stdin-control",
                                               "--script",  "1 end",    "--heartrate=70",
                                               "--log-rx",  "--script", "2 quit",
                                               "--baud",    "0",        "--paused",
                                               "--seed",    "0x10",     "--tcp",
                                               "0",         "--listen", "::1",
                                               "--latency", "250"});
    EXPECT_EQ(options.mode, "command");
    EXPECT_EQ(options.com, 12u);
    EXPECT_TRUE(options.stdinControl);
    EXPECT_TRUE(options.logHostBytes);
    EXPECT_TRUE(options.paused);
    EXPECT_FALSE(options.stay);
    EXPECT_EQ(options.baud, 0u);
    EXPECT_EQ(options.seed, 16u);
    EXPECT_EQ(options.latencyMs, 250u);
    EXPECT_EQ(options.tcpPort, 0u);
    EXPECT_EQ(options.listenAddress, "::1");
    EXPECT_EQ(options.script, "1 end;2 quit");
    EXPECT_EQ(options.modelFlags,
              (std::map<std::string, std::string>{{"cadence", "90"}, {"heartrate", "70"}}));

    const auto defaults = parsedAs<SimOptions>({"tilde"});
    EXPECT_EQ(defaults.com, 7u);
    EXPECT_FALSE(defaults.tcpPort);
    EXPECT_FALSE(defaults.baud);
    EXPECT_EQ(defaults.listenAddress, "127.0.0.1");
    EXPECT_TRUE(defaults.modelFlags.empty());
    // The seed takes every 32-bit value, on Windows (32-bit long) too.
    EXPECT_EQ(parsedAs<SimOptions>({"tilde", "--seed", "4294967295"}).seed, 4294967295u);

    // The wireless bikes take --cadence like the wired ones.
    EXPECT_EQ(parsedAs<SimOptions>({"ble", "--cadence", "80", "--bike", "type=3"}).modelFlags,
              (std::map<std::string, std::string>{{"bike", "type=3"}, {"cadence", "80"}}));
}

TEST(KxsimCommandLine, CaptureCommandsTakeTheirFilesAndOptions) {
    const auto replay =
        parsedAs<ReplayRequest>({"replay", "ride.kxcap", "--speed", "4", "--wait", "0", "--stay", "--tcp",
                                 "0", "--com", "9", "--log-rx", "--stdin-control"});
    EXPECT_EQ(replay.path, "ride.kxcap");
    EXPECT_EQ(replay.replay.speed, 4.0);
    EXPECT_EQ(replay.replay.waitSeconds, 0.0);
    EXPECT_TRUE(replay.stay && replay.logHostBytes && replay.stdinControl);
    EXPECT_EQ(replay.line.tcpPort, 0u);
    EXPECT_EQ(replay.com, 9u);

    // A path from the root is the file on every system, not a Windows-style option.
    EXPECT_EQ(parsedAs<DumpRequest>({"dump", "/tmp/ride.kxcap"}).path, "/tmp/ride.kxcap");
    const auto dump = parsedAs<DumpRequest>({"dump", "--redact", "ride.kxcap"});
    EXPECT_EQ(dump.path, "ride.kxcap");
    EXPECT_TRUE(dump.redact);
    const auto redact = parsedAs<RedactRequest>({"redact", "in.kxcap", "out.kxcap"});
    EXPECT_EQ(redact.in, "in.kxcap");
    EXPECT_EQ(redact.out, "out.kxcap");
}

TEST(KxsimCommandLine, EveryMistakeNamesTheSubcommandWhatIsWrongAndWhereTheHelpIs) {
    struct Case {
        std::vector<std::string> args;
        std::string who;   // "kxsim tilde"
        std::string says;  // part of what is wrong
    };
    const Case cases[] = {
        {{}, "kxsim", "the first argument is the mode"},
        {{"--cadence", "90"}, "kxsim", "the first argument is the mode"},
        {{"bogus"}, "kxsim", "unknown mode \"bogus\""},
        {{"tilde", "--bogus"}, "kxsim tilde", "--bogus"},
        {{"tilde", "stray"}, "kxsim tilde", "stray"},
        {{"tilde", "--com"}, "kxsim tilde", "--com"},
        {{"tilde", "--com", "x"}, "kxsim tilde", "--com: bad value \"x\""},
        {{"tilde", "--tcp", "70000"}, "kxsim tilde", "--tcp: bad value \"70000\""},
        {{"tilde", "--latency", "-5"}, "kxsim tilde", "--latency"},
        {{"ble", "--fitness", "rower"}, "kxsim ble", "--fitness"},
        {{"tilde", "--stay=1"}, "kxsim tilde", "stay"},
        {{"tilde", "--rate", "0"}, "kxsim tilde", "--rate: bad value \"0\""},
        {{"tilde", "--heartrate", "70"}, "kxsim tilde", "--heartrate"},
        {{"command", "--lfid", "0011"}, "kxsim command", "--lfid"},
        {{"command", "--script", "soon cadence 90"}, "kxsim command", "--script"},
        {{"ble", "--cadence", "fast"}, "kxsim ble", "--cadence: bad value \"fast\""},
        {{"ble", "--bike", "type=9"}, "kxsim ble", "type=9"},
        {{"ble", "--loader", "sideways"}, "kxsim ble", "--loader"},
        {{"replay"}, "kxsim replay", "FILE"},
        {{"replay", "a.kxcap", "--speed", "0"}, "kxsim replay", "--speed: bad value \"0\""},
        {{"replay", "a.kxcap", "b.kxcap"}, "kxsim replay", "b.kxcap"},
        {{"dump", "a.kxcap", "--bogus"}, "kxsim dump", "--bogus"},
        {{"redact", "in.kxcap"}, "kxsim redact", "OUT"},
#if !defined(_WIN32)
        {{"tilde", "--tcp", "0", "--device", "/dev/ttyS0"}, "kxsim tilde", "exclude each other"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_FALSE(parsed.command);
        EXPECT_EQ(parsed.exitCode, kExitUsage);
        EXPECT_TRUE(parsed.toStderr);
        EXPECT_EQ(parsed.message.rfind(c.who + ": ", 0), 0u) << parsed.message;
        EXPECT_NE(parsed.message.find(c.says), std::string::npos) << parsed.message;
        EXPECT_NE(parsed.message.find("\"" + c.who + " --help\""), std::string::npos) << parsed.message;
        // One complaint, not a guess at the next word's meaning.
        EXPECT_EQ(parsed.message.find("needs a value"), std::string::npos) << parsed.message;
        EXPECT_EQ(usageError(c.who == "kxsim" ? "" : c.who.substr(6), "x").rfind(c.who + ": x\n", 0), 0u);
    }
}

TEST(KxsimCommandLine, HelpListsEverySubcommandAndEachOneEveryOptionItTakes) {
    const ParsedCommandLine general = parse({"--help"});
    ASSERT_FALSE(general.command);
    EXPECT_EQ(general.exitCode, 0);
    EXPECT_FALSE(general.toStderr);
    for (const char* name : {"tilde", "command", "ble", "replay", "dump", "redact"})
        EXPECT_NE(general.message.find(std::string("  ") + name + " "), std::string::npos) << name;

    for (const ModeInfo& mode : allModes()) {
        SCOPED_TRACE(mode.name);
        // Asked for anywhere after the mode, the mode's own help.
        const ParsedCommandLine help = parse({mode.name, "--com", "3", "-h"});
        ASSERT_FALSE(help.command);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.message.find(std::string("kxsim ") + mode.name), std::string::npos);
        EXPECT_NE(help.message.find(mode.description), std::string::npos);
        for (const ModeOption& option : mode.options) {
            EXPECT_NE(help.message.find(std::string("--") + option.name + " " + option.value),
                      std::string::npos)
                << option.name;
            const std::string firstLine =
                std::string(option.description).substr(0, std::string(option.description).find('\n'));
            EXPECT_NE(help.message.find(firstLine), std::string::npos) << option.name;
        }
        for (const char* common :
             {"--tcp PORT", "--listen ADDR", "(default 127.0.0.1)", "--com N", "(default 7)", "--script TEXT",
              "--stdin-control", "--stay", "--paused", "--baud N", "--latency MS", "--log-rx", "--seed N",
              "seed of the garbage bytes (default 1)", "garbage N"})
            EXPECT_NE(help.message.find(common), std::string::npos) << common;
    }
    for (const char* command : {"replay", "dump", "redact"}) {
        const ParsedCommandLine help = parse({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.message.find(std::string("kxsim ") + command), std::string::npos) << help.message;
    }
    EXPECT_NE(parse({"replay", "-h"}).message.find("--speed X"), std::string::npos);
}

// Each option a mode's help names is one its model takes, with a value from the help.
TEST(KxsimCommandLine, EveryModeOptionReachesTheModel) {
    const std::map<std::string, std::string> values = {
        {"rate", "20"},
        {"cadence", "60"},
        {"heartrate", "70"},
        {"cadence-rate", "4"},
        {"handshake", "0"},
        {"bike", "type=3"},
        {"loader", "fail:2"},
        {"new-version", "9"},
        {"unlock", "00112233445566"},
        {"order", "completion-first"},
        {"fitness", "trainer,quirks=split/hr"},
        {"lfid", "00112233445566778899aabbccddeeff001122334455"}};
    for (const ModeInfo& mode : allModes()) {
        for (const ModeOption& option : mode.options) {
            SCOPED_TRACE(std::string(mode.name) + " --" + option.name);
            const auto value = values.find(option.name);
            ASSERT_NE(value, values.end());
            const auto options =
                parsedAs<SimOptions>({mode.name, std::string("--") + option.name, value->second});
            std::string error;
            EXPECT_NE(makeModel(
                          mode, options.modelFlags, 1, [](const std::string&) {}, error),
                      nullptr)
                << error;
        }
    }
}

}  // namespace
}  // namespace kxsim
