#pragma once
// The rider's lean from the keyboard: left and right arrows lean by a tenth,
// space sits upright, g/G and p/P step the grade and the target power up and
// down, q quits. The terminal is put into raw mode while this
// lives, and restored after.
#include "monitor_loop.h"

namespace kxmonitor {

class TerminalKeys final : public RiderControls {
public:
    TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;
    ~TerminalKeys() override;

    float lean() override;
    bool quitRequested() override { return quit_; }
    TrainerSteps takeTrainerSteps() override;

private:
    void readKeys();
    void press(int key);

    float lean_ = 0.0f;
    TrainerSteps steps_;
    bool quit_ = false;
    bool raw_ = false;
    int escape_ = 0;  // bytes of an arrow key's escape sequence seen so far
    unsigned char savedTerminal_[256] = {};
};

// Controls for runs without a keyboard: a fixed lean, never a quit.
class FixedControls final : public RiderControls {
public:
    explicit FixedControls(float lean) : lean_(lean) {}
    float lean() override { return lean_; }
    bool quitRequested() override { return false; }

private:
    float lean_;
};

}  // namespace kxmonitor
