#include "library_diagnostics.h"

#include <string_view>

namespace kxmonitor {

namespace {
// A line longer than this is cut: the screen shows the start of it anyway.
constexpr std::size_t kLongestLine = 200;
}  // namespace

void LibraryDiagnostics::handler(const char* line, void* user) {
    auto& self = *static_cast<LibraryDiagnostics*>(user);
    std::string_view text = line != nullptr ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (self.stream_ != nullptr) {
        std::fprintf(self.stream_, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(self.stream_);
        return;
    }
    std::lock_guard lock(self.mutex_);
    self.pending_.emplace_back(text.substr(0, kLongestLine));
    while (self.pending_.size() > self.keep_) self.pending_.pop_front();
}

void LibraryDiagnostics::collect(std::deque<std::string>& lines) {
    std::lock_guard lock(mutex_);
    for (std::string& line : pending_) lines.push_back(std::move(line));
    pending_.clear();
    while (lines.size() > keep_) lines.pop_front();
}

}  // namespace kxmonitor
