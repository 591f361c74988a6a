# cmake -DRUNTIME_DIR=<runtime/> -DDEST_DIR=<resources/runtime> -DSTAMP=<file> -P copy_runtime.cmake
#
# Copies the agent runtime into the build folder, so that the folder holds no link into the
# checkout and can be moved or copied whole. `dist` and `package.json` are mirrored at every
# build (a file copies only when its time stamp changed, and files gone from the source go from
# the copy). `node_modules` is large: it is copied afresh only when npm has changed it, as its
# `.package-lock.json` (which npm rewrites at every install) tells.
if(NOT EXISTS "${RUNTIME_DIR}/dist/cli.js")
  return()
endif()
file(MAKE_DIRECTORY "${DEST_DIR}")

# A folder of an older build may still be a link to the checkout: remove the link itself,
# never what it points to.
foreach(entry dist node_modules package.json)
  if(IS_SYMLINK "${DEST_DIR}/${entry}")
    file(REMOVE "${DEST_DIR}/${entry}")
  endif()
endforeach()

# Makes `dest` an exact copy of the folder `source`.
function(mirror source dest)
  file(GLOB_RECURSE wanted LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
  if(IS_DIRECTORY "${dest}")
    file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE "${dest}" "${dest}/*")
    list(REMOVE_ITEM held ${wanted})
    foreach(stale ${held})
      file(REMOVE "${dest}/${stale}")
    endforeach()
  endif()
  file(COPY "${source}/" DESTINATION "${dest}")
endfunction()

mirror("${RUNTIME_DIR}/dist" "${DEST_DIR}/dist")
file(COPY "${RUNTIME_DIR}/package.json" DESTINATION "${DEST_DIR}")

if(IS_DIRECTORY "${RUNTIME_DIR}/node_modules")
  set(signature "none")
  if(EXISTS "${RUNTIME_DIR}/node_modules/.package-lock.json")
    file(TIMESTAMP "${RUNTIME_DIR}/node_modules/.package-lock.json" signature "%s" UTC)
  endif()
  set(copied "")
  if(EXISTS "${STAMP}")
    file(READ "${STAMP}" copied)
  endif()
  if(NOT copied STREQUAL signature OR NOT IS_DIRECTORY "${DEST_DIR}/node_modules")
    file(REMOVE "${STAMP}")
    file(REMOVE_RECURSE "${DEST_DIR}/node_modules")
    file(COPY "${RUNTIME_DIR}/node_modules" DESTINATION "${DEST_DIR}")
    file(WRITE "${STAMP}" "${signature}")
  endif()
endif()
