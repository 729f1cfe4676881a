# Checks the compile flags of every translation unit of the project.
#
# usage: cmake -DCOMPILE_COMMANDS=BUILD/compile_commands.json -DSOURCE_DIR=ROOT
#              -P scripts/check-build-flags.cmake
#
# Outputs are compared byte for byte, so every source file under SOURCE_DIR
# must be compiled with -ffp-contract=off and -fno-fast-math (no fused
# multiply-adds, no value-changing optimisation) and with the warnings
# -Wall -Wextra -Wpedantic, and none with an option that changes
# floating-point results or ties the build to the building machine. Sources
# outside SOURCE_DIR (GoogleTest built from /usr/src) are not the project's
# and are left out. Fails (non-zero exit) naming each file and the fault.
cmake_minimum_required(VERSION 3.20)

if(NOT COMPILE_COMMANDS OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DCOMPILE_COMMANDS=FILE -DSOURCE_DIR=DIR -P check-build-flags.cmake")
endif()
if(NOT EXISTS "${COMPILE_COMMANDS}")
  message(FATAL_ERROR "${COMPILE_COMMANDS} does not exist (configure with a generator that writes it, such as Ninja)")
endif()

set(required -ffp-contract=off -fno-fast-math -Wall -Wextra -Wpedantic)
set(forbidden -ffast-math -Ofast -march=native -mtune=native -mcpu=native -ffp-contract=fast
    -ffp-contract=on -funsafe-math-optimizations -fassociative-math -freciprocal-math
    -ffinite-math-only -fno-signed-zeros -fno-trapping-math -fcx-limited-range -mrecip -mfpmath=387)

file(READ "${COMPILE_COMMANDS}" json)
file(REAL_PATH "${SOURCE_DIR}" root)
string(JSON count LENGTH "${json}")
set(checked 0)
set(faults "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(JSON dir GET "${json}" ${i} directory)
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${dir}/${file}")
    endif()
    cmake_path(NORMAL_PATH file)
    cmake_path(IS_PREFIX root "${file}" NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    # The command as one string (Ninja, Makefiles) or as a list of words.
    string(JSON command ERROR_VARIABLE no_command GET "${json}" ${i} command)
    if(no_command)
      set(words "")
      string(JSON nwords LENGTH "${json}" ${i} arguments)
      math(EXPR lastword "${nwords} - 1")
      foreach(w RANGE ${lastword})
        string(JSON word GET "${json}" ${i} arguments ${w})
        list(APPEND words "${word}")
      endforeach()
    else()
      separate_arguments(words UNIX_COMMAND "${command}")
    endif()
    foreach(flag IN LISTS required)
      if(NOT flag IN_LIST words)
        string(APPEND faults "  ${file}: ${flag} missing\n")
      endif()
    endforeach()
    foreach(flag IN LISTS forbidden)
      if(flag IN_LIST words)
        string(APPEND faults "  ${file}: ${flag} given\n")
      endif()
    endforeach()
    math(EXPR checked "${checked} + 1")
  endforeach()
endif()

if(checked EQUAL 0)
  message(FATAL_ERROR "no translation unit under ${root} in ${COMPILE_COMMANDS}")
endif()
if(faults)
  message(FATAL_ERROR "compile flags that break byte-identical results or the warnings:\n${faults}")
endif()
list(JOIN required " " required_text)
message(STATUS "compile flags: ${checked} translation units with ${required_text}, none with a forbidden option")
