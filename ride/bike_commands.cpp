// KXSetResistance, KXWearingHeadset (placeholder: nothing is sent).
#include "KXPlugin.h"

extern "C" KX_API void KXSetResistance(uint8_t) {}
extern "C" KX_API void KXWearingHeadset(KXBool) {}
