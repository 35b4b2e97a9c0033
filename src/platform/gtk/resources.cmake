# The application icon at the sizes it is drawn at, for the windows' icon lists.
parvell_embed(parvell_gtk app_icon_32_png "${PROJECT_SOURCE_DIR}/icons/32x32.png")
parvell_embed(parvell_gtk app_icon_128_png "${PROJECT_SOURCE_DIR}/icons/128x128.png")
parvell_embed(parvell_gtk app_icon_256_png "${PROJECT_SOURCE_DIR}/icons/128x128@2x.png")
