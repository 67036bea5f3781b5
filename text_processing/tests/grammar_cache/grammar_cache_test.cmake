# The grammar cache: a builder of the same code finds its entry even when it was built in another
# tree (its debugging sections name that tree), and a builder of other code, or a changed library it
# runs with, builds again.
#
# cmake -DSCRIPT=BuildGrammars.cmake -DBUILDER=fake_builder -DOBJCOPY=objcopy -DWORK=dir -P grammar_cache_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(runs "${WORK}/runs")
set(ENV{TP_FAKE_BUILDER_RUNS} "${runs}")
file(WRITE "${WORK}/library" "one")

function(build builder out)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DBUILDER=${builder}" -DCODE=xx -DIDS=xx_classify,xx_verbalize
                          "-DOUT_DIR=${WORK}/${out}" "-DSOURCE=${WORK}/${out}/grammars_xx.cpp"
                          "-DCACHE_DIR=${WORK}/cache" "-DKEY_FILES=${WORK}/library" "-DOBJCOPY=${OBJCOPY}"
                          -P "${SCRIPT}"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the grammar build with ${builder} failed: ${rc}")
  endif()
  foreach(id xx_classify xx_verbalize)
    if(NOT EXISTS "${WORK}/${out}/${id}.fst.gz")
      message(FATAL_ERROR "${out}: ${id}.fst.gz is missing")
    endif()
  endforeach()
  file(READ "${WORK}/${out}/grammars_xx.cpp" text)
  if(NOT text MATCHES "incbin.*xx_classify.fst.gz.*incbin.*xx_verbalize.fst.gz")
    message(FATAL_ERROR "${out}: the generated source does not link both grammars")
  endif()
endfunction()

function(expect_runs n what)
  set(count 0)
  if(EXISTS "${runs}")
    file(STRINGS "${runs}" lines)
    list(LENGTH lines count)
  endif()
  if(NOT count EQUAL n)
    message(FATAL_ERROR "${what}: the builder ran ${count} times, expected ${n}")
  endif()
endfunction()

build("${BUILDER}" first)
expect_runs(1 "an empty cache")
build("${BUILDER}" again)
expect_runs(1 "the same builder")

# The same code with other debugging sections, as a build in another folder has.
file(WRITE "${WORK}/paths" "/some/other/tree/text_processing/grammars/main.cpp")
execute_process(COMMAND "${OBJCOPY}" "--add-section=.debug_str.tavro=${WORK}/paths" "${BUILDER}" "${WORK}/builder-elsewhere"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy failed: ${rc}")
endif()
build("${WORK}/builder-elsewhere" elsewhere)
expect_runs(1 "the same code built in another tree")

# Other bytes that are not debugging sections.
execute_process(COMMAND "${OBJCOPY}" "--add-section=.tavro_other=${WORK}/paths" "${BUILDER}" "${WORK}/builder-other"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy failed: ${rc}")
endif()
build("${WORK}/builder-other" other)
expect_runs(2 "a builder of other code")

# The library the builder runs with changed.
file(WRITE "${WORK}/library" "two")
build("${BUILDER}" relinked)
expect_runs(3 "a changed library")

file(REMOVE_RECURSE "${WORK}")
