# The Telegram kit, bundled at build time from node_modules by esbuild into one script loaded
# when the Telegram screen first opens, with the licences of what went into it and the
# library's crypto code beside it. Included by the root CMakeLists.txt; appends to
# TAVI_EXTRA_ASSETS and TAVI_EXTRA_DEPENDS.

find_program(TAVI_NODE node REQUIRED)
set(_t55_dir ${CMAKE_SOURCE_DIR}/tools/telegram55)
set(_t55_wasm ${CMAKE_SOURCE_DIR}/node_modules/@mtcute/wasm/mtcute.wasm)
set(_t55_packages ${CMAKE_SOURCE_DIR}/node_modules/@mtcute/web/package.json
                  ${CMAKE_SOURCE_DIR}/node_modules/@mtcute/core/package.json
                  ${CMAKE_SOURCE_DIR}/node_modules/qrcode/package.json
                  ${CMAKE_SOURCE_DIR}/node_modules/esbuild/package.json)
foreach(_f IN LISTS _t55_packages _t55_wasm)
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "The Telegram kit's packages are not installed; run scripts/setup (npm ci). Missing:\n  ${_f}")
  endif()
endforeach()

set(_t55_js ${CMAKE_BINARY_DIR}/kits/client/kits68/telegram55.js)
set(_t55_licences ${CMAKE_BINARY_DIR}/kits/client/kits68/telegram55.LICENSE.txt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/kits/client/kits68)
add_custom_command(
  OUTPUT ${_t55_js} ${_t55_licences}
  COMMAND ${TAVI_NODE} ${_t55_dir}/build.mjs ${_t55_js} ${_t55_licences}
  DEPENDS ${_t55_dir}/build.mjs ${_t55_dir}/entry.mjs ${_t55_dir}/adapter.mjs ${_t55_packages}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Bundling the Telegram kit"
  VERBATIM)
list(APPEND TAVI_EXTRA_ASSETS
  client/kits68/telegram55.js ${_t55_js}
  client/kits68/telegram55.LICENSE.txt ${_t55_licences}
  client/kits68/mtcute.wasm ${_t55_wasm})
list(APPEND TAVI_EXTRA_DEPENDS ${_t55_js} ${_t55_licences})
