#include "door/strings.h"

namespace door {

std::string LoadString(int id) {
  (void)id;
  return "";
}

}  // namespace door
