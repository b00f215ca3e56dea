#pragma once
// The boundary of every export. The host calls through a C interface, so a
// C++ exception must never leave the library: it would end the game. Each
// export is a function-try-block whose handler reports the failure in one
// line and returns a harmless result; work that can throw comes before the
// export changes any state, so a failed call changes nothing.
//
//     extern "C" KX_API KXBool KXSomething(int x) try {
//         ...
//     } catch (...) {
//         exportFailed("KXSomething");
//         return 0;
//     }
namespace kx {

// Only inside a catch handler: prints "<export> failed: <what>\n".
void exportFailed(const char* exportName) noexcept;

}  // namespace kx
