// KXSetDiagnosticHandler through the real exports: lines from the host's
// thread and from the reader reach the handler with their exact text, nothing
// reaches standard output meanwhile, and a null handler restores it. Swapping
// handlers while the reader prints is race-free (the TSan build runs this).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

struct Received {
    std::string line;
    std::thread::id thread;
};

// What one handler saw; `user` of the handler points to it.
struct Sink {
    std::mutex mutex;
    std::vector<Received> lines;

    static void handle(const char* line, void* user) {
        auto* sink = static_cast<Sink*>(user);
        std::lock_guard lock(sink->mutex);
        sink->lines.push_back({line, std::this_thread::get_id()});
    }
    std::vector<Received> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool has(const std::string& line) {
        for (const Received& r : snapshot())
            if (r.line == line) return true;
        return false;
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class DiagnosticHandler : public RideTest {
protected:
    void TearDown() override {
        RideTest::TearDown();
        KXSetDiagnosticHandler(nullptr, nullptr);
    }
};

TEST_F(DiagnosticHandler, LinesOfBothThreadsReachTheHandlerInsteadOfStdout) {
    Sink sink;
    testing::internal::CaptureStdout();
    KXSetDiagnosticHandler(&Sink::handle, &sink);
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--cadence", "60"}, TildeSerial));
    PS4SetBackground(1);  // the host prints "set_background 1", the reader "Z4!" and "Y1"
    EXPECT_TRUE(eventually([&] { return sink.has("Y1\n"); }));
    PS4SetBackground(0);
    EXPECT_TRUE(eventually([&] { return sink.has("Z5!\n"); }));
    KXCloseBike();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");

    const std::thread::id host = std::this_thread::get_id();
    const std::vector<Received> lines = sink.snapshot();
    std::string text;
    for (const Received& r : lines) text += r.line;
    EXPECT_NE(text.find("Connect bike\nset_background 1\nZ4!\nY1\nset_background 0\nZ5!\n"),
              std::string::npos)
        << text;
    auto threadOf = [&](const std::string& line) {
        for (const Received& r : lines)
            if (r.line == line) return r.thread;
        return std::thread::id{};
    };
    EXPECT_EQ(threadOf("Connect bike\n"), host);
    EXPECT_EQ(threadOf("set_background 1\n"), host);
    EXPECT_NE(threadOf("Z4!\n"), host);
    EXPECT_NE(threadOf("Z4!\n"), std::thread::id{});
    EXPECT_EQ(threadOf("CloseBike\n"), host);
}

TEST_F(DiagnosticHandler, NullRestoresStdout) {
    Sink sink;
    KXSetDiagnosticHandler(&Sink::handle, &sink);
    KXSetDiagnosticHandler(nullptr, &sink);
    testing::internal::CaptureStdout();
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde"}, TildeSerial));
    KXCloseBike();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Connect bike\n"), std::string::npos) << out;
    EXPECT_TRUE(sink.snapshot().empty());
}

// The host swaps handlers while the reader prints the background lines; after
// each swap returns, the old sink is no longer written (it could be freed).
TEST_F(DiagnosticHandler, SwappingWhileTheReaderPrintsIsRaceFree) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde"}, TildeSerial));
    for (int i = 0; i < 40; ++i) {
        auto sink = std::make_unique<Sink>();
        KXSetDiagnosticHandler(&Sink::handle, sink.get());
        PS4SetBackground(static_cast<KXBool>(i % 2 == 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        KXSetDiagnosticHandler(nullptr, nullptr);
        const std::size_t seen = sink->snapshot().size();
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(sink->snapshot().size(), seen);
    }
    PS4SetBackground(0);
}

}  // namespace
}  // namespace kxtest
