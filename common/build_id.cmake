# Writes OUT (build_id.h) with the project's version VERSION and the commit
# of SOURCE_DIR, only when that text changes, so that a build after a new
# commit reports it and an unchanged one recompiles nothing.
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head)
    set(commit "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE dirty RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND dirty)
      string(APPEND commit "+")
    endif()
  endif()
endif()
set(text "// Written by common/build_id.cmake at build time.
#pragma once
namespace common {
inline constexpr const char* kProjectVersion = \"${VERSION}\";
inline constexpr const char* kBuildCommit = \"${commit}\";
}  // namespace common
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
