// ordmend ORDERS-FILE: mends every order of the store's orders file.
#include <iostream>

#include "ordmend/order_mend.h"

int main(int argc, char* argv[]) {
  return ordmend::RunOrdmend(argc, argv, std::cout, std::cerr);
}
