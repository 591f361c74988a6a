# Puts the agent runtime where the application looks for it first, beside the executable:
# ${ORVANE_RESOURCES_DIR}/runtime/ with `dist`, `node_modules` and `package.json` linked to
# the ones in runtime/. The check runs at every build, so a runtime built after configuring
# is still picked up; without runtime/dist/cli.js nothing is linked.
add_custom_target(orvane_runtime_resources ALL
  COMMAND ${CMAKE_COMMAND} -DRUNTIME_DIR=${CMAKE_SOURCE_DIR}/runtime -DDEST_DIR=${ORVANE_RESOURCES_DIR}/runtime
          -P ${CMAKE_CURRENT_LIST_DIR}/link_runtime.cmake
  COMMENT "Linking the agent runtime into the resources folder"
  VERBATIM)
