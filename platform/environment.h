#pragma once
// The process environment as the operating system holds it now. On Windows
// that is not the C runtime's copy, which never sees a variable a host sets
// with SetEnvironmentVariable after start-up (as a C# host does).
#include <optional>
#include <string>

namespace kx {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> environmentVariable(const char* name);

}  // namespace kx
