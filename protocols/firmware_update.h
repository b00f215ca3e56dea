#pragma once
// Firmware update of a wireless bike over the BLE link: which image goes to
// which bike, its start and watch on the host's thread, and the transfer's
// step machine driven by the bike's acknowledgements on the reader thread.
// Each step works on the update state it is handed (protocols/update_state.h).
#include <cstdint>
#include <memory>

#include "KXPlugin.h"
#include "core/shared.h"
#include "protocols/update_state.h"

namespace kx {

class BleLink;

// Loaded images are refused past this size: the block index is 16 bits.
inline constexpr std::int32_t kMaxFirmwareFileSize = 65536 * 16;

// KXInit: no update pending, no image, automatic updates allowed.
void resetUpdateRequest(UpdateState& update);
// KXAllowReprogram (host thread): whether a bike's identification may make
// an update of a built-in image pending.
void allowReprogram(UpdateState& update, bool allowed);
// KXReprogramBike (host thread), once the file is read: `image`, `size`
// bytes, becomes the pending update and is kept as long as `update`. False,
// with nothing changed and `image` still owning the bytes, when there is no
// memory to keep it.
bool pendLoadedImage(UpdateState& update, std::unique_ptr<std::uint8_t[]>& image, std::int32_t size);

// Reader thread, from identifyBike: drops what was pending and decides
// whether an update becomes pending.
void chooseFirmwareImage(UpdateState& update, std::int32_t type, std::int32_t version);
// Either thread, when the link starts or is cut off: no update pending, the
// bike not ready. A loaded image dropped so before it began is reported.
void dropUpdateRequest(UpdateState& update);
// Host thread, from KXUpdateBike: starts and watches an update on `link`,
// sets updateProgress.
void updateFrameStep(UpdateState& update, BleLink& link, BikeState& s, float time);
// Part of bleReset: the transfer state back to its reset values.
void resetTransfer(UpdateState& update);
// One run of the transfer's step machine on `link`, the link the update runs
// on; does something only while that link is Updating.
void updateRun(UpdateState& update, BleLink& link);
// Either thread, when the link has left Updating other than by the
// transfer's own end (a disconnection, a restart, a release, a lost port): a
// transfer under way ends as a failed update.
void endUpdateCutOff(UpdateState& update);
// Reader thread, `link` Updating: a write to `handle` was acknowledged; taken only
// when it is the write the current step waits for.
void updateWriteAcknowledged(UpdateState& update, BleLink& link, std::uint16_t handle);
// Reader thread, `link` Updating: the bike's response record carried `status`.
void updateStatusReceived(UpdateState& update, BleLink& link, std::uint8_t status);

// The plugin's one update state (plugin/plugin.cpp). An update runs on the
// bike's link, whose handlers reach it here.
UpdateState& bikeUpdate();

// The steps above on the plugin's update state (and the bike's link), for
// the link and ride code not yet handed it.
inline void chooseFirmwareImage(std::int32_t type, std::int32_t version) {
    chooseFirmwareImage(bikeUpdate(), type, version);
}
inline void dropUpdateRequest() { dropUpdateRequest(bikeUpdate()); }
void updateFrameStep(BikeState& s, float time);
inline void resetTransfer() { resetTransfer(bikeUpdate()); }
inline void endUpdateCutOff() { endUpdateCutOff(bikeUpdate()); }
inline void updateWriteAcknowledged(BleLink& link, std::uint16_t handle) {
    updateWriteAcknowledged(bikeUpdate(), link, handle);
}
inline void updateStatusReceived(BleLink& link, std::uint8_t status) {
    updateStatusReceived(bikeUpdate(), link, status);
}

}  // namespace kx
