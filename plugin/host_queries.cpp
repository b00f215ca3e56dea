// Host queries (placeholders until they land).
#include "KXPlugin.h"

extern "C" KX_API const char* KXSenderString(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    static char text[13] = "";
    return text;
}
extern "C" KX_API KXBool KXButtonUp(void) { return 0; }
extern "C" KX_API KXBool KXButtonDown(void) { return 0; }
extern "C" KX_API KXBool KXButtonRight(void) { return 0; }
extern "C" KX_API KXBool KXButtonLeft(void) { return 0; }
extern "C" KX_API void StartCounter(void) {}
extern "C" KX_API double GetCounter(KXBool) { return 0.0; }
extern "C" KX_API const char* PCGraphicsDriverVersion(void) { return ""; }
extern "C" KX_API const char* PCOculusVersion(void) { return "No Oculus"; }
