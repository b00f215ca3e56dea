// kxsim --help and kxsim MODE --help: every mode and every option, each of
// which the simulator takes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/kxsim/help_text.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/sim_options.h"

namespace kxsim {
namespace {

TEST(KxsimHelp, ListsEveryModeAndEveryOptionItTakes) {
    const std::string general = generalHelp();
    for (const ModeInfo& mode : allModes())
        EXPECT_NE(general.find(std::string("  ") + mode.name), std::string::npos);

    // Each mode's flags with a value it takes.
    const std::map<std::string, std::map<std::string, std::string>> flags = {
        {"tilde", {{"rate", "20"}, {"cadence", "60"}}},
        {"command",
         {{"cadence", "60"},
          {"heartrate", "70"},
          {"cadence-rate", "4"},
          {"handshake", "0"},
          {"lfid", "00112233445566778899aabbccddeeff001122334455"}}},
        {"ble",
         {{"bike", "type=3"}, {"loader", "fail:2"}, {"new-version", "9"}, {"unlock", "00112233445566"}}},
    };
    for (const auto& [name, modeFlags] : flags) {
        SCOPED_TRACE(name);
        const ModeInfo* mode = findMode(name);
        ASSERT_NE(mode, nullptr);
        const auto help = modeHelp(name);
        ASSERT_TRUE(help);
        for (const auto& [flag, value] : modeFlags) {
            EXPECT_NE(help->find("--" + flag + " "), std::string::npos) << flag;
            std::string error;
            EXPECT_NE(makeModel(
                          *mode, {{flag, value}}, 1, [](const std::string&) {}, error),
                      nullptr)
                << error;
        }
        // The options of every mode too, with their defaults.
        for (const char* common :
             {"--tcp", "--listen ADDR      the address --tcp listens on (default 127.0.0.1)",
              "--com N            port number in the KX_PORTS line (default 7)", "--script",
              "--stdin-control", "--stay", "--paused", "--baud", "--latency", "--log-rx",
              "--seed N           seed of the garbage bytes (default 1)"})
            EXPECT_NE(help->find(common), std::string::npos) << common;
    }
    EXPECT_FALSE(modeHelp("no-such-mode"));
}

TEST(KxsimHelp, IsAskedForAnywhereOnTheLine) {
    const char* general[] = {"kxsim", "--help"};
    const char* forMode[] = {"kxsim", "ble", "--bike", "type=2", "-h"};
    const char* none[] = {"kxsim", "tilde", "--cadence", "60"};
    EXPECT_TRUE(wantsHelp(2, general));
    EXPECT_TRUE(wantsHelp(5, forMode));
    EXPECT_FALSE(wantsHelp(4, none));
}

}  // namespace
}  // namespace kxsim
