// The records that cross the library boundary: every offset and size is part
// of the host interface.
#include <cstddef>

#include "KXPlugin.h"
#include "protocols/connected_bike.h"

#define KX_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

KX_AT(BikeAddress, bytes, 0);
static_assert(sizeof(BikeAddress) == 6);

KX_AT(LfidRecord, bytes, 0);
KX_AT(LfidRecord, word, 16);
KX_AT(LfidRecord, halfWord, 20);
static_assert(sizeof(LfidRecord) == 22);
static_assert(sizeof(kx::ConnectedBike::lfid) == sizeof(LfidRecord));
static_assert(offsetof(kx::ConnectedBike, lfid) % alignof(std::uint32_t) == 0);

KX_AT(BikeState, recordTime, 0);
KX_AT(BikeState, pulseTime, 4);
KX_AT(BikeState, heartRate, 8);
KX_AT(BikeState, voltage, 12);
KX_AT(BikeState, speed, 16);
KX_AT(BikeState, updateProgress, 20);
KX_AT(BikeState, crankCount, 24);
KX_AT(BikeState, analogInput, 28);
KX_AT(BikeState, linkKind, 32);
KX_AT(BikeState, hardwareType, 36);
KX_AT(BikeState, firmwareVersion, 40);
KX_AT(BikeState, button0, 44);
KX_AT(BikeState, button1, 45);
KX_AT(BikeState, button2, 46);
KX_AT(BikeState, button3, 47);
KX_AT(BikeState, button4, 48);
KX_AT(BikeState, button5, 49);
KX_AT(BikeState, button6, 50);
KX_AT(BikeState, button7, 51);
KX_AT(BikeState, button8, 52);
KX_AT(BikeState, button9, 53);
KX_AT(BikeState, connected, 54);
KX_AT(BikeState, identity, 55);
static_assert(sizeof(BikeState) == 64);

KX_AT(MotionInput, holdSpeed, 0);
KX_AT(MotionInput, holdTolerance, 4);
KX_AT(MotionInput, downhillGain, 8);
KX_AT(MotionInput, uphillGain, 12);
KX_AT(MotionInput, lean, 16);
KX_AT(MotionInput, leanGain, 20);
KX_AT(MotionInput, turnViewGain, 24);
KX_AT(MotionInput, turnLimit, 28);
KX_AT(MotionInput, maxTurn, 32);
KX_AT(MotionInput, minTurnFactor, 36);
KX_AT(MotionInput, heading, 40);
KX_AT(MotionInput, worldScale, 44);
KX_AT(MotionInput, rideHeightGain, 48);
KX_AT(MotionInput, rideHeight, 52);
KX_AT(MotionInput, pedalSpeed, 56);
KX_AT(MotionInput, speedFactor, 60);
KX_AT(MotionInput, maxSpeed, 64);
KX_AT(MotionInput, maxClimbRate, 68);
KX_AT(MotionInput, velocityX, 72);
KX_AT(MotionInput, velocityY, 76);
KX_AT(MotionInput, velocityZ, 80);
KX_AT(MotionInput, deltaTime, 84);
KX_AT(MotionInput, groundDistance, 88);
KX_AT(MotionInput, normalX, 92);
KX_AT(MotionInput, normalY, 96);
KX_AT(MotionInput, normalZ, 100);
KX_AT(MotionInput, positionX, 104);
KX_AT(MotionInput, positionY, 108);
KX_AT(MotionInput, positionZ, 112);
KX_AT(MotionInput, surfaceMode, 116);
KX_AT(MotionInput, ignorePedals, 117);
KX_AT(MotionInput, keepMomentum, 118);
KX_AT(MotionInput, turnEnabled, 119);
KX_AT(MotionInput, pitchEnabled, 120);
KX_AT(MotionInput, rollEnabled, 121);
KX_AT(MotionInput, reverseOnBackpedal, 122);
KX_AT(MotionInput, reverse, 123);
KX_AT(MotionInput, hasNormal, 124);
KX_AT(MotionInput, fullTurnWhenSlow, 125);
KX_AT(MotionInput, reportSlopeFactor, 126);
static_assert(sizeof(MotionInput) == 128);

KX_AT(MotionOutput, heading, 0);
KX_AT(MotionOutput, yawRate, 4);
KX_AT(MotionOutput, turn, 8);
KX_AT(MotionOutput, pitch, 12);
KX_AT(MotionOutput, roll, 16);
KX_AT(MotionOutput, speed, 20);
KX_AT(MotionOutput, turnInput, 24);
KX_AT(MotionOutput, pitchDegrees, 28);
KX_AT(MotionOutput, yawDegrees, 32);
KX_AT(MotionOutput, rollDegrees, 36);
KX_AT(MotionOutput, velocityX, 40);
KX_AT(MotionOutput, velocityY, 44);
KX_AT(MotionOutput, velocityZ, 48);
KX_AT(MotionOutput, positionX, 52);
KX_AT(MotionOutput, positionY, 56);
KX_AT(MotionOutput, positionZ, 60);
KX_AT(MotionOutput, slopeFactor, 64);
KX_AT(MotionOutput, lifted, 68);
static_assert(sizeof(MotionOutput) == 72);

KX_AT(FitnessData, power, 0);
KX_AT(FitnessData, cadence, 4);
KX_AT(FitnessData, deviceSpeed, 8);
KX_AT(FitnessData, distance, 12);
KX_AT(FitnessData, heartRate, 16);
KX_AT(FitnessData, resistanceLevel, 20);
KX_AT(FitnessData, profiles, 24);
KX_AT(FitnessData, controllable, 28);
KX_AT(FitnessData, strapConnected, 29);
KX_AT(FitnessData, name, 30);
KX_AT(FitnessData, strapName, 62);
static_assert(sizeof(FitnessData) == 96);
