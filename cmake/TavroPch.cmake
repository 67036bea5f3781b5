# Precompiled headers for the test executables, chosen per target from what its own sources include.
#
# Every test source parses GoogleTest and much of the standard library again; each test target with
# enough C++ sources gets one precompiled header holding the library headers that at least three of
# its sources include. The list is read from the sources, so it follows the code without upkeep; only
# standard headers and a few heavy, macro-clean libraries qualify. Libraries get none: GCC still
# instantiates the templates of every precompiled header in each source, which costs a small source
# more than parsing its own few headers.
#
# Forced includes (TAVRO_FORCED_INCLUDES on a target, e.g. the test paths header) must come before any
# other token of a source: they head the precompiled header, and sources compiled without it get them
# as -include.

set(TAVRO_PCH_MIN_SOURCES 4 CACHE STRING "Fewest C++ sources for a target to get a precompiled header")
set(TAVRO_PCH_MIN_USERS 3 CACHE STRING "Fewest sources of a target including a header for it to be precompiled")

# Library headers that may be precompiled besides the standard ones: heavy, and defining no macros
# that could change what a later header means.
set(_tavro_pch_libraries "gtest/gtest.h;gmock/gmock.h;nlohmann/json.hpp")

# The targets below `dir` that compile sources of their own.
function(_tavro_collect_targets dir out)
  get_property(_all DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(_targets "")
  foreach(t IN LISTS _all)
    get_target_property(_type ${t} TYPE)
    if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND _targets ${t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS _subdirs)
    _tavro_collect_targets("${sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# The C++ sources of `target` as absolute paths (generator expressions left out).
function(_tavro_cxx_sources target out)
  get_target_property(_srcdir ${target} SOURCE_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_abs_sources "")
  foreach(src IN LISTS _sources)
    if(src MATCHES "\\.(cpp|cc|cxx)$" AND NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${_srcdir}" NORMALIZE OUTPUT_VARIABLE _abs)
      list(APPEND _abs_sources "${_abs}")
    endif()
  endforeach()
  set(${out} ${_abs_sources} PARENT_SCOPE)
endfunction()

function(_tavro_forced_include_options headers out)
  set(_opts "")
  foreach(h IN LISTS headers)
    list(APPEND _opts "-include${h}")  # joined: source-level options take no SHELL: groups
  endforeach()
  set(${out} ${_opts} PARENT_SCOPE)
endfunction()

# Leaves the calling function: the target compiles without a precompiled header, forced includes as -include.
macro(_tavro_without_pch)
  if(_forced_opts)
    target_compile_options(${target} PRIVATE ${_forced_opts})
  endif()
  return()
endmacro()

function(_tavro_precompile target)
  get_target_property(_wanted ${target} TAVRO_PRECOMPILE)
  get_target_property(_forced ${target} TAVRO_FORCED_INCLUDES)
  if(NOT _forced)
    set(_forced "")
  endif()
  if(NOT _wanted AND NOT _forced)
    return()
  endif()
  _tavro_forced_include_options("${_forced}" _forced_opts)
  _tavro_cxx_sources(${target} _sources)

  # Sources with their own language standard cannot share the target's precompiled header.
  set(_eligible "")
  set(_skipped "")
  foreach(_abs IN LISTS _sources)
    get_source_file_property(_opts "${_abs}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(_opts MATCHES "-std=")
      list(APPEND _skipped "${_abs}")
    elseif(EXISTS "${_abs}")
      list(APPEND _eligible "${_abs}")
    else()
      list(APPEND _skipped "${_abs}")  # generated: unknown includes, cheap to compile alone
    endif()
  endforeach()

  list(LENGTH _eligible _count)
  if(NOT TAVRO_PCH OR NOT _wanted OR _count LESS TAVRO_PCH_MIN_SOURCES)
    _tavro_without_pch()
  endif()

  # How many sources include each qualifying header, once per source.
  set(_seen "")
  foreach(src IN LISTS _eligible)
    file(STRINGS "${src}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
    set(_mine "")
    foreach(line IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" _h "${line}")
      if(_h MATCHES "^[a-z_]+$" OR _h IN_LIST _tavro_pch_libraries)
        list(APPEND _mine "${_h}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _mine)
    foreach(h IN LISTS _mine)
      string(MAKE_C_IDENTIFIER "${h}" _key)
      if(NOT DEFINED _n_${_key})
        set(_n_${_key} 0)
        list(APPEND _seen "${h}")
      endif()
      math(EXPR _n_${_key} "${_n_${_key}} + 1")
    endforeach()
  endforeach()
  list(SORT _seen)
  set(_headers "")
  foreach(h IN LISTS _seen)
    string(MAKE_C_IDENTIFIER "${h}" _key)
    if(_n_${_key} GREATER_EQUAL TAVRO_PCH_MIN_USERS)
      list(APPEND _headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}>>")
    endif()
  endforeach()
  if(NOT _headers)
    _tavro_without_pch()
  endif()

  set(_first "")
  foreach(h IN LISTS _forced)
    list(APPEND _first "$<$<COMPILE_LANGUAGE:CXX>:<${h}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${_first} ${_headers})
  # GCC 12 loses the system-header mark of libstdc++'s inlined string copies when they come from a
  # precompiled header, and reports its known false bounds warnings there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds> $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
  endif()
  foreach(src IN LISTS _skipped)
    set_property(SOURCE "${src}" TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    if(_forced_opts)
      set_property(SOURCE "${src}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${_forced_opts})
    endif()
  endforeach()
endfunction()

# Called once, after every component is added.
function(tavro_precompile_all)
  _tavro_collect_targets("${CMAKE_SOURCE_DIR}" _all)
  foreach(t IN LISTS _all)
    _tavro_precompile(${t})
  endforeach()
endfunction()
