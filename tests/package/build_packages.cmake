# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=DIR -P build_packages.cmake
# Builds the packages afresh into DIR, so that no package of an earlier version is left beside them.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc})")
endif()
