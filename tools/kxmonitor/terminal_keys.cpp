#include "terminal_keys.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <conio.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace kxmonitor {

namespace {
constexpr float kLeanStep = 0.1f;
constexpr int kLeft = 1000;
constexpr int kRight = 1001;
}  // namespace

#ifdef _WIN32
TerminalKeys::TerminalKeys() {}
TerminalKeys::~TerminalKeys() {}

void TerminalKeys::readKeys() {
    while (_kbhit()) {
        const int c = _getch();
        if (c == 0 || c == 0xE0) {
            const int code = _getch();
            if (code == 'K') press(kLeft);
            if (code == 'M') press(kRight);
        } else {
            press(c);
        }
    }
}
#else
static_assert(sizeof(termios) <= 256);

TerminalKeys::TerminalKeys() {
    if (!isatty(STDIN_FILENO)) return;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    std::memcpy(savedTerminal_, &saved, sizeof saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TerminalKeys::~TerminalKeys() {
    if (!raw_) return;
    termios saved{};
    std::memcpy(&saved, savedTerminal_, sizeof saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void TerminalKeys::readKeys() {
    if (!raw_) return;
    unsigned char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        // Arrow keys arrive as ESC [ C (right) and ESC [ D (left).
        if (escape_ == 0 && c == 0x1b) {
            escape_ = 1;
        } else if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
        } else if (escape_ == 2) {
            escape_ = 0;
            if (c == 'D') press(kLeft);
            if (c == 'C') press(kRight);
        } else {
            press(c);
        }
    }
}
#endif

void TerminalKeys::press(int key) {
    if (key == kLeft) lean_ = std::max(-1.0f, lean_ - kLeanStep);
    if (key == kRight) lean_ = std::min(1.0f, lean_ + kLeanStep);
    if (key == ' ') lean_ = 0.0f;
    if (key == 'g') ++steps_.grade;
    if (key == 'G') --steps_.grade;
    if (key == 'p') ++steps_.power;
    if (key == 'P') --steps_.power;
    if (key == 'q' || key == 'Q') quit_ = true;
}

TrainerSteps TerminalKeys::takeTrainerSteps() {
    readKeys();
    const TrainerSteps taken = steps_;
    steps_ = {};
    return taken;
}

float TerminalKeys::lean() {
    readKeys();
    return lean_;
}

}  // namespace kxmonitor
