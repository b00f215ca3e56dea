#pragma once
// What some threads of this process have used so far, from /proc: CPU time,
// wake-ups (times a thread blocked and was woken again) and read(2)-family
// system calls. Used to single out the library's reader thread: the threads
// that appear while a connection is made.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace kxbench {

struct ThreadUsage {
    std::int64_t cpuNanos = 0;
    std::uint64_t wakes = 0;
    std::uint64_t reads = 0;

    ThreadUsage operator-(const ThreadUsage& earlier) const {
        return {cpuNanos - earlier.cpuNanos, wakes - earlier.wakes, reads - earlier.reads};
    }
};

// The ids of this process's threads now.
std::vector<pid_t> threadIds();
// The threads in `now` that are not in `before`.
std::vector<pid_t> newThreads(const std::vector<pid_t>& before, const std::vector<pid_t>& now);
// The sum over `threads`; a thread that has ended counts nothing.
ThreadUsage threadUsage(const std::vector<pid_t>& threads);

}  // namespace kxbench
