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

add_custom_target(morvane_embed ALL
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/embed.mjs
          --dist ${MORVANE_WEB_DIST} --config ${CMAKE_SOURCE_DIR}/config --out ${MORVANE_GENERATED}
  BYPRODUCTS ${MORVANE_BLOB} ${MORVANE_ASSET_INDEX} ${MORVANE_CONFIG_INC}
  COMMENT "Embedding the page and the configuration"
  VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/cmake/assets_blob.S.in ${MORVANE_GENERATED}/assets_blob.S @ONLY)
set(MORVANE_EMBED_SOURCES ${MORVANE_GENERATED}/assets_blob.S)
set_source_files_properties(${MORVANE_GENERATED}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${MORVANE_BLOB})
