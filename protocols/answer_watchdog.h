#pragma once
// The bring-up's answer watchdog. The dongle answers every command within
// milliseconds; a bring-up command left unanswered for kAnswerLimit seconds of
// host time means its answer was lost (most often to a receiver that started
// in the middle of a message), and the chain that waits for it would wait
// until the bring-up limit. Host thread only.
#include <cstdint>

namespace kx {

// The BGAPI traffic as the host's thread sees it at one frame.
struct BgapiTraffic {
    std::uint32_t sent;       // commands sent so far that await an answer (wraps)
    std::uint32_t answered;   // answers received so far (wraps)
    std::int32_t unanswered;  // commands still waiting for theirs
};

// Reads the BGAPI layer's counters.
BgapiTraffic bgapiTraffic();

class AnswerWatchdog {
public:
    static constexpr float kAnswerLimit = 3.0f;

    // A new connection: nothing seen yet.
    void forget() { seen_ = false; }

    // Each frame, at the frame's host time `now`: a command sent or an answer
    // received since the previous frame starts the clock at `now`, the first
    // host time known to be at or after it. While not `watching` (no
    // bring-up, or the port away) the clock does not run, and a clock that
    // went back starts again.
    void observe(float now, const BgapiTraffic& traffic, bool watching);

    // At a later frame, on the time of the latest observed frame: the oldest
    // awaited answer is overdue. The link's restart then sends a command,
    // which starts the clock afresh, so a silent dongle is restarted at most
    // once per kAnswerLimit.
    bool overdue(float now, const BgapiTraffic& traffic, bool watching) const;

private:
    bool seen_ = false;
    float since_ = 0.0f;
    std::uint32_t sent_ = 0;
    std::uint32_t answered_ = 0;
};

}  // namespace kx
