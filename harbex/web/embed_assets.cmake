# Writes OUT, a C++ source that holds every file of DIR (the storefront's
# page, style and script) as a byte array, with its web path and type, in
# the table FUNCTION (default WebAssets) of NAMESPACE (default
# harbex::web), which HEADER declares.
if(NOT FUNCTION)
  set(FUNCTION WebAssets)
endif()
if(NOT NAMESPACE)
  set(NAMESPACE harbex::web)
endif()
if(NOT HEADER)
  set(HEADER harbex/web/web_assets.h)
endif()
file(GLOB names RELATIVE ${DIR} ${DIR}/*)
list(SORT names)
set(arrays "")
set(table "")
set(i 0)
foreach(name ${names})
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char kAsset${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", kAsset${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.new
  "// Made by harbex/web/embed_assets.cmake from ${DIR}.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const std::vector<web::WebAsset>& ${FUNCTION}() {\n"
  "  static const std::vector<web::WebAsset> assets = {\n${table}  };\n"
  "  return assets;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
