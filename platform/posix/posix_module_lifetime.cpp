// On posix systems a running reader is joined when the library is unloaded
// (link/reader_thread.cpp), so nothing needs to stay mapped.
#include "platform/module_lifetime.h"

namespace kx {

void pinLibraryModule() {}

}  // namespace kx
