#pragma once
// Writes to the open port from either thread. A port is never closed while a
// write on it is under way (the same lock covers writes and closing).
#include <cstdint>
#include <mutex>

#include "core/shared.h"
#include "platform/port_system.h"

namespace kx {

// The bike's port and the writers' lock.
struct BikePort {
    // The open serial port. Written by the host's thread at connect and close
    // and by the reader when it releases or reopens the port, under portMutex.
    Shared<PortHandle> portHandle{kNoPort};
    // Held only for writes and for closing: keeps the two writes of one BGAPI
    // message together and the handle open while it is written.
    std::mutex portMutex;
};

// The plugin's port (plugin/plugin.cpp), which the functions below work on.
BikePort& bikePort();

// KXInit: the port counts as none, without being closed.
void forgetBikePort();

// One BGAPI message: header then payload, written together. False when the
// port took only a part of it (nothing at all, or all of it: true).
bool portWriteMessage(std::uint8_t headerLength, const std::uint8_t* header, std::uint16_t payloadLength,
                      const std::uint8_t* payload);

// One serial message in one write call; a failure other than 997 prints "Y4: %d\n".
// A write that took only a part prints "Y4: 1460\n", and the rest is written
// once more. Nothing is written when no port is open: then false.
bool portWriteSerial(const std::uint8_t* bytes, std::uint32_t length);

// Closes portHandle (if open) with "Y1\n" and sets it to none, excluding writers.
void closeBikePort();

// Makes a newly opened port the bike's port. Taken under the writers' lock, so
// a writer on the other thread sees the port's opening before it uses it.
void adoptBikePort(PortHandle port);

}  // namespace kx
