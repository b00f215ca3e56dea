#pragma once
// What the capture needs of the platform: a file written by plain system
// calls (no buffering of ours, so whatever was written survives a crash of
// the game). The variable that names it is read through platform/environment.h.
#include <cstddef>
#include <cstdint>

namespace kx {

using CaptureFileHandle = std::intptr_t;
inline constexpr CaptureFileHandle kNoCaptureFile = -1;

// Opens for writing: a new, empty file, or the end of an existing one with
// `append`; `empty` tells whether the file holds nothing yet. kNoCaptureFile
// on failure.
CaptureFileHandle openCaptureFile(const char* path, bool append, bool& empty);
// Writes all bytes; false on any failure.
bool writeCaptureFile(CaptureFileHandle file, const std::uint8_t* data, std::size_t size);
void closeCaptureFile(CaptureFileHandle file);

}  // namespace kx
