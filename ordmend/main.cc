// ordmend [--list] ORDERS-FILE: mends (or lists) every order of the store's
// orders file.
#include <iostream>

#include "ordmend/order_mend.h"

int main(int argc, char* argv[]) {
  // The report is written a block at a time; the C streams are not used.
  std::ios::sync_with_stdio(false);
  return ordmend::RunOrdmend(argc, argv, std::cout, std::cerr);
}
