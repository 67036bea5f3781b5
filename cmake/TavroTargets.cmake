# Shared target helpers: warnings, test executables and generated test models.

function(tavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# tavro_without_sanitizers(<target>...): built and linked without this build's sanitizers, for build
# steps (instrumented, they take many times as long) and for what a program built without them
# loads (a sanitizer's runtime cannot be loaded into a process after it has started).
function(tavro_without_sanitizers)
  foreach(t IN LISTS ARGN)
    foreach(p COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(_opts ${t} ${p})
      if(_opts)
        list(FILTER _opts EXCLUDE REGEX "^-fsanitize")
        set_property(TARGET ${t} PROPERTY ${p} ${_opts})
      endif()
    endforeach()
  endforeach()
endfunction()

# tavro_add_gtest(NAME <exe> SOURCES ... [LIBS ...] [LABELS ...] [MODELS <model-target>...]
#                 [ENVIRONMENT VAR=VALUE ...] [TIMEOUT seconds] [LARGE_MEMORY_FILTER pattern])
# One GoogleTest executable per component; cases are discovered when ctest runs, labelled with the
# executable's name besides LABELS. Cases matching
# LARGE_MEMORY_FILTER (a gtest pattern; they need about a gigabyte each) share the CTest resource
# lock "tavro_large_memory", so a parallel ctest runs them one at a time.
function(tavro_add_gtest)
  if(NOT TAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LARGE_MEMORY_FILTER" "SOURCES;LIBS;LABELS;MODELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  tavro_warnings(${T_NAME})
  # Test sources are compile-bound, not run-bound (the code under test keeps -O2 in its libraries).
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tavro_testpaths GTest::gtest GTest::gtest_main GTest::gmock)
  # TAVRO_BIN_DIR, TAVRO_TEST_MODELS_DIR and TAVRO_SOURCE_DIR, without absolute paths on the compile line
  # (included first in every source; see TavroPch.cmake).
  set_property(TARGET ${T_NAME} APPEND PROPERTY TAVRO_FORCED_INCLUDES testsupport/TestPaths.hpp)
  set_property(TARGET ${T_NAME} PROPERTY TAVRO_PRECOMPILE ON)
  foreach(m IN LISTS T_MODELS)
    add_dependencies(${T_NAME} ${m})
  endforeach()
  # Left out of this build's tests (TAVRO_ONLY_TESTS): still a target, but neither built by default
  # nor known to ctest.
  if(TAVRO_ONLY_TESTS AND NOT T_NAME IN_LIST TAVRO_ONLY_TESTS)
    set_property(TARGET ${T_NAME} PROPERTY EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Under ThreadSanitizer the model-heavy cases run up to ten times slower (Chatterbox's: 45 s -> 7 min).
  if(TAVRO_SANITIZE_THREAD)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  set(_props TIMEOUT ${T_TIMEOUT})
  # Every case carries its executable's name as a label too (ctest -L wordloom_tests).
  list(APPEND _props LABELS "${T_NAME};${T_LABELS}")
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_LARGE_MEMORY_FILTER)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${T_LARGE_MEMORY_FILTER}" PROPERTIES ${_props})
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${T_LARGE_MEMORY_FILTER}" PROPERTIES ${_props} RESOURCE_LOCK tavro_large_memory)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${_props})
  endif()
endfunction()

# tavro_test_models(<target> SCRIPT <generator.py> OUTPUTS <file-or-dir>... [DEPENDS <file>...])
# Runs a generator from tools/testmodels with the onnx-capable interpreter; outputs land in
# ${CMAKE_BINARY_DIR}/testmodels. The outputs are listed so the build reruns it when the script changes
# (or a generator it imports, given as DEPENDS).
function(tavro_test_models target)
  cmake_parse_arguments(M "" "SCRIPT" "OUTPUTS;DEPENDS" ${ARGN})
  set(_out "${CMAKE_BINARY_DIR}/testmodels")
  set(_stamp "${_out}/.${target}.stamp")
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${TAVRO_PYTHON} ${M_SCRIPT} ${_out}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${M_SCRIPT} ${CMAKE_SOURCE_DIR}/tools/testmodels/onnx_helpers.py ${M_DEPENDS}
    COMMENT "Generating test models (${target})"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${_stamp})
endfunction()

# For a folder of programs (capture/, input/, ...): adds `common` first when present, then every
# sub-folder with a CMakeLists.txt, so each program is picked up without editing its parent.
function(tavro_add_program_folders)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/common/CMakeLists.txt")
    add_subdirectory(common)
  endif()
  file(GLOB _programs LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _programs)
  foreach(program IN LISTS _programs)
    if(NOT program STREQUAL "common" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${program}/CMakeLists.txt")
      add_subdirectory(${program})
    endif()
  endforeach()
endfunction()

# tavro_add_fuzzer(NAME <exe> SOURCES ... [LIBS ...])
# A libFuzzer harness. With TAVRO_BUILD_FUZZ every target is compiled with coverage instrumentation
# (top-level CMakeLists.txt), so the libraries a harness links are fuzzed, not run blind. Seeds live in
# corpus/<exe>/ beside the harness source; scripts/fuzz runs every harness listed in fuzzers.txt.
function(tavro_add_fuzzer)
  if(NOT TAVRO_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} tavro_fuzzsupport)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  list(GET F_SOURCES 0 _harness)
  cmake_path(ABSOLUTE_PATH _harness BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  cmake_path(GET _harness PARENT_PATH _harness_dir)
  set_property(GLOBAL APPEND PROPERTY TAVRO_FUZZERS "${F_NAME} ${_harness_dir}/corpus/${F_NAME}")
endfunction()

# tavro_add_benchmark(NAME <exe> SOURCES ... [LIBS ...] [MODELS <model-target>...])
# A benchmark program (Google Benchmark, or a main of its own that prints its figures). Built with
# everything else so that one that no longer compiles fails the build, never run as a test;
# scripts/bench runs them. Like the tests it reaches the test-support fixtures and the test paths
# (TAVRO_TEST_MODELS_DIR, ...), with tests on or off.
function(tavro_add_benchmark)
  if(NOT TAVRO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;MODELS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  tavro_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} tavro_testsupport benchmark::benchmark)
  set_property(TARGET ${B_NAME} APPEND PROPERTY TAVRO_FORCED_INCLUDES testsupport/TestPaths.hpp)
  foreach(m IN LISTS B_MODELS)
    add_dependencies(${B_NAME} ${m})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TAVRO_BENCHMARKS ${B_NAME})
  set_property(GLOBAL APPEND PROPERTY TAVRO_BENCH_DIRS "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# Called once at the top, after the components: adds every bench/ folder (up to three levels down)
# that its component did not add itself, and stops the configuration when a source in a bench/
# folder is built by no benchmark, so none can drop out of the build unnoticed. Writes the list of
# benchmarks to benchmarks.txt for scripts/bench.
function(tavro_add_bench_folders)
  if(NOT TAVRO_BUILD_BENCH)
    return()
  endif()
  set(_folders "")
  foreach(depth "*" "*/*" "*/*/*")
    file(GLOB _found LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${depth}/bench")
    list(APPEND _folders ${_found})
  endforeach()
  list(FILTER _folders EXCLUDE REGEX "/(node_modules|\\.git)/")
  cmake_path(ABSOLUTE_PATH CMAKE_BINARY_DIR NORMALIZE OUTPUT_VARIABLE _build)
  list(SORT _folders)
  foreach(dir IN LISTS _folders)
    cmake_path(IS_PREFIX _build "${dir}" _in_build)
    if(_in_build OR NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    get_property(_added GLOBAL PROPERTY TAVRO_BENCH_DIRS)
    if(EXISTS "${dir}/CMakeLists.txt" AND NOT dir IN_LIST _added)
      cmake_path(RELATIVE_PATH dir BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _rel)
      add_subdirectory("${dir}" "${CMAKE_BINARY_DIR}/${_rel}")
    endif()
  endforeach()

  get_property(_benchmarks GLOBAL PROPERTY TAVRO_BENCHMARKS)
  set(_built "")
  foreach(b IN LISTS _benchmarks)
    _tavro_cxx_sources(${b} _mine)
    list(APPEND _built ${_mine})
  endforeach()
  foreach(dir IN LISTS _folders)
    cmake_path(IS_PREFIX _build "${dir}" _in_build)
    if(_in_build)
      continue()
    endif()
    file(GLOB _sources "${dir}/*.cpp" "${dir}/*.cc")
    foreach(src IN LISTS _sources)
      if(NOT src IN_LIST _built)
        message(FATAL_ERROR "${src} is in a bench folder but no benchmark builds it: "
                            "list it in a tavro_add_benchmark() of ${dir}/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()

  list(JOIN _benchmarks "\n" _lines)
  file(WRITE "${CMAKE_BINARY_DIR}/benchmarks.txt" "${_lines}\n")
  add_custom_target(benchmarks DEPENDS ${_benchmarks})
endfunction()
