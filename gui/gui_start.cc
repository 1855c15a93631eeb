#include "gui/gui_start.h"

#include <cstdint>
#include <limits>
#include <string>

#include "host/host_commands.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace gui {
namespace {

// Record 0 of the configuration file, zero bytes where the file has none.
store::StoreConfig ReadConfig(store::OpenMode mode) {
  store::StoreConfig config{};
  store::RecordFile file;
  store::Open(file, store::DataFilePath(store::kConfigFileName), mode);
  store::ReadAt(file, config.data(), 0, store::config::kSize);
  store::Close(file);
  return config;
}

}  // namespace

std::string StartDataText(const store::StoreConfig& config,
                          int64_t catalog_bytes) {
  int64_t count = catalog_bytes > 0 ? catalog_bytes / store::item::kSize : 0;
  if (count > std::numeric_limits<int32_t>::max()) {
    count = std::numeric_limits<int32_t>::max();
  }
  std::string text =
      store::UpperCase(store::GetText(config, store::config::kStartText1));
  text += ';';
  text += store::UpperCase(store::GetText(config, store::config::kStartText2));
  text += ';';
  text += store::IntText(static_cast<int32_t>(count));
  text += ';';
  text += store::IntText(store::GetU8(config, store::config::kStartNumber));
  text += ';';
  text += store::GetText(config, store::config::kPayeeName);
  return store::CutText(text);
}

std::string ItemDetailText(const store::ItemRecord& item) {
  std::string text = store::GetText(item, store::item::kName);
  text += ';';
  text += store::AmountText(store::GetFloat(item, store::item::kPrice));
  return store::CutText(text);
}

void SendStartData(HostWindow w) {
  const store::StoreConfig config = ReadConfig(store::OpenMode::kReadWrite);
  store::RecordFile catalog;
  store::Open(catalog, store::DataFilePath(store::kCatalogFileName),
              store::OpenMode::kReadOnly);
  const int64_t catalog_bytes = store::FileSize(catalog);
  store::Close(catalog);
  host::HostGuiData(w, kFrameStart, StartDataText(config, catalog_bytes));
}

void SendItemDetail(HostWindow w, int16_t number) {
  store::ItemRecord item{};
  // Item numbers start at 1; anything below names no record and is never
  // turned into a file offset.
  if (number >= 1) {
    store::RecordFile catalog;
    store::Open(catalog, store::DataFilePath(store::kCatalogFileName),
                store::OpenMode::kReadOnly);
    store::ReadAt(catalog, item.data(), number - 1, store::item::kSize);
    store::Close(catalog);
  }
  host::HostGuiData(w, kFrameItemDetail, ItemDetailText(item));
}

void SendInfoText(HostWindow w) {
  const store::StoreConfig config = ReadConfig(store::OpenMode::kReadOnly);
  host::HostGuiData(
      w, kFrameInfo,
      store::CutText(store::GetText(config, store::config::kInfoText)));
}

}  // namespace gui
