#include "tools/kxsim/process_io.h"

#include <cstdio>

namespace kxsim {

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace kxsim
