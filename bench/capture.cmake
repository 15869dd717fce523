# The screen benchmark's program, run by bench/capture.sh; it lands in the top build folder.
add_executable(tavi-bench-capture ${CMAKE_CURRENT_LIST_DIR}/capture.cpp)
target_link_libraries(tavi-bench-capture PRIVATE tavi_fake tavi_linux)
set_target_properties(tavi-bench-capture PROPERTIES
  CXX_STANDARD 20
  CXX_STANDARD_REQUIRED ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
