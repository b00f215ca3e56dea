// KXReprogramBike on arbitrary file contents (and the empty file), as during
// a wireless connection.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KXPlugin.h"
#include "core/sensor_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        std::freopen("/dev/null", "w", stdout);        // the library's diagnostics
        kx::recordHandOver().expectedLength.store(1);  // as on a wireless connection, which takes images
        char name[] = "/tmp/kx-reprogram-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    KXReprogramBike(path.c_str());
    return 0;
}
