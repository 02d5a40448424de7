// Temporary rough version.
#include "vekosdk.h"
extern "C" int VLIBExtDevGuidPartNumGet(const char *, char *, int, int *) { return 0; }
