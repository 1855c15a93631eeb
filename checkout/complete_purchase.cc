#include "checkout/complete_purchase.h"

#include <cstring>
#include <optional>

#include "host/host_commands.h"
#include "store/record_file.h"

namespace checkout {
namespace {

// The two fields of the host's user record that an upgrade changes: the
// expiry's eight characters and, after them, the level byte that ends the
// least record a host offers.
constexpr size_t kExpiryOffset = VNDRA_USER_EXPIRY_OFFSET;
constexpr size_t kExpiryWidth = VNDRA_USER_EXPIRY_WIDTH;
constexpr size_t kLevelOffset = VNDRA_USER_LEVEL_OFFSET;
static_assert(kExpiryWidth == 8, "the expiry is MM-DD-YY");
static_assert(kExpiryOffset + kExpiryWidth <= kLevelOffset);
static_assert(kLevelOffset + 1 == VNDRA_USER_RECORD_MIN_SIZE);

}  // namespace

void CompleteOrder(HostWindow w, uint8_t* user, const store::OrderRecord& order,
                   const std::vector<store::ItemRecord>& catalog) {
  std::optional<store::Standing> caller;
  if (user != nullptr) {
    caller.emplace();
    caller->level = user[kLevelOffset];
    caller->expiry.assign(reinterpret_cast<const char*>(user) + kExpiryOffset,
                          kExpiryWidth);
  }
  const store::Completion c =
      store::CompleteOrder(order, catalog, caller, platform::Today());

  host::HostMessageBegin(w, "VENDORIA", "SYSOP", "PURCHASE",
                         static_cast<int16_t>(c.lines.size()), 0, true);
  for (size_t i = 0; i < c.lines.size(); ++i) {
    // The caller's fields change as the door sends its item lines, before
    // the message ends, as a host that watches the record sees them.
    if (i == 8 && c.upgraded && user != nullptr) {
      user[kLevelOffset] = c.standing.level;
      std::memcpy(user + kExpiryOffset, c.standing.expiry.data(), kExpiryWidth);
    }
    host::HostMessageLine(w, c.lines[i]);
  }
  host::HostMessageEnd(w);
  host::HostSetActivity(w, c.activity);
}

void CompletePurchase(HostWindow w, store::RecordFile& orders, int64_t index) {
  uint8_t* user = host::HostUserRecord(w);

  store::OrderRecord order{};
  store::ReadAt(orders, order.data(), index, store::order::kSize);
  store::Close(orders);

  CompleteOrder(w, user, order,
                store::ReadCatalogFor(
                    order, store::DataFilePath(store::kCatalogFileName)));
}

}  // namespace checkout
