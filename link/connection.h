#pragma once
// KXConnectBike, KXCloseBike and PS4SetBackground live in connection.cpp.

namespace kx {

// KXInit's first act: a connection still active is closed as KXCloseBike does.
void endConnectionForInit();

}  // namespace kx
