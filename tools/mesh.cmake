# The mascot's body meshes and the two skin overlays, made at build time from the star
# silhouette in web/style.js and embedded beside the pages.
find_package(ZLIB REQUIRED)
set(TAVI_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(TAVI_STYLE_JS ${CMAKE_SOURCE_DIR}/web/style.js)

add_executable(tavi-make-mesh ${CMAKE_CURRENT_LIST_DIR}/make_mesh.cpp ${CMAKE_CURRENT_LIST_DIR}/make_mesh_star.cpp)
add_executable(tavi-make-coat ${CMAKE_CURRENT_LIST_DIR}/make_coat.cpp ${CMAKE_CURRENT_LIST_DIR}/make_mesh_star.cpp)
target_link_libraries(tavi-make-coat PRIVATE ZLIB::ZLIB)

add_custom_command(
  OUTPUT ${TAVI_GENERATED}/mesh/0.js ${TAVI_GENERATED}/mesh/live61.js
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVI_GENERATED}/mesh
  COMMAND tavi-make-mesh ${TAVI_STYLE_JS} ${TAVI_GENERATED}/mesh
  DEPENDS tavi-make-mesh ${TAVI_STYLE_JS}
  COMMENT "Building the body meshes"
  VERBATIM)
add_custom_command(
  OUTPUT ${TAVI_GENERATED}/glass.png ${TAVI_GENERATED}/plush.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVI_GENERATED}
  COMMAND tavi-make-coat ${TAVI_STYLE_JS} ${TAVI_GENERATED}
  DEPENDS tavi-make-coat ${TAVI_STYLE_JS}
  COMMENT "Painting the skin overlays"
  VERBATIM)
add_custom_target(tavi-skin-assets ALL DEPENDS
  ${TAVI_GENERATED}/mesh/0.js ${TAVI_GENERATED}/mesh/live61.js ${TAVI_GENERATED}/glass.png ${TAVI_GENERATED}/plush.png)

list(APPEND TAVI_EXTRA_ASSETS
  mesh/0.js ${TAVI_GENERATED}/mesh/0.js
  mesh/live61.js ${TAVI_GENERATED}/mesh/live61.js
  glass.png ${TAVI_GENERATED}/glass.png
  plush.png ${TAVI_GENERATED}/plush.png)
list(APPEND TAVI_EXTRA_DEPENDS tavi-skin-assets
  ${TAVI_GENERATED}/mesh/0.js ${TAVI_GENERATED}/mesh/live61.js ${TAVI_GENERATED}/glass.png ${TAVI_GENERATED}/plush.png)
