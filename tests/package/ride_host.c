/* A host built against a released package only (its header and its import
 * library or .so): rides the bike that KX_PORTS points at, e.g. kxsim.
 *   ride_host EXPECTED_LINK_KIND EXPECTED_VERSION
 * Prints the version, the library's diagnostics (through its handler) and
 * the ride; exits 0 once the bike is connected and a steady stream of
 * records shows it moving, 1 when that does not happen within 20 s. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include <KXPlugin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static double seconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}
static void nap(void) { Sleep(5); }
#else
#include <time.h>
static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}
static void nap(void) {
    const struct timespec wait = {0, 5000000};
    nanosleep(&wait, NULL);
}
#endif

static int connectLines = 0;

static void onLine(const char* line, void* user) {
    (void)user;
    if (strcmp(line, "Connect bike\n") == 0) ++connectLines;
    fprintf(stderr, "diagnostic: %s", line);
}

int main(int argc, char** argv) {
    BikeState state;
    double start, now;
    int records = 0;
    const int expectedKind = argc > 1 ? atoi(argv[1]) : 0;
    const char* version = KXGetVersion();

    printf("KXPlugin %s\n", version);
    if (argc > 2 && strcmp(version, argv[2]) != 0) {
        printf("FAIL: version %s, expected %s\n", version, argv[2]);
        return 1;
    }
    KXSetDiagnosticHandler(onLine, NULL);
    KXInit();
    memset(&state, 0, sizeof state);
    KXConnectBike(&state, NULL, 1, 1, 1);
    if (state.linkKind != expectedKind) {
        printf("FAIL: link kind %d, expected %d\n", state.linkKind, expectedKind);
        KXCloseBike();
        return 1;
    }
    start = seconds();
    for (now = start; now - start < 20.0; now = seconds()) {
        if (KXUpdateBike(&state, (float)(now - start)) && state.connected) ++records;
        if (records >= 50 && state.speed > 1.0f) break;
        nap();
    }
    KXCloseBike();
    KXSetDiagnosticHandler(NULL, NULL);
    printf("link kind %d: %d records, speed %.2f after %.2f s\n", state.linkKind, records, state.speed,
           now - start);
    if (records < 50 || !(state.speed > 1.0f)) {
        printf("FAIL: the bike did not ride\n");
        return 1;
    }
    if (connectLines != 1) {
        printf("FAIL: the handler saw \"Connect bike\" %d times\n", connectLines);
        return 1;
    }
    return 0;
}
