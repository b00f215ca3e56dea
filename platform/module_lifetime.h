#pragma once
// Keeps the library's code mapped while a thread of its own may run in it.

namespace kx {

// Pins the module that holds the library, so that the host's unloading of it
// (FreeLibrary) leaves it mapped until the process ends. Called before the
// reader thread first starts; later calls do nothing.
void pinLibraryModule();

}  // namespace kx
