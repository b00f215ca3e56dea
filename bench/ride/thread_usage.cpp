#include "bench/ride/thread_usage.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kxbench {

namespace {

std::string taskFile(pid_t tid, const char* name) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + name;
}

// The number after `key` in a "key: value" file.
std::uint64_t fieldOf(pid_t tid, const char* file, const std::string& key) {
    std::ifstream in(taskFile(tid, file));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

}  // namespace

std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<pid_t> newThreads(const std::vector<pid_t>& before, const std::vector<pid_t>& now) {
    std::vector<pid_t> added;
    for (pid_t id : now)
        if (!std::binary_search(before.begin(), before.end(), id)) added.push_back(id);
    return added;
}

ThreadUsage threadUsage(const std::vector<pid_t>& threads) {
    ThreadUsage total;
    for (pid_t tid : threads) {
        // schedstat: time on a CPU in nanoseconds, then time waiting to run,
        // then the number of times run.
        std::ifstream in(taskFile(tid, "schedstat"));
        std::int64_t onCpu = 0;
        if (in >> onCpu) total.cpuNanos += onCpu;
        total.wakes += fieldOf(tid, "status", "voluntary_ctxt_switches:");
        total.reads += fieldOf(tid, "io", "syscr:");
    }
    return total;
}

}  // namespace kxbench
