// kxsim's scenario scripts, command arguments and line pacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kxsim/command_arguments.h"
#include "tools/kxsim/line_pacer.h"
#include "tools/kxsim/scenario.h"

namespace kxsim {
namespace {

TEST(Scenario, ScriptIsTimedAndSortedStably) {
    std::string error;
    const auto script =
        parseScript("2 buttons 0,5; 0.5 cadence 90;;  3 garbage 20 ; 0.5 badchecksum; 6 end", error);
    ASSERT_TRUE(script) << error;
    std::vector<std::pair<double, std::string>> seen;
    for (const TimedCommand& t : *script) seen.emplace_back(t.time, t.command.text);
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<double, std::string>>{
            {0.5, "cadence 90"}, {0.5, "badchecksum"}, {2, "buttons 0,5"}, {3, "garbage 20"}, {6, "end"}}));
    EXPECT_EQ((*script)[2].command.name, "buttons");
    EXPECT_EQ((*script)[2].command.args, std::vector<std::string>{"0,5"});
}

TEST(Scenario, MalformedScriptPartsAreRejected) {
    for (const char* text : {"soon cadence 90", "-1 end", "3", "1 end; x"}) {
        std::string error;
        EXPECT_FALSE(parseScript(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Scenario, CommandLinesHoldSeveralCommands) {
    const std::vector<Command> commands = parseCommandLine("  pause 1;garbage   20 ; ;");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].text, "pause 1");
    EXPECT_EQ(commands[1].text, "garbage 20");
    EXPECT_EQ(commands[1].args, std::vector<std::string>{"20"});
}

TEST(CommandArguments, Buttons) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint16_t> mask;
    };
    for (const Case& c :
         {Case{{}, 0}, Case{{"none"}, 0}, Case{{"0,5"}, 0x21}, Case{{"0", "9"}, 0x201}, Case{{"3,"}, 0x08},
          Case{{"10"}, std::nullopt}, Case{{"a"}, std::nullopt}, Case{{"-1"}, std::nullopt}})
        EXPECT_EQ(parseButtons(c.args), c.mask) << testing::PrintToString(c.args);
}

TEST(CommandArguments, HexBytes) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Bytes> bytes;
    };
    for (const Case& c :
         {Case{{"7e", "00", "FF"}, Bytes{0x7E, 0x00, 0xFF}}, Case{{"7e00ff"}, Bytes{0x7E, 0x00, 0xFF}},
          Case{{"0xA0"}, Bytes{0xA0}}, Case{{"7e0"}, std::nullopt}, Case{{"zz"}, std::nullopt}})
        EXPECT_EQ(parseHexBytes(c.args), c.bytes) << testing::PrintToString(c.args);
    const std::uint8_t bytes[] = {0xA0, 0x86, 0x0C};
    EXPECT_EQ(hexText(bytes, 3), "a0 86 0c");
}

TEST(LinePacer, SendsAtTheLineRateAfterAShortBurst) {
    LinePacer pacer(57600);  // 5760 bytes a second
    std::size_t total = 0;
    for (int ms = 0; ms <= 1000; ++ms) {
        const std::size_t n = pacer.allowance(ms / 1000.0);
        total += n;
        pacer.sent(n);
    }
    EXPECT_NEAR(static_cast<double>(total), 64 + 5760, 2);
    // Idle time is not saved up beyond the burst.
    EXPECT_EQ(pacer.allowance(10.0), 64u);
    EXPECT_GT(LinePacer(0).allowance(0.0), std::size_t{1} << 30);
}

}  // namespace
}  // namespace kxsim
