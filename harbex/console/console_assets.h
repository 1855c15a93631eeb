// The console's style sheet, built into the program from
// harbex/console/assets/ as the storefront's files are.
#ifndef VENDORIA_HARBEX_CONSOLE_CONSOLE_ASSETS_H_
#define VENDORIA_HARBEX_CONSOLE_CONSOLE_ASSETS_H_

#include <vector>

#include "harbex/web/web_assets.h"

namespace harbex::console {

const std::vector<web::WebAsset>& ConsoleAssets();

}  // namespace harbex::console

#endif  // VENDORIA_HARBEX_CONSOLE_CONSOLE_ASSETS_H_
