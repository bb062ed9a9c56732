# Fails when a file of a folder of platform/machine includes a header of a
# folder above its own. The folders, from the bottom: metadata (an entry's
# attributes, time and size), names (a directory's names), description (the
# machine loaded at start), workers (the pool), console (the terminal, the
# status line, the reports, the end of the run), search (the directory
# search). The files beside the folders (machine.h, thread_tables.h) serve
# them all.
set(layers metadata names description workers console search)
set(faults "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB sources ${SOURCE_DIR}/platform/machine/${layer}/*.h
       ${SOURCE_DIR}/platform/machine/${layer}/*.cc)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"platform/machine/[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"platform/machine/([a-z_]+)/" _ "${line}")
      list(FIND layers ${CMAKE_MATCH_1} used_rank)
      if(used_rank EQUAL -1 OR used_rank GREATER rank)
        string(APPEND faults "\n  ${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "machine includes against the folders' order:${faults}")
endif()
