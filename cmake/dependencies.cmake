# The outside libraries some programs need, looked up once for all of them.
# Each can be switched off (-DDVEL_WITH_FFTW3=OFF, -DDVEL_WITH_SEGYIO=OFF,
# -DDVEL_WITH_JSON=OFF) to build as on a machine without it: only the
# programs that need a library, and their tests, are then left out
#   FFTW3:         synthvsp, vspq (through the fft library)
#   segyio:        segy2seg (writing SEG-Y); reading SEG-Y needs no library
#   nlohmann/json: vspq, vspsurvey
# Results: DVEL_FFTW3 (target PkgConfig::FFTW3), DVEL_SEGYIO (target
# ${DVEL_SEGYIO_TARGET}), DVEL_JSON (target nlohmann_json::nlohmann_json).
option(DVEL_WITH_FFTW3 "Use FFTW3 when it is installed" ON)
option(DVEL_WITH_SEGYIO "Use segyio when it is installed" ON)
option(DVEL_WITH_JSON "Use nlohmann/json when it is installed" ON)

# In a cross build the libraries must be those of the target processor.
set(DVEL_LIBRARY_FOR "")
if(CMAKE_CROSSCOMPILING)
  set(DVEL_LIBRARY_FOR " for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# FFTW3 through pkg-config (fftw3.pc): 3.3 or later of FFTW 3 (fftw_alloc_real
# and fftw_alloc_complex came with 3.3).
set(DVEL_FFTW3 OFF)
if(NOT DVEL_WITH_FFTW3)
  message(STATUS "FFTW3: switched off (DVEL_WITH_FFTW3); synthvsp and vspq are not built")
else()
find_package(PkgConfig QUIET)
if(NOT PkgConfig_FOUND)
  message(STATUS "FFTW3: pkg-config not found (install pkg-config), so FFTW3 cannot be looked up; "
                 "synthvsp and vspq are not built")
else()
  pkg_check_modules(FFTW3 QUIET IMPORTED_TARGET fftw3)
  if(NOT FFTW3_FOUND)
    message(STATUS "FFTW3${DVEL_LIBRARY_FOR} not found (no fftw3 for pkg-config; install libfftw3-dev); "
                   "synthvsp and vspq are not built")
  elseif(FFTW3_VERSION VERSION_LESS 3.3 OR NOT FFTW3_VERSION VERSION_LESS 4)
    message(STATUS "FFTW3 ${FFTW3_VERSION} found, but the transforms need FFTW 3.3 or a later 3.x; "
                   "synthvsp and vspq are not built")
  else()
    message(STATUS "FFTW3 ${FFTW3_VERSION}")
    set(DVEL_FFTW3 ON)
  endif()
endif()
endif()

# segyio writes SEG-Y for segy2seg.
if(NOT DVEL_WITH_SEGYIO)
  set(DVEL_SEGYIO OFF)
  message(STATUS "segyio: switched off (DVEL_WITH_SEGYIO); segy2seg is not built")
else()
set(DVEL_SEGYIO OFF)
find_package(segyio CONFIG QUIET)
if(NOT segyio_FOUND)
  message(STATUS "segyio${DVEL_LIBRARY_FOR} not found (no segyio-config.cmake; install libsegyio-dev); "
                 "segy2seg is not built")
else()
  if(TARGET segyio::segyio)
    set(DVEL_SEGYIO_TARGET segyio::segyio)
  else()
    set(DVEL_SEGYIO_TARGET segyio)
  endif()
  get_target_property(segyio_location ${DVEL_SEGYIO_TARGET} IMPORTED_LOCATION)
  get_target_property(segyio_configs ${DVEL_SEGYIO_TARGET} IMPORTED_CONFIGURATIONS)
  if(NOT segyio_location AND segyio_configs)
    list(GET segyio_configs 0 segyio_config)
    get_target_property(segyio_location ${DVEL_SEGYIO_TARGET} IMPORTED_LOCATION_${segyio_config})
  endif()
  if(NOT segyio_location)
    get_target_property(segyio_includes ${DVEL_SEGYIO_TARGET} INTERFACE_INCLUDE_DIRECTORIES)
    list(GET segyio_includes 0 segyio_include)
    get_filename_component(segyio_prefix "${segyio_include}" DIRECTORY)
    find_library(SEGYIO_LIBRARY segyio HINTS ${segyio_prefix}/lib ${segyio_prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    if(SEGYIO_LIBRARY)
      set_target_properties(${DVEL_SEGYIO_TARGET} PROPERTIES IMPORTED_LOCATION ${SEGYIO_LIBRARY})
      set(segyio_location ${SEGYIO_LIBRARY})
    endif()
  endif()
  set(segyio_version "${segyio_VERSION}")
  if(NOT segyio_version AND segyio_location)
    file(REAL_PATH "${segyio_location}" segyio_file)
    if(segyio_file MATCHES "\\.so\\.([0-9]+(\\.[0-9]+)*)$")
      set(segyio_version "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(NOT segyio_location)
    message(STATUS "segyio's package file found in ${segyio_DIR}, but not the library "
                   "(libsegyio); segy2seg is not built")
  elseif(segyio_version AND (segyio_version VERSION_LESS 1 OR NOT segyio_version VERSION_LESS 2))
    message(STATUS "segyio ${segyio_version} found (${segyio_location}), but segy2seg needs "
                   "segyio 1.x (segyio 2 changes the calls it makes); segy2seg is not built")
  else()
    if(NOT segyio_version)
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_LIBRARIES ${DVEL_SEGYIO_TARGET})
      check_cxx_source_compiles([[
        #include <segyio/segy.h>
        int main() {
            segy_file* fp = segy_open("x", "w+b");
            char text[3201] = {0}, bin[400] = {0}, head[240] = {0};
            float trace[4] = {0};
            segy_write_textheader(fp, 0, text);
            segy_set_bfield(bin, SEGY_BIN_FORMAT, 5);
            segy_write_binheader(fp, bin);
            segy_write_traceheader(fp, 0, head, 3600L, 16L);
            segy_writetrace(fp, 0, trace, 3600L, 16L);
            return segy_close(fp);
        }]] DVEL_SEGYIO_1_CALLS)
      unset(CMAKE_REQUIRED_LIBRARIES)
      set(segyio_version "of unknown version, with the 1.x calls")
      if(NOT DVEL_SEGYIO_1_CALLS)
        set(segyio_version "")
        message(STATUS "segyio found (${segyio_location}) of unknown version, and the segyio 1.x "
                       "calls segy2seg makes do not compile against it; segy2seg is not built")
      endif()
    endif()
    if(segyio_version)
      message(STATUS "segyio ${segyio_version} (${segyio_location})")
      set(DVEL_SEGYIO ON)
    endif()
  endif()
endif()
endif()

set(DVEL_JSON OFF)
if(NOT DVEL_WITH_JSON)
  message(STATUS "nlohmann/json: switched off (DVEL_WITH_JSON); vspq and vspsurvey are not built")
else()
  find_package(nlohmann_json 3 QUIET)
  if(nlohmann_json_FOUND)
    set(DVEL_JSON ON)
  else()
    message(STATUS "nlohmann/json 3${DVEL_LIBRARY_FOR} not found (install nlohmann-json3-dev); "
                   "vspq and vspsurvey are not built")
  endif()
endif()
