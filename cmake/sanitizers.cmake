# Whole-build instrumentation. MORVANE_SANITIZE (e.g. "address,undefined", or "thread"
# for data races) instruments every target with gcc or clang; MORVANE_FUZZ instruments
# them for libFuzzer as well, so the fuzz targets see coverage of the core they drive.
set(_morvane_sanitize "${MORVANE_SANITIZE}")
string(REPLACE "," ";" _morvane_sanitizers "${_morvane_sanitize}")
if("thread" IN_LIST _morvane_sanitizers AND ("address" IN_LIST _morvane_sanitizers OR MORVANE_FUZZ))
  message(FATAL_ERROR "MORVANE_SANITIZE=thread cannot be combined with address (nor with MORVANE_FUZZ)")
endif()
if(MORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MORVANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(_morvane_sanitize STREQUAL "")
    set(_morvane_sanitize "address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(NOT _morvane_sanitize STREQUAL "")
  # A finding must fail the run, not scroll past in the output.
  add_compile_options(-fsanitize=${_morvane_sanitize} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_morvane_sanitize} -fno-sanitize-recover=all)
endif()
