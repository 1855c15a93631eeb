// The text visit's export.
#include "checkout/visit.h"
#include "door/vndra.h"

extern "C" void VNDRA_CALL HARBEX_MAIN(HostWindow hostWindow) {
  checkout::RunTextVisit(hostWindow);
}
