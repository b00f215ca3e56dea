#pragma once
// The wireless link above BGAPI: scan, connect, identify, stream, supervise.
#include <cstdint>

namespace kx {

// Connect: the dongle was opened; put the link into its reset state.
void bleReset();
// Starts (or restarts) the link; `address` is the wanted bike or null.
void bleStartLink(const std::uint8_t* address);
// Host thread, first wireless step of KXUpdateBike.
void bleSupervise();
// Host thread, after currentTime was set to `time`.
void blePoll(float time);
// Host thread, from KXCloseBike.
void bleClose();
// Writes a command value to the bike's command attribute (handle 17) on the
// current connection, whatever the link's state.
void bleWriteBikeCommand(const std::uint8_t* value, std::uint8_t length);

}  // namespace kx
