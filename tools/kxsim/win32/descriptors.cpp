#include "tools/kxsim/descriptors.h"

#include <winsock2.h>
// winsock2.h before windows.h, which would pull in the old winsock.h.
#include <windows.h>

#include <cstdio>

namespace kxsim {

bool pollDescriptors(PollEntry* entries, std::size_t count, int timeoutMs) {
    WSAPOLLFD fds[8];
    if (count > 8) return false;
    if (count == 0) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return true;
    }
    for (std::size_t i = 0; i < count; ++i)
        fds[i] = {static_cast<SOCKET>(entries[i].descriptor),
                  static_cast<SHORT>(POLLRDNORM | (entries[i].wantWrite ? POLLWRNORM : 0)), 0};
    const int ready = WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
    if (ready == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].readable = ready > 0 && (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        entries[i].writable = ready > 0 && (fds[i].revents & POLLWRNORM) != 0;
    }
    return true;
}

long readDescriptor(Descriptor descriptor, void* buffer, std::size_t size) {
    const int n =
        ::recv(static_cast<SOCKET>(descriptor), static_cast<char*>(buffer), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long writeDescriptor(Descriptor descriptor, const void* data, std::size_t size) {
    const int n =
        ::send(static_cast<SOCKET>(descriptor), static_cast<const char*>(data), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

const char* lastErrorText() {
    static thread_local char text[32];
    std::snprintf(text, sizeof text, "error %d", WSAGetLastError());
    return text;
}

void closeDescriptor(Descriptor descriptor) { closesocket(static_cast<SOCKET>(descriptor)); }

double monotonicSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

}  // namespace kxsim
