# Installs the library built in BUILD into a prefix of its own under WORK,
# builds the program of tests/package against it with find_package(zr) and
# runs it. The compilers and the sanitizer flags are those of the library's
# build, which the program must link with.
foreach(var BUILD SOURCE WORK CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check.cmake needs -D${var}=...")
  endif()
endforeach()
# The README shows this program as it stands, but for its first comment line.
if(DEFINED README)
  file(READ ${README} readme)
  file(READ ${SOURCE}/notes.cpp program)
  string(FIND "${program}" "\n" eol)
  math(EXPR eol "${eol} + 1")
  string(SUBSTRING "${program}" ${eol} -1 program)
  string(FIND "${readme}" "```cpp\n${program}```" at)
  if(at LESS 0)
    message(FATAL_ERROR "the README's C++ program is not tests/package/notes.cpp: show the same program")
  endif()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
if(NOT EXISTS ${WORK}/prefix/include/zr.hpp)
  message(FATAL_ERROR "zr.hpp was not installed")
endif()
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${WORK}/prefix
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_EXE_LINKER_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${WORK}/build)
execute_process(COMMAND ${WORK}/build/notes WORKING_DIRECTORY ${WORK}/run
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "found: note number 2\nno note 9\n1: note number 1\n2: note number 2\n3: note number 3\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "the program built against the installed library answered ${rc}:\n${out}${err}\nwanted:\n${want}")
endif()
message(STATUS "a program built with find_package(zr) and zr.hpp ran against ${WORK}/prefix")
