/* A game that also rides standard Bluetooth fitness machines, with a heart-rate strap beside
 * the bike. The engine calls ride_start once, ride_frame every rendered frame and ride_end at
 * the end; the main below stands in for it: 30 s at about 90 frames a second on a 2.5 % climb,
 * in ERG mode at 150 W from 15 s on. */
#include <KXPlugin.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
static void wait_ms(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void wait_ms(unsigned ms) {
    const struct timespec t = {0, (long)ms * 1000000L};
    nanosleep(&t, NULL);
}
#endif

static BikeState bike;
static FitnessData fitness;
static float nextPrint;
static float sentGrade = -100.0f; /* none yet */
static int holdingPower;          /* ERG mode: the machine holds a power, the grade is not sent */

static void ride_start(void) {
    KXInit();
    /* After KXInit (which puts it back to 0), before KXConnectBike: the scan then also takes a
     * fitness machine, and once the bike streams, a strap. */
    KXAcceptDevices(KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE);
    KXConnectBike(&bike, NULL, 1, 1, 1);
}

/* now: the game's clock in seconds; grade: the road under the rider, in percent. */
static void ride_frame(float now, float grade) {
    KXUpdateBike(&bike, now); /* speed, crankCount, heartRate as for any bike */
    const KXBool standard = KXGetFitnessData(&fitness);
    /* Only a change goes; the library sends at most four commands a second and keeps the newest,
     * so a road whose grade changes every frame costs nothing more. */
    if (standard && fitness.controllable && !holdingPower && grade != sentGrade) {
        KXSetGrade(grade);
        sentGrade = grade;
    }
    if (now >= nextPrint) {
        nextPrint = now + 1.0f;
        if (standard)
            printf("%s: %.0f W, %.0f rpm, %.1f km/h, heart %.0f bpm%s%s\n", fitness.name, fitness.power,
                   fitness.cadence, fitness.deviceSpeed, bike.heartRate,
                   fitness.strapConnected ? " from " : "", fitness.strapName);
        else
            printf("link kind %d, %s\n", bike.linkKind, bike.connected ? "riding" : "not connected");
    }
}

static void ride_hold_power(float watts) {
    holdingPower = 1;
    KXSetTargetPower(watts);
}

static void ride_end(void) { KXCloseBike(); /* disconnects the machine and the strap */ }

int main(void) {
    StartCounter(); /* the library's stopwatch serves as the game's clock here */
    ride_start();
    for (float now = 0.0f; now < 30.0f; now = (float)(GetCounter(0) / 1000.0)) {
        if (now >= 15.0f && !holdingPower) ride_hold_power(150.0f);
        ride_frame(now, 2.5f);
        wait_ms(11);
    }
    ride_end();
    return 0;
}
