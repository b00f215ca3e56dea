/* A host built against an installed KXPlugin: prints the version and routes
 * the diagnostics of a connect attempt (no bike port: KX_PORTS is empty) to
 * its handler. Exits 0 when the version is the expected one (argv[1]) and the
 * handler saw "Connect bike". */
#include <KXPlugin.h>
#include <stdio.h>
#include <string.h>

static int sawConnect = 0;

static void onLine(const char* line, void* user) {
    (void)user;
    if (strcmp(line, "Connect bike\n") == 0) sawConnect = 1;
}

int main(int argc, char** argv) {
    BikeState state;
    const char* version = KXGetVersion();
    printf("KXPlugin %s\n", version);
    KXSetDiagnosticHandler(onLine, NULL);
    KXInit();
    KXConnectBike(&state, NULL, 1, 1, 1);
    KXCloseBike();
    KXSetDiagnosticHandler(NULL, NULL);
    if (argc > 1 && strcmp(version, argv[1]) != 0) {
        printf("expected version %s\n", argv[1]);
        return 1;
    }
    if (!sawConnect) {
        printf("the handler never saw \"Connect bike\"\n");
        return 1;
    }
    return 0;
}
