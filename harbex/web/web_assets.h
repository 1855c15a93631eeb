// The storefront's page, style and script, built into the program from
// harbex/web/assets/ (so an installed harbex needs no files beside it).
#ifndef VENDORIA_HARBEX_WEB_WEB_ASSETS_H_
#define VENDORIA_HARBEX_WEB_WEB_ASSETS_H_

#include <cstddef>
#include <vector>

namespace harbex::web {

struct WebAsset {
  const char* path;  // "/index.html"
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

const std::vector<WebAsset>& WebAssets();

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_WEB_ASSETS_H_
