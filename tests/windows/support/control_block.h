#pragma once
// The control block every serial driver takes, as the library sets it.
#include <gtest/gtest.h>
#include <windows.h>

namespace kx::wintest {

// The mode text's settings (8 data bits, no parity, one stop bit), binary
// mode, distinct XON and XOFF characters, and no flow control.
inline void expectDriverProofControlBlock(const DCB& control, DWORD baudRate) {
    EXPECT_EQ(control.BaudRate, baudRate);
    EXPECT_EQ(control.ByteSize, 8);
    EXPECT_EQ(control.Parity, NOPARITY);
    EXPECT_EQ(control.StopBits, ONESTOPBIT);
    EXPECT_EQ(control.fBinary, 1u);
    EXPECT_EQ(control.XonChar, 0x11);
    EXPECT_EQ(control.XoffChar, 0x13);
    EXPECT_EQ(control.fOutX, 0u);
    EXPECT_EQ(control.fInX, 0u);
    EXPECT_EQ(control.fOutxCtsFlow, 0u);
    EXPECT_EQ(control.fOutxDsrFlow, 0u);
}

}  // namespace kx::wintest
