#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would pull in the old winsock.h.
#include <windows.h>
// windows.h first: mmsystem.h needs its types.
#include <mmsystem.h>

#include <atomic>
#include <thread>

#include "tools/kxsim/console.h"

namespace kxsim {

namespace {

std::atomic<SOCKET> stopSender{INVALID_SOCKET};

// A connected pair of loopback sockets: [0] the engine reads, [1] is written.
bool socketPair(SOCKET pair[2]) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    pair[0] = pair[1] = INVALID_SOCKET;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        pair[1] = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (pair[1] != INVALID_SOCKET &&
            ::connect(pair[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            pair[0] = ::accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    if (pair[0] == INVALID_SOCKET) {
        if (pair[1] != INVALID_SOCKET) closesocket(pair[1]);
        return false;
    }
    return true;
}

BOOL WINAPI onConsoleStop(DWORD) {
    const SOCKET s = stopSender.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);  // the engine's end becomes readable
    return TRUE;
}

}  // namespace

bool openConsoleInputs(bool stdinControl, ConsoleInputs& inputs, std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "WSAStartup failed";
        return false;
    }
    // The engine ticks every millisecond: without this, every wait lasts a
    // whole system timer tick (15.6 ms by default).
    timeBeginPeriod(1);
    SOCKET stop[2];
    if (!socketPair(stop)) {
        error = "no loopback socket for the stop signal";
        return false;
    }
    stopSender = stop[1];
    SetConsoleCtrlHandler(onConsoleStop, TRUE);
    inputs.stop = static_cast<Descriptor>(stop[0]);
    if (!stdinControl) return true;
    SOCKET control[2];
    if (!socketPair(control)) {
        error = "no loopback socket for the command input";
        return false;
    }
    inputs.control = static_cast<Descriptor>(control[0]);
    // Blocks in ReadFile for the rest of the run; the end of input closes the
    // socket, which the engine reads as the end of the commands.
    std::thread([sender = control[1]] {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[1024];
        DWORD n = 0;
        while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            if (::send(sender, buffer, static_cast<int>(n), 0) == SOCKET_ERROR) break;
        }
        shutdown(sender, SD_SEND);
    }).detach();
    return true;
}

}  // namespace kxsim
