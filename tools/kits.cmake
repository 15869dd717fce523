# Page-side kits from node_modules, embedded beside the pages. tools/kits.json maps each
# embedded path to its source file, or to a list of files joined in order; the page tests
# read the same table.
#
# Included by the root CMakeLists.txt, it appends to TAVI_EXTRA_ASSETS and TAVI_EXTRA_DEPENDS.
# Run as a script (cmake -DOUT=... -DINPUTS=a;b -P kits.cmake) it joins INPUTS into OUT.

if(CMAKE_SCRIPT_MODE_FILE)
  # Joined with a line break between files, as the page tests join them.
  set(text "")
  set(first TRUE)
  foreach(f IN LISTS INPUTS)
    file(READ "${f}" part)
    if(NOT first)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
    set(first FALSE)
  endforeach()
  file(WRITE "${OUT}.tmp" "${text}")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(_kits_table ${CMAKE_CURRENT_LIST_DIR}/kits.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kits_table})
file(READ ${_kits_table} _kits_json)
string(JSON _kits_count ERROR_VARIABLE _kits_error LENGTH "${_kits_json}")
if(_kits_error)
  message(FATAL_ERROR "tools/kits.json is not a JSON object: ${_kits_error}")
endif()

set(_kits_missing "")
math(EXPR _kits_last "${_kits_count} - 1")
foreach(i RANGE ${_kits_last})
  string(JSON _path MEMBER "${_kits_json}" ${i})
  string(JSON _type TYPE "${_kits_json}" "${_path}")
  set(_sources "")
  if(_type STREQUAL "STRING")
    string(JSON _src GET "${_kits_json}" "${_path}")
    list(APPEND _sources ${CMAKE_SOURCE_DIR}/${_src})
  elseif(_type STREQUAL "ARRAY")
    string(JSON _n LENGTH "${_kits_json}" "${_path}")
    math(EXPR _n_last "${_n} - 1")
    foreach(j RANGE ${_n_last})
      string(JSON _src GET "${_kits_json}" "${_path}" ${j})
      list(APPEND _sources ${CMAKE_SOURCE_DIR}/${_src})
    endforeach()
  else()
    message(FATAL_ERROR "tools/kits.json: \"${_path}\" must name a file or a list of files")
  endif()
  foreach(_src IN LISTS _sources)
    if(NOT EXISTS ${_src})
      list(APPEND _kits_missing ${_src})
    endif()
  endforeach()
  if(_type STREQUAL "STRING")
    list(APPEND TAVI_EXTRA_ASSETS ${_path} ${_sources})
    list(APPEND TAVI_EXTRA_DEPENDS ${_sources})
  else()
    set(_out ${CMAKE_BINARY_DIR}/kits/${_path})
    get_filename_component(_out_dir ${_out} DIRECTORY)
    file(MAKE_DIRECTORY ${_out_dir})
    add_custom_command(
      OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DINPUTS=${_sources}" -P ${CMAKE_CURRENT_LIST_FILE}
      DEPENDS ${_sources} ${_kits_table} ${CMAKE_CURRENT_LIST_FILE}
      COMMENT "Joining ${_path}"
      VERBATIM)
    list(APPEND TAVI_EXTRA_ASSETS ${_path} ${_out})
    list(APPEND TAVI_EXTRA_DEPENDS ${_out})
  endif()
endforeach()

if(_kits_missing)
  list(JOIN _kits_missing "\n  " _kits_list)
  message(FATAL_ERROR "The page-side kits are not installed; run scripts/setup (npm ci). Missing:\n  ${_kits_list}")
endif()
