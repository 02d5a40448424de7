/* Compiled with -m32: the header's static assertions check the 32-bit record layouts. */
#include "vekonfs.h"
#include "vekocore.h"

int main(void) { return (int)sizeof(exportent) - 1156; }
