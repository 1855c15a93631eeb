// Who sends the store's ACH files, as the store's setup gives it: all an
// ACH file needs of the setup, without its parser.
#ifndef VENDORIA_HARBEX_STORE_TOOL_ACH_ORIGINATOR_H_
#define VENDORIA_HARBEX_STORE_TOOL_ACH_ORIGINATOR_H_

#include <string>

namespace harbex {

// The originator of the store's ACH files, as the sysop's bank knows it.
// Values are printable ASCII; empty when not given.
struct AchOriginator {
  std::string company_name;
  std::string company_id;
  std::string immediate_origin;
  std::string immediate_destination;
  std::string destination_name;
  std::string origin_name;
  bool empty() const {
    return company_name.empty() && company_id.empty() &&
           immediate_origin.empty() && immediate_destination.empty() &&
           destination_name.empty() && origin_name.empty();
  }
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_STORE_TOOL_ACH_ORIGINATOR_H_
