# The floor program the CPU and memory benchmarks measure the companion against.
add_executable(tavi-floor ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(tavi-floor PRIVATE PkgConfig::WEBKIT)
set_target_properties(tavi-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
