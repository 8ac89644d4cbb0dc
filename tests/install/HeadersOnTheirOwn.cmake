# Installs the build into a fresh prefix and compiles every installed header
# on its own with OskellRuntime::Headers, warnings as errors.
# -DBUILD=<build dir> -DSOURCE=<headers project dir> -DWORK=<scratch dir> -DCXX=<compiler>
include(${CMAKE_CURRENT_LIST_DIR}/InstallCopy.cmake)
install_copy()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/headers -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    -DOSKELL_INCLUDE_DIR=${prefix}/include/oskell)
run(${CMAKE_COMMAND} --build ${WORK}/headers --parallel 4)
message(STATUS "every installed header compiled on its own")
