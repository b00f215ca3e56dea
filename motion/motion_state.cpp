// KXResetMotion, KXSetTurnSettleTime, KXResetSpeed (placeholders).
#include "KXPlugin.h"

extern "C" KX_API void KXResetMotion(void) {}
extern "C" KX_API void KXSetTurnSettleTime(float) {}
extern "C" KX_API void KXResetSpeed(float) {}
