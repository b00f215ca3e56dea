#pragma once
// What the capture needs of the platform: the environment variable that names
// the file, and a file written by plain system calls (no buffering of ours, so
// whatever was written survives a crash of the game).
#include <cstdint>
#include <string>

namespace kx {

using CaptureFileHandle = std::intptr_t;
inline constexpr CaptureFileHandle kNoCaptureFile = -1;

// The variable's current value; false when it is not set or empty. On Windows it is
// read from the process environment (GetEnvironmentVariableA), so a value the
// game set at run time counts.
bool readEnvironmentVariable(const char* name, std::string& value);

// Opens for writing: a new, empty file, or the end of an existing one with
// `append`; `empty` tells whether the file holds nothing yet. kNoCaptureFile
// on failure.
CaptureFileHandle openCaptureFile(const char* path, bool append, bool& empty);
// Writes all bytes; false on any failure.
bool writeCaptureFile(CaptureFileHandle file, const std::uint8_t* data, std::size_t size);
void closeCaptureFile(CaptureFileHandle file);

}  // namespace kx
