# The build tree's install rules run from a scratch folder, so that a test's
# install or package leaves the build tree as it was: the install script
# that CMake generates records what it installed in the build tree's
# install_manifest.txt, which would then no longer be the record of the
# user's own install. This copies the script into SCRATCH with that record
# going there, and then
# - with PREFIX, installs below it as `cmake --install` does;
# - with PACKAGE, writes SCRATCH/CPackConfig.cmake: the build tree's
#   package, installed by the copy, for `cpack --config`.
# Usage: cmake -DBUILD_DIR=... -DSCRATCH=... (-DPREFIX=... | -DPACKAGE=ON)
#        -P install_scratch.cmake
file(READ ${BUILD_DIR}/cmake_install.cmake script)
set(record "file(WRITE \"${BUILD_DIR}/\${CMAKE_INSTALL_MANIFEST}\"")
string(FIND "${script}" "${record}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BUILD_DIR}/cmake_install.cmake writes its record elsewhere")
endif()
string(REPLACE "${record}" "file(WRITE \"${SCRATCH}/\${CMAKE_INSTALL_MANIFEST}\"" script
       "${script}")

if(DEFINED PREFIX)
  file(WRITE ${SCRATCH}/cmake_install.cmake "${script}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${SCRATCH} --prefix ${PREFIX}
                  COMMAND_ERROR_IS_FATAL ANY)
elseif(PACKAGE)
  # CPack runs an install script of its own below its staging folder (as
  # DESTDIR), with its settings as variables: the prefix and the stripping
  # that it gives a project's install it gives the script here.
  file(WRITE ${SCRATCH}/cmake_install.cmake
"set(CMAKE_INSTALL_PREFIX \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")
if(CPACK_STRIP_FILES)
  set(CMAKE_INSTALL_DO_STRIP 1)
endif()
${script}")
  file(WRITE ${SCRATCH}/CPackConfig.cmake
"include(\"${BUILD_DIR}/CPackConfig.cmake\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"\")
set(CPACK_INSTALL_SCRIPTS \"${SCRATCH}/cmake_install.cmake\")
")
endif()
