// Temporary rough version.
#include "vekosdk.h"
extern "C" int SupportEBox(void) { return 0; }
