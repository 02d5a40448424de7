// Per-thread error state: the code of the last failure and where it was recorded.
#include <stdio.h>

#include "vekocore.h"

namespace {
thread_local int tCode = 0;
thread_local char tUnit[64] = "";
thread_local int tLine = 0;
} // namespace

extern "C" {

void VLIBCErrSetEx(int code, const char *unit, int line)
{
    tCode = code;
    snprintf(tUnit, sizeof tUnit, "%s", unit ? unit : "");
    tLine = line;
}

int VLIBCErrGet(void) { return tCode; }

const char *VLIBCErrorGetFile(void) { return tUnit; }

int VLIBCErrorGetLine(void) { return tLine; }

} // extern "C"
