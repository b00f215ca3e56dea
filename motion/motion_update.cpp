// KXUpdateMotion (placeholder until the motion model lands).
#include <cstring>

#include "KXPlugin.h"

extern "C" KX_API void KXUpdateMotion(const MotionInput* in, MotionOutput* out) {
    if (in == nullptr || out == nullptr) return;
    std::memset(out, 0, sizeof *out);
}
