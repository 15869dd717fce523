# The pointer glyph of the pointer flight, drawn at build time into a generated source that
# the services compile. Include after SERVICE_SOURCES is set.
add_executable(tavi-make-glyph ${CMAKE_CURRENT_LIST_DIR}/make_glyph.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pointer_glyph.cpp
  COMMAND tavi-make-glyph ${CMAKE_BINARY_DIR}/pointer_glyph.cpp DEPENDS tavi-make-glyph VERBATIM)
list(APPEND SERVICE_SOURCES ${CMAKE_BINARY_DIR}/pointer_glyph.cpp)
