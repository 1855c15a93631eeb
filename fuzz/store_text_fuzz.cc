// harbex's store text parser on any text.
//
// Checked beyond not crashing: a refused text gets one line "line N: ...";
// an accepted one formats back to a text that parses to the same setup and
// formats the same again, and its records (what `harbex store install`
// writes) read back to the same setup: nothing the parser takes is lost
// or cut when it goes into the data files.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_host.h"
#include "harbex/store_tool/store_setup.h"

namespace {

using fuzzsupport::Shown;

bool Same(const harbex::StoreSetup& a, const harbex::StoreSetup& b) {
  if (a.start_number != b.start_number || a.start_text_1 != b.start_text_1 ||
      a.start_text_2 != b.start_text_2 || a.info_text != b.info_text ||
      a.payee != b.payee || a.opening_screen != b.opening_screen ||
      a.closing_screen != b.closing_screen || a.items.size() != b.items.size()) {
    return false;
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    const harbex::StoreItem& x = a.items[i];
    const harbex::StoreItem& y = b.items[i];
    if (x.name != y.name || std::memcmp(&x.price, &y.price, sizeof x.price) ||
        x.level != y.level || x.expiry_days != y.expiry_days) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  harbex::StoreSetup setup;
  std::string error;
  if (!harbex::ParseStoreText(text, &setup, &error)) {
    FUZZ_CHECK(error.rfind("line ", 0) == 0 &&
                   error.find('\n') == std::string::npos,
               "error message " + Shown(error));
    return 0;
  }
  const std::string formatted = harbex::FormatStoreText(setup);
  harbex::StoreSetup again;
  FUZZ_CHECK(harbex::ParseStoreText(formatted, &again, &error),
             "the formatted text is refused: " + error + "\n" +
                 Shown(formatted));
  FUZZ_CHECK(Same(setup, again), "formatting changed the setup:\n" +
                                     Shown(formatted));
  FUZZ_CHECK(harbex::FormatStoreText(again) == formatted,
             "formatting is not stable");

  const store::StoreConfig config = harbex::BuildConfig(setup);
  const std::string catalog = harbex::BuildCatalog(setup);
  FUZZ_CHECK(catalog.size() == setup.items.size() * store::item::kSize,
             "catalogue size");
  FUZZ_CHECK(setup.items.size() <= 18, "more than 18 items");
  const harbex::StoreSetup read = harbex::ReadStoreFiles(
      std::string_view(reinterpret_cast<const char*>(config.data()),
                       config.size()),
      catalog);
  FUZZ_CHECK(Same(setup, read), "the data files do not hold the setup:\n" +
                                    Shown(formatted));
  return 0;
}
