#include "checkout/visit_state.h"

namespace checkout {

VisitState& State() {
  // Zero-initialised static storage: every value starts as zero bytes.
  static VisitState state{};
  return state;
}

}  // namespace checkout
