// The library's diagnostic lines in the monitor: taken through the handler
// from either thread, kept for the screen or written to a stream, and the
// handler reset before the monitor lets go of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "library_diagnostics.h"

namespace kxmonitor {
namespace {

TEST(LibraryDiagnostics, ScreenKeepsTheLatestLinesOfBothThreadsWithoutLineEnds) {
    LibraryDiagnostics diagnostics(nullptr, 3);
    LibraryDiagnostics::handler("Connect bike\n", &diagnostics);
    std::thread reader([&] {
        for (const char* line : {"Z4!\r\n", "Y1\n", "Z5!"}) LibraryDiagnostics::handler(line, &diagnostics);
    });
    reader.join();
    std::deque<std::string> shown{"older"};
    diagnostics.collect(shown);
    EXPECT_EQ(shown, (std::deque<std::string>{"Z4!", "Y1", "Z5!"}));
    // Taken once: the next frame gets only what came since.
    LibraryDiagnostics::handler("CloseBike\n", &diagnostics);
    diagnostics.collect(shown);
    EXPECT_EQ(shown, (std::deque<std::string>{"Y1", "Z5!", "CloseBike"}));
}

TEST(LibraryDiagnostics, StreamGetsEachLineOnceWithOneLineEnd) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    LibraryDiagnostics diagnostics(stream, 4);
    for (const char* line : {"Connect bike\n", "Y4: 1460", "Z5!\r\n"})
        LibraryDiagnostics::handler(line, &diagnostics);
    std::rewind(stream);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, n), "Connect bike\nY4: 1460\nZ5!\n");
    std::deque<std::string> shown;
    diagnostics.collect(shown);
    EXPECT_TRUE(shown.empty());
}

struct HandlerCalls {
    static inline std::vector<std::pair<KXDiagnosticHandler, void*>> calls;
    static void set(KXDiagnosticHandler handler, void* user) { calls.emplace_back(handler, user); }
};

TEST(DiagnosticRoute, SetsTheHandlerAndPutsStandardOutputBack) {
    HandlerCalls::calls.clear();
    PluginApi api;
    api.KXSetDiagnosticHandler = HandlerCalls::set;
    LibraryDiagnostics diagnostics(nullptr, 4);
    {
        const DiagnosticRoute route(api, diagnostics);
        ASSERT_EQ(HandlerCalls::calls.size(), 1u);
        EXPECT_EQ(HandlerCalls::calls[0].second, &diagnostics);
        HandlerCalls::calls[0].first("Connect bike\n", HandlerCalls::calls[0].second);
    }
    ASSERT_EQ(HandlerCalls::calls.size(), 2u);
    EXPECT_EQ(HandlerCalls::calls[1].first, nullptr);
    std::deque<std::string> shown;
    diagnostics.collect(shown);
    EXPECT_EQ(shown, std::deque<std::string>{"Connect bike"});
}

}  // namespace
}  // namespace kxmonitor
