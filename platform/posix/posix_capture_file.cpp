#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/capture_file.h"

namespace kx {

CaptureFileHandle openCaptureFile(const char* path, bool append, bool& empty) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return kNoCaptureFile;
    struct stat st {};
    empty = fstat(fd, &st) != 0 || st.st_size == 0;
    return fd;
}

bool writeCaptureFile(CaptureFileHandle file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(file), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeCaptureFile(CaptureFileHandle file) {
    if (file != kNoCaptureFile) ::close(static_cast<int>(file));
}

}  // namespace kx
