/*
 * KXPlugin — exercise-bike controller library for virtual-reality riding.
 *
 * The game (the host) loads the library, calls KXInit once, connects with
 * KXConnectBike and then, once per rendered frame, calls KXUpdateBike followed
 * by KXUpdateMotion. KXCloseBike ends the ride.
 *
 * Threading: every export is called from one host thread, never two at once.
 * The library runs one reader thread of its own; it never calls back into the
 * host, except for a diagnostic handler the host sets (KXSetDiagnosticHandler).
 *
 * No export throws: a failure inside one is reported as one diagnostic line
 * ("<export> failed: <reason>") and the call changes nothing.
 *
 * Records are caller-owned; declare them in the host with the same fields, in
 * the same order, with the same types and natural alignment.
 * Text results point to library-owned buffers that the next call of the same
 * export overwrites; copy what you want to keep.
 */
#ifndef KXPLUGIN_H
#define KXPLUGIN_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KXPLUGIN_BUILD)
#define KX_API __declspec(dllexport)
#else
#define KX_API __declspec(dllimport)
#endif
#else
#define KX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A one-byte boolean: 0 is false, any other value true (results are 0 or 1). */
typedef uint8_t KXBool;

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* Result of port discovery, reported in BikeState.linkKind. */
enum LinkKind {
    TildeSerial = 1,     /* wired bike streaming 22-byte tilde frames */
    BleDongle = 2,       /* BLE dongle: wireless bikes */
    CommandSerial = 3,   /* wired bike speaking 0xA0 messages */
    NotFound = -1,       /* no bike port, or it could not be opened */
    OtherBleAdapter = -2 /* no bike port, but some other "Low Energy" adapter */
};

/* Bluetooth device address of a wireless bike, in the dongle's byte order. */
typedef struct BikeAddress {
    uint8_t bytes[6];
} BikeAddress;

/* The bike's 22-byte identity record, copied unchanged from the bike. */
#pragma pack(push, 1)
typedef struct LfidRecord {
    uint8_t bytes[16]; /* byte 0 non-zero: an LFID is present */
    uint32_t word;     /* 32-bit word at offset 16 */
    uint16_t halfWord; /* 16-bit word at offset 20 */
} LfidRecord;
#pragma pack(pop)

/* The ride data of one bike; KXConnectBike resets it, KXUpdateBike fills it. */
typedef struct BikeState {
    float recordTime;        /* host time (s) of the last decoded sensor record */
    float pulseTime;         /* host time (s) of the last heart pulse */
    float heartRate;         /* beats per minute, smoothed */
    float voltage;           /* volts; -1 until a record carries it */
    float speed;             /* signed, units/s, 6.462 per crank revolution; 0 while not connected */
    float updateProgress;    /* firmware update: 0 none, (0,1) running, 1 done, -1 failed */
    int32_t crankCount;      /* raw crank counter in eighths of a revolution; wraps */
    int32_t analogInput;     /* raw 12-bit input; -1 until a record carries it */
    int32_t linkKind;        /* a LinkKind value */
    int32_t hardwareType;    /* 1, 2 or 3 (a standard device: a KXHardware* value); -1 while unknown */
    int32_t firmwareVersion; /* as a wireless bike reports it; -1 while unknown */
    uint8_t button0, button1, button2, button3, button4; /* 1 = pressed */
    uint8_t button5, button6, button7, button8, button9;
    uint8_t connected;   /* 1 while the bike is connected and its records decoded */
    uint8_t identity[6]; /* BikeAddress of the wireless bike that last identified itself */
} BikeState;

/* Longest frame time, in seconds, that KXUpdateMotion steps by. The smoothing
 * takes one step per call and would overshoot, or even reverse the avatar, on a
 * longer one, so a longer frame (a loading hitch, a breakpoint) counts as this
 * long; shorter frames are used exactly. Move the avatar by the returned
 * velocity over the same bounded time: min(frame time, KX_MAX_FRAME_TIME). */
#define KX_MAX_FRAME_TIME 0.15f

/* Input of KXUpdateMotion: the rider's controls, the game's tuning and the avatar's state. */
typedef struct MotionInput {
    float holdSpeed;      /* model speed the speed target snaps to within holdTolerance */
    float holdTolerance;  /* relative tolerance of that snap; <= 0 disables it */
    float downhillGain;   /* speed gain per unit of pitch sine while descending */
    float uphillGain;     /* speed gain per unit of pitch sine while climbing */
    float lean;           /* signed lean of the rider, 0 = upright */
    float leanGain;       /* gain of the lean curve */
    float turnViewGain;   /* weight of the smoothed turn in the reported view yaw */
    float turnLimit;      /* signed bound of the yaw rate (rad/s); its sign is the only turn direction */
    float maxTurn;        /* bound of the turn target (rad); lean beyond it slows the rider */
    float minTurnFactor;  /* smallest factor applied to the turn at low pedal speed */
    float heading;        /* current heading (rad), from +x towards +z */
    float worldScale;     /* world units per model unit */
    float rideHeightGain; /* gain of the ride-height correction */
    float rideHeight;     /* ride height above the surface, model units */
    float pedalSpeed;     /* signed speed from the bike (normally BikeState.speed) */
    float speedFactor;    /* model speed per unit of pedal speed; 0 stops all pedal drive */
    float maxSpeed;       /* bound of the model speed target */
    float maxClimbRate;   /* bound of the vertical speed and of the height change, model units per second */
    float velocityX;      /* current velocity, world units per second */
    float velocityY;
    float velocityZ;
    float deltaTime;      /* frame time in seconds; above KX_MAX_FRAME_TIME it counts as that */
    float groundDistance; /* distance to the surface below, world units */
    float normalX;        /* surface normal below the avatar (valid with hasNormal) */
    float normalY;
    float normalZ;
    float positionX; /* current position, world units */
    float positionY; /* height */
    float positionZ;
    uint8_t surfaceMode;        /* riding on the surface (else flying, with a ride-height floor) */
    uint8_t ignorePedals;       /* the pedal drive is 0 this frame */
    uint8_t keepMomentum;       /* outside surface mode the speed does not drop below the forward velocity */
    uint8_t turnEnabled;        /* the turn may change the heading */
    uint8_t pitchEnabled;       /* report pitchDegrees (else 0) */
    uint8_t rollEnabled;        /* report rollDegrees (else 0) */
    uint8_t reverseOnBackpedal; /* a negative pedal speed means riding in reverse */
    uint8_t reverse;            /* ride in reverse */
    uint8_t hasNormal;          /* normalX..normalZ are valid */
    uint8_t fullTurnWhenSlow;   /* in surface mode the yaw rate is not reduced at low pedal speed */
    uint8_t reportSlopeFactor;  /* hand the slope speed factor to the caller instead of applying it */
} MotionInput;

/* Output of KXUpdateMotion; every field is written on every call. */
typedef struct MotionOutput {
    float heading;      /* new heading (rad) */
    float yawRate;      /* smoothed yaw rate (rad/s) */
    float turn;         /* smoothed turn (rad) */
    float pitch;        /* smoothed sine of the pitch; positive while descending */
    float roll;         /* smoothed sine of the roll */
    float speed;        /* forward speed, model units per second */
    float turnInput;    /* the lean after the lean curve, before any bound */
    float pitchDegrees; /* pitch angle in degrees, or 0 */
    float yawDegrees;   /* view yaw in degrees */
    float rollDegrees;  /* roll angle in degrees, or 0 */
    float velocityX;    /* velocity to apply, world units per second */
    float velocityY;
    float velocityZ;
    float positionX;   /* copy of the input */
    float positionY;   /* the input height, possibly limited in its change */
    float positionZ;   /* copy of the input */
    float slopeFactor; /* 1, or the reciprocal of the slope speed factor (reportSlopeFactor) */
    uint8_t lifted;    /* 1 when the ride-height floor raised the vertical speed */
} MotionOutput;

/* ------------------------------------------------------------------------ */
/* Life cycle and ride data                                                  */
/* ------------------------------------------------------------------------ */

/* Gives all library state its start-up values (closing an active connection first). */
KX_API void KXInit(void);

/* Finds and opens the bike's port, resets *state, starts the reader thread.
 * wanted: the wireless bike to connect to, or NULL for any.
 * The accept flags choose which wireless bike services the scan accepts.
 * Does nothing while a connection is active. Outcome: state->linkKind, state->connected. */
KX_API void KXConnectBike(BikeState* state, const BikeAddress* wanted, KXBool acceptServiceA,
                          KXBool acceptServiceB, KXBool acceptServiceC);

/* Once per frame: runs the link's timed work and takes every sensor record that arrived since the
 * last call: *state shows the newest one, its speed counts every crank step of all of them and a
 * button pressed in any of them reads 1. While state->connected is 0 the speed is 0 and records are
 * dropped. time: host clock in seconds; must not run backwards. Returns 1 when *state has new
 * content: records were taken, or connected, linkKind, hardwareType or updateProgress changed. */
KX_API KXBool KXUpdateBike(BikeState* state, float time);

/* Ends the connection: disconnects a wireless bike, stops the reader, closes the port. */
KX_API void KXCloseBike(void);

/* 1 when the game goes to the background (the port is released; connected 0), 0 when it comes
 * back (the port is found again; a wireless link starts again towards the same bike).
 * A 0 while the port is neither released nor about to be is ignored (a focus report at start-up
 * does not undo the next release); a 1 always releases the port.
 * A resume that finds no port, or an adapter that goes away mid-ride (three failed reads),
 * leaves connected 0 while discovery runs about once a second; the ride resumes by itself once
 * an adapter of the same kind is back. */
KX_API void PS4SetBackground(KXBool background);

/* ------------------------------------------------------------------------ */
/* Motion model                                                              */
/* ------------------------------------------------------------------------ */

/* One step of the motion model: turns lean and pedal speed into heading, speed and velocity.
 * A deltaTime above KX_MAX_FRAME_TIME is taken as KX_MAX_FRAME_TIME. */
KX_API void KXUpdateMotion(const MotionInput* input, MotionOutput* output);

/* Puts the motion state back to its defaults. */
KX_API void KXResetMotion(void);

/* Sets the forward speed at once (model units), keeping the pedal-to-speed ratio. */
KX_API void KXResetSpeed(float speed);

/* Retunes how fast turning follows the lean; seconds, <= 0 turns smoothing off. */
KX_API void KXSetTurnSettleTime(float seconds);

/* ------------------------------------------------------------------------ */
/* Bike commands and firmware                                                */
/* ------------------------------------------------------------------------ */

/* Sends a resistance level (at most 25) to a bike that takes commands; a level the bike already
 * got is not sent again. While the connection's bike cannot take it yet (a wireless bike not
 * streaming and identified as type 3, an update running, the port released or lost), the latest
 * level is held and sent once by KXUpdateBike when it can. */
KX_API void KXSetResistance(uint8_t level);

/* Tells a bike that takes commands whether the headset is worn; held like a level while the bike
 * cannot take it, the latest state sent once. */
KX_API void KXWearingHeadset(KXBool worn);

/* Loads a firmware image file (path: UTF-8 text; on Windows opened with the wide API, so any
 * file name opens) and marks it for sending to the connected wireless bike. On a
 * wired bike or with no connection: one "Firmware not loaded: ..." line, nothing else changes.
 * An update that fails (refused, stalled 5 s, the link lost or released mid-transfer, or done
 * without the bike restarting within 10 s) prints "Z3! -1.000000" once, shows updateProgress -1
 * for 3 s of host time, and the bike streams again (after a new bring-up where the link was
 * lost). A loaded image dropped before its transfer began (the link ended or the bike was
 * identified anew) prints "Firmware not sent: the link to the bike ended before the update
 * began". */
KX_API void KXReprogramBike(const char* path);

/* Allows (1) or forbids (0) automatic firmware updates with the built-in images. */
KX_API void KXAllowReprogram(KXBool allow);

/* The bike's LFID record; the pointer stays valid, its contents change when the bike reports. */
KX_API const LfidRecord* KXGetLFID(void);

/* Stores the game's name (at most 255 bytes are kept). */
KX_API void KXSetGameName(const char* name);

/* ------------------------------------------------------------------------ */
/* Standard Bluetooth fitness devices                                        */
/* ------------------------------------------------------------------------ */

/* clang-format off */
/* Profiles a game may accept besides its own bikes, through the same dongle. */
#define KX_PROFILE_FITNESS_MACHINE 0x01u /* Fitness Machine service 0x1826 (indoor bike) */
#define KX_PROFILE_CYCLING_POWER   0x02u /* Cycling Power service 0x1818 */
#define KX_PROFILE_SPEED_CADENCE   0x04u /* Cycling Speed and Cadence service 0x1816 */
#define KX_PROFILE_HEART_RATE      0x08u /* Heart Rate service 0x180D: a strap beside the bike */

/* BikeState.hardwareType of a standard device. */
enum { KXHardwareFitnessMachine = 16, KXHardwarePowerMeter = 17, KXHardwareSpeedCadence = 18 };

/* What a standard device (and a strap) reports, beside the BikeState it also fills. */
typedef struct FitnessData {
    float power;           /* instantaneous power, W; -1 while nothing reports it */
    float cadence;         /* crank revolutions per minute; -1 while unknown */
    float deviceSpeed;     /* speed the device reports, km/h; -1 while unknown */
    float distance;        /* metres since the connection; -1 while unknown */
    float heartRate;       /* beats per minute from the strap or the machine; -1 while unknown */
    float resistanceLevel; /* the machine's own resistance level as it reports it; -1 while unknown */
    uint32_t profiles;     /* KX_PROFILE_* bits of what is connected now (bike and strap) */
    uint8_t controllable;  /* 1 when the machine takes resistance, target power or grade */
    uint8_t strapConnected;
    char name[32];         /* the bike device's advertised name, NUL-terminated; "" when unknown */
    char strapName[32];
} FitnessData;
/* clang-format on */

/* Which standard devices the next KXConnectBike's scan accepts (KX_PROFILE_* bits) beside the
 * bikes its accept flags choose. 0 (KXInit's value): today's bikes only. A device offering several
 * bike services is ridden through one: fitness machine, then power, then speed and cadence. With
 * KX_PROFILE_HEART_RATE, once a bike streams, the first strap found is connected beside it. */
KX_API void KXAcceptDevices(uint32_t profiles);

/* Fills *data; returns 1 while a standard device or strap is connected, else 0 (with every value
 * -1, no profiles and empty names). */
KX_API KXBool KXGetFitnessData(FitnessData* data);

/* ERG mode: the power the machine holds, in watts, on a machine that supports it. */
KX_API void KXSetTargetPower(float watts);

/* Road grade in percent, on a machine with simulation parameters. */
KX_API void KXSetGrade(float percent);

/* ------------------------------------------------------------------------ */
/* Host utilities                                                            */
/* ------------------------------------------------------------------------ */

/* Six bytes as 12 upper-case hexadecimal digits, b0 first. */
KX_API const char* KXSenderString(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);

/* Keyboard fallbacks for bike buttons: keys 1, 2, 3 and 4 of the main row. */
KX_API KXBool KXButtonUp(void);
KX_API KXBool KXButtonDown(void);
KX_API KXBool KXButtonRight(void);
KX_API KXBool KXButtonLeft(void);

/* Starts the high-resolution stopwatch. */
KX_API void StartCounter(void);

/* Milliseconds since StartCounter; print writes the value to the debugger output. */
KX_API double GetCounter(KXBool print);

/* Version text of the graphics driver (empty when it cannot be read). The first
   version read is kept; on Windows the WMI query waits at most 3 seconds. */
KX_API const char* PCGraphicsDriverVersion(void);

/* Version text of the headset runtime, or "No Oculus". */
KX_API const char* PCOculusVersion(void);

/* ------------------------------------------------------------------------ */
/* Version and diagnostics                                                   */
/* ------------------------------------------------------------------------ */

/* The library's version text, e.g. "1.0.0"; a constant, never freed. */
KX_API const char* KXGetVersion(void);

/* Receives one diagnostic line: the text as it would be printed, its line end
 * included; valid only during the call. */
typedef void (*KXDiagnosticHandler)(const char* line, void* user);

/* Sends every diagnostic line to handler (with user) instead of standard
 * output (and, on Windows, the debugger output); NULL writes them there again.
 * The library keeps this across KXInit.
 * The handler runs on the host's thread or on the library's reader thread,
 * one line at a time (never two calls at once); it must return quickly and
 * must not call into the library. Once this call returns, the previous handler
 * is not called again. */
KX_API void KXSetDiagnosticHandler(KXDiagnosticHandler handler, void* user);

#ifdef __cplusplus
}
#endif

#endif /* KXPLUGIN_H */
