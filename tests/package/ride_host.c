/* A host built against a released package only (its header and its import
 * library or .so): rides the bike that KX_PORTS points at, e.g. kxsim.
 *   ride_host EXPECTED_LINK_KIND EXPECTED_VERSION
 * Prints the version, the library's diagnostics (through its handler) and
 * the ride; exits 0 once the bike is connected and a steady stream of
 * records shows it moving, and the background release has reached the
 * handler from the library's reader thread; 1 otherwise (within 20 s). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include <KXPlugin.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef DWORD ThreadId;
static ThreadId currentThread(void) { return GetCurrentThreadId(); }
static int sameThread(ThreadId a, ThreadId b) { return a == b; }
static double seconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}
static void nap(void) { Sleep(5); }
#else
#include <pthread.h>
#include <time.h>
typedef pthread_t ThreadId;
static ThreadId currentThread(void) { return pthread_self(); }
static int sameThread(ThreadId a, ThreadId b) { return pthread_equal(a, b); }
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

static ThreadId mainThread;
/* Written by the handler, which never runs twice at once; read by main once
 * KXSetDiagnosticHandler(NULL) has returned, after which it no longer runs. */
static int connectOnMain = 0;
static int releaseOnReader = 0;
static atomic_int releaseSeen = 0;

static void onLine(const char* line, void* user) {
    const int onMain = sameThread(currentThread(), mainThread);
    (void)user;
    if (strcmp(line, "Connect bike\n") == 0 && onMain) ++connectOnMain;
    if (strcmp(line, "Z4!\n") == 0) {
        releaseOnReader = !onMain;
        atomic_store(&releaseSeen, 1);
    }
    fprintf(stderr, "diagnostic (%s thread): %s", onMain ? "host" : "reader", line);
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
    mainThread = currentThread();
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
    /* The reader releases the port for the background and says so. */
    PS4SetBackground(1);
    const double releaseStart = seconds();
    while (!atomic_load(&releaseSeen) && seconds() - releaseStart < 10.0) nap();
    PS4SetBackground(0);
    KXCloseBike();
    KXSetDiagnosticHandler(NULL, NULL);
    printf("link kind %d: %d records, speed %.2f after %.2f s\n", state.linkKind, records, state.speed,
           now - start);
    if (records < 50 || !(state.speed > 1.0f)) {
        printf("FAIL: the bike did not ride\n");
        return 1;
    }
    if (connectOnMain != 1) {
        printf("FAIL: the handler saw \"Connect bike\" on the host's thread %d times\n", connectOnMain);
        return 1;
    }
    if (!releaseOnReader) {
        printf("FAIL: the handler never saw \"Z4!\" from the reader thread\n");
        return 1;
    }
    return 0;
}
