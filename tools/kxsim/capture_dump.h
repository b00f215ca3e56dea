#pragma once
// The text view of a capture, one line per record and one indented line per
// message it completes:
//
//        0.000000  marker connect, accept a 1 b 1 c 1
//        0.000000  port   \\.\COM7 "Prolific USB-to-Serial Comm Port" (0xA0 bike)
//        0.010203  dev    a0 8a 5a a0 81 03
//                         0xA0 8a cadence 90
//                         0xA0 81 counter 3
//        1.250000  host   a0 86 0c
//                         0xA0 86 resistance 12
//
// Times are seconds since the port was opened.
#include <string>
#include <vector>

#include "tools/kxsim/capture_file.h"

namespace kxsim {

std::vector<std::string> dumpCapture(const Capture& capture);

}  // namespace kxsim
