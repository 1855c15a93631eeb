// The text visit's export.
#include "door/vndra.h"

extern "C" void HARBEX_MAIN(HostWindow hostWindow) { (void)hostWindow; }
