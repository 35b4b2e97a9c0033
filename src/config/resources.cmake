# The deployment settings become constants in a generated header.
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_config.h.in" "${PARVELL_GENERATED_DIR}/build_config.h" @ONLY)

include("${PROJECT_SOURCE_DIR}/cmake/Embed.cmake")

# The embedded default window icon, also the tray image, and the same icon in the tray's other
# sizes.
parvell_embed(parvell_logic app_icon "${PROJECT_SOURCE_DIR}/icons/icon-32x32.rgba")
foreach(size 16 22 24 48 64)
  parvell_embed(parvell_logic app_icon_${size} "${PROJECT_SOURCE_DIR}/icons/icon-${size}x${size}.rgba")
endforeach()

# The local page, stored Brotli-compressed and served by the program's own URI scheme.
string(REGEX REPLACE "^https?://([^/:]+).*$" "\\1" PARVELL_WEBAPP_HOST "${PARVELL_WEBAPP_URL_EFFECTIVE}")
configure_file("${PROJECT_SOURCE_DIR}/src/pages/index.html.in" "${PARVELL_GENERATED_DIR}/pages/index.html" @ONLY)
find_program(BROTLI_TOOL brotli REQUIRED)
add_custom_command(
  OUTPUT "${PARVELL_GENERATED_DIR}/pages/index.html.br"
  COMMAND "${BROTLI_TOOL}" --force --best -o "${PARVELL_GENERATED_DIR}/pages/index.html.br"
          "${PARVELL_GENERATED_DIR}/pages/index.html"
  DEPENDS "${PARVELL_GENERATED_DIR}/pages/index.html"
  VERBATIM)
parvell_embed(parvell_logic index_html_br "${PARVELL_GENERATED_DIR}/pages/index.html.br")

# The page shown while a web view whose page stopped working waits to load it again.
configure_file("${PROJECT_SOURCE_DIR}/src/pages/reloading.html.in" "${PARVELL_GENERATED_DIR}/pages/reloading.html" @ONLY)
parvell_embed(parvell_logic reloading_html "${PARVELL_GENERATED_DIR}/pages/reloading.html")
