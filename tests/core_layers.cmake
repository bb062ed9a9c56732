# Fails when a file of the core includes a header of a layer above its own, or
# of the platform anything but its one boundary, platform/platform.h.
# The layers, from the bottom: base (the run state, sizes, allocation and
# output), report (the per-entry check and the listings), search (the walk),
# run (options, drives, banner and the main sequence).
set(layers base report search run)
set(faults "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB sources ${SOURCE_DIR}/core/${layer}/*.h ${SOURCE_DIR}/core/${layer}/*.cc)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      if(line MATCHES "^#include \"core/([a-z_]+)/")
        list(FIND layers ${CMAKE_MATCH_1} used_rank)
        if(used_rank EQUAL -1 OR used_rank GREATER rank)
          string(APPEND faults "\n  ${source}: ${line}")
        endif()
      elseif(NOT line MATCHES "^#include \"platform/platform\\.h\"")
        string(APPEND faults "\n  ${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "core includes against the layers:${faults}")
endif()
