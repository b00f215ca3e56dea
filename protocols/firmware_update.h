#pragma once
// Firmware update of a wireless bike over the BLE link.
#include <cstdint>

#include "KXPlugin.h"

namespace kx {

// Reader thread, from identifyBike: decides whether an update becomes pending.
void chooseFirmwareImage(std::int32_t type, std::int32_t version);
// Host thread, from KXUpdateBike: starts and watches an update, sets updateProgress.
void updateFrameStep(BikeState& s, float time);
// Part of bleReset: the transfer state back to its reset values.
void resetTransfer();
// One run of the transfer's step machine.
void updateRun();

}  // namespace kx
