# Puts the agent runtime where the application looks for it first, beside the executable:
# ${ORVANE_RESOURCES_DIR}/runtime/ with copies of `dist`, `node_modules` and `package.json`
# of runtime/ (copies, not links, so the build folder stands on its own). The copy runs at
# every build, so a runtime built after configuring is still picked up; without
# runtime/dist/cli.js nothing is copied.
add_custom_target(orvane_runtime_resources ALL
  COMMAND ${CMAKE_COMMAND} -DRUNTIME_DIR=${CMAKE_SOURCE_DIR}/runtime -DDEST_DIR=${ORVANE_RESOURCES_DIR}/runtime
          -DSTAMP=${CMAKE_BINARY_DIR}/CMakeFiles/orvane_runtime_node_modules.stamp
          -P ${CMAKE_CURRENT_LIST_DIR}/copy_runtime.cmake
  COMMENT "Copying the agent runtime into the resources folder"
  VERBATIM)
