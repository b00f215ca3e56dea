// A system header, a layer below, and a folder that is no layer.
#include <sys/ioctl.h>

#include "core/reader_wake.h"
#include "protocols/bgapi.h"
#include "tools/common/library_loader.h"
