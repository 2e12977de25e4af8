# The page build (web/dist) and the configuration (config/) are compiled into
# the executable. scripts/embed.mjs brotli-compresses every file into one blob
# and writes an index; the blob is pulled in with .incbin so a large page does
# not become a giant array literal. The script rewrites its outputs only when
# their content changed, so it runs on every build without forcing a relink.
find_program(NODE_EXECUTABLE node REQUIRED)
set(MORVANE_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${MORVANE_GENERATED})

set(MORVANE_BLOB ${MORVANE_GENERATED}/embedded_assets.bin)
set(MORVANE_ASSET_INDEX ${MORVANE_GENERATED}/embedded_assets.inc)
set(MORVANE_CONFIG_INC ${MORVANE_GENERATED}/embedded_config.inc)

# The program's icon is drawn once, as config/icons/morvane.svg, and rendered
# here to the bundle's sizes; the page serves the 256-pixel one as
# "/app-icon.png" and the windows take theirs from the same table.
set(MORVANE_ICONS ${MORVANE_GENERATED}/icons)
file(MAKE_DIRECTORY ${MORVANE_ICONS})
add_executable(morvane_render_icons ${CMAKE_SOURCE_DIR}/cmake/render_icons.cpp)
target_link_libraries(morvane_render_icons PRIVATE PkgConfig::RSVG)
set(MORVANE_ICON_FILES ${MORVANE_ICONS}/32x32.png ${MORVANE_ICONS}/128x128.png ${MORVANE_ICONS}/128x128@2x.png
    ${MORVANE_ICONS}/icon.icns ${MORVANE_ICONS}/icon.ico)
add_custom_command(OUTPUT ${MORVANE_ICON_FILES}
  COMMAND morvane_render_icons ${CMAKE_SOURCE_DIR}/config/icons/morvane.svg ${MORVANE_ICONS}
  DEPENDS morvane_render_icons ${CMAKE_SOURCE_DIR}/config/icons/morvane.svg
  COMMENT "Rendering the program's icon"
  VERBATIM)
add_custom_target(morvane_icons DEPENDS ${MORVANE_ICON_FILES})

add_custom_target(morvane_embed ALL
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/embed.mjs
          --dist ${MORVANE_WEB_DIST} --config ${CMAKE_SOURCE_DIR}/config --out ${MORVANE_GENERATED}
          --icons ${MORVANE_ICONS}
  BYPRODUCTS ${MORVANE_BLOB} ${MORVANE_ASSET_INDEX} ${MORVANE_CONFIG_INC}
  COMMENT "Embedding the page and the configuration"
  VERBATIM)
add_dependencies(morvane_embed morvane_icons)

configure_file(${CMAKE_SOURCE_DIR}/cmake/assets_blob.S.in ${MORVANE_GENERATED}/assets_blob.S @ONLY)
set(MORVANE_EMBED_SOURCES ${MORVANE_GENERATED}/assets_blob.S)
set_source_files_properties(${MORVANE_GENERATED}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${MORVANE_BLOB})
