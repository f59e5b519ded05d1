# Checks that every include in a source tree points down its layer order.
#
#   cmake -DSRC=<folder> -P check-layers.cmake
#
# The layer order is the order of the ostrix_layer(...) calls in
# <folder>/CMakeLists.txt, lowest first. A file in <folder>/<layer>/, or in
# any folder below it, may include "<other>/..." only when <other> comes
# before <layer> or is <layer> itself. The headers of an outside library
# belong to the first layer whose ostrix_layer call links it (<sqlite3.h> to
# the one that names SQLite::SQLite3, <openssl/...> to OpenSSL::Crypto,
# <unicode/...> to the ICU): a layer below it may not include them. Every
# include that reaches up is reported; any such include makes the check
# fail, and so does a folder of <folder> that is no layer (its includes would
# go unchecked).
cmake_minimum_required(VERSION 3.20)
if(NOT SRC)
  message(FATAL_ERROR "check-layers: give the source folder with -DSRC=<folder>")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
if(NOT EXISTS "${SRC}/CMakeLists.txt")
  message(FATAL_ERROR "check-layers: ${SRC}/CMakeLists.txt not found")
endif()

file(STRINGS "${SRC}/CMakeLists.txt" _calls REGEX "^[ \t]*ostrix_layer[ \t]*\\(")
# Outside libraries and the include path their headers start with.
set(_headers)
set(_libraries "SQLite::SQLite3=sqlite3.h" "OpenSSL::Crypto=openssl/" "PkgConfig::ICU=unicode/")
set(_layers)
foreach(_call ${_calls})
  string(REGEX REPLACE "^[ \t]*ostrix_layer[ \t]*\\([ \t]*([A-Za-z0-9_]+).*$" "\\1" _name "${_call}")
  list(APPEND _layers "${_name}")
  foreach(_entry ${_libraries})
    string(REPLACE "=" ";" _pair "${_entry}")
    list(GET _pair 0 _library)
    list(GET _pair 1 _header)
    string(FIND "${_call}" " ${_library}" _at)
    if(_at GREATER -1 AND NOT DEFINED _owner_${_header})
      set(_owner_${_header} "${_name}")
      list(APPEND _headers "${_header}")
    endif()
  endforeach()
endforeach()
list(LENGTH _layers _count)
if(_count LESS 2)
  message(FATAL_ERROR "check-layers: fewer than two ostrix_layer calls in ${SRC}/CMakeLists.txt")
endif()

set(_violations 0)
file(GLOB _folders LIST_DIRECTORIES true "${SRC}/*")
list(SORT _folders)
foreach(_folder ${_folders})
  get_filename_component(_name "${_folder}" NAME)
  if(IS_DIRECTORY "${_folder}" AND NOT _name IN_LIST _layers)
    message("${_name}/: a folder that is no layer; give it an ostrix_layer call or move its files into a layer")
    math(EXPR _violations "${_violations} + 1")
  endif()
endforeach()

foreach(_layer ${_layers})
  list(FIND _layers "${_layer}" _level)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false "${SRC}/${_layer}/*")
  list(SORT _files)
  foreach(_file ${_files})
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(_include ${_includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" _target "${_include}")
      list(FIND _layers "${_target}" _targetLevel)
      if(_targetLevel GREATER _level)
        file(RELATIVE_PATH _where "${SRC}" "${_file}")
        string(STRIP "${_include}" _include)
        message("${_where}: ${_include} reaches up from ${_layer} to ${_target}")
        math(EXPR _violations "${_violations} + 1")
      endif()
    endforeach()
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(_include ${_includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" _path "${_include}")
      foreach(_header ${_headers})
        string(FIND "${_path}" "${_header}" _at)
        list(FIND _layers "${_owner_${_header}}" _ownerLevel)
        if(_at EQUAL 0 AND _ownerLevel GREATER _level)
          file(RELATIVE_PATH _where "${SRC}" "${_file}")
          string(STRIP "${_include}" _include)
          message("${_where}: ${_include} reaches up from ${_layer} to ${_owner_${_header}}")
          math(EXPR _violations "${_violations} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

list(JOIN _layers ", " _order)
if(_violations GREATER 0)
  message(FATAL_ERROR "check-layers: ${_violations} upward include(s) or unchecked folder(s); the layer order is ${_order}")
endif()
message("check-layers: every include points down the layer order ${_order}")
