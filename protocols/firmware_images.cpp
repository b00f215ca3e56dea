#include "protocols/firmware_images.h"

namespace kx {

int builtInImageFor(std::int32_t type, std::int32_t version) {
    if (type == 1 && version == 3) return 1;
    if (type == 2 && (version == 4 || version == 5)) return 2;
    if (type == 3 && version == 5) return 3;
    if (type == 2 && version == 3) return 4;
    return 0;
}

}  // namespace kx
