# The catalog's character tables, made at build time from the Unicode data Debian ships
# (unicode-data). Include after SERVICE_SOURCES is set.
set(UNICODE_DIR /usr/share/unicode CACHE PATH "the Unicode Character Database")
if(NOT EXISTS ${UNICODE_DIR}/UnicodeData.txt OR NOT EXISTS ${UNICODE_DIR}/DerivedCoreProperties.txt)
  message(FATAL_ERROR "The Unicode data is not installed in ${UNICODE_DIR}; run scripts/setup (unicode-data).")
endif()
add_executable(tavi-make-unicode ${CMAKE_CURRENT_LIST_DIR}/make_unicode.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/unicode_tables.cpp
  COMMAND tavi-make-unicode ${CMAKE_BINARY_DIR}/unicode_tables.cpp ${UNICODE_DIR}/UnicodeData.txt
          ${UNICODE_DIR}/DerivedCoreProperties.txt
  DEPENDS tavi-make-unicode ${UNICODE_DIR}/UnicodeData.txt ${UNICODE_DIR}/DerivedCoreProperties.txt VERBATIM)
list(APPEND SERVICE_SOURCES ${CMAKE_BINARY_DIR}/unicode_tables.cpp)
