// KXReprogramBike and KXAllowReprogram: the firmware update's requests on the
// plugin's update group.
#include <cstdio>
#include <memory>
#include <new>

#include "KXPlugin.h"
#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "platform/file_open.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"
#include "protocols/firmware_update.h"

using namespace kx;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

extern "C" KX_API void KXReprogramBike(const char* path) try {
    captureMarkerText(CaptureMarker::Reprogram, path);
    // Only a wireless bike takes firmware; a wired ride goes on untouched.
    if (recordHandOver().expectedLength.load() <= 0 || !wirelessLink()) {
        diag("Firmware not loaded: no wireless bike connected\n");
        return;
    }
    // The update speaks the project's own bikes' loader; a standard device has none.
    if (plugin.bikeLink.standardService.load() != 0) {
        diag("Firmware not loaded: a standard fitness device takes no firmware\n");
        return;
    }
    if (path == nullptr) {
        diag("Firmware not loaded: no file given\n");
        return;
    }
    std::unique_ptr<std::FILE, FileCloser> file(openFileForReading(path));
    if (!file) {
        diag("Firmware not loaded: cannot open %s\n", path);
        return;
    }
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        diag("Firmware not loaded: size of %s unknown\n", path);
        return;
    }
    if (size == 0) {
        diag("Firmware not loaded: %s is empty\n", path);
        return;
    }
    if (size > kMaxFirmwareFileSize) {
        diag("Firmware not loaded: %s is larger than %d bytes\n", path,
             static_cast<int>(kMaxFirmwareFileSize));
        return;
    }
    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!image) {
        diag("Firmware not loaded: no memory for %s\n", path);
        return;
    }
    const std::size_t read = std::fread(image.get(), 1, static_cast<std::size_t>(size), file.get());
    if (read != static_cast<std::size_t>(size) || std::ferror(file.get())) {
        diag("Firmware not loaded: %s could not be read in full\n", path);
        return;
    }
    if (!pendLoadedImage(plugin.update, image, static_cast<std::int32_t>(size)))
        diag("Firmware not loaded: no memory for %s\n", path);
} catch (...) {
    exportFailed("KXReprogramBike");
}

extern "C" KX_API void KXAllowReprogram(KXBool allow) try {
    allowReprogram(plugin.update, allow != 0);
} catch (...) {
    exportFailed("KXAllowReprogram");
}
