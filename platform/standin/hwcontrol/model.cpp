// Features of the hardware model, from the appliance's feature flags.
#include "vekosdk.h"

extern "C" int SupportEBox(void) { return VLIBCSupportGet("support_ebox"); }
