# The window's images come straight from the source tree; the archiver and
# the volumes are generated into ${BUNDLE_FILE_DIR}, so their collection
# files are copied next to them and compiled from there.
set(BUNDLE_COLLECTIONS
    ${CMAKE_SOURCE_DIR}/resources/image.qrc)
foreach(collection sevenzip volume001 volume002 volume003 volume004 volume005 volume006 volume007)
    configure_file(${CMAKE_SOURCE_DIR}/resources/${collection}.qrc ${BUNDLE_DIR}/${collection}.qrc COPYONLY)
    list(APPEND BUNDLE_COLLECTIONS ${BUNDLE_DIR}/${collection}.qrc)
endforeach()

qt5_add_big_resources(BUNDLE_OBJECTS ${BUNDLE_COLLECTIONS} OPTIONS -no-compress)

# The archiver and the volumes come from one target (payload/payload.cmake);
# the rcc steps wait for it instead of each running the generator at once.
foreach(collection sevenzip volume001 volume002 volume003 volume004 volume005 volume006 volume007)
    add_dependencies(big_resources_${collection} quorant_payload)
endforeach()

# One target owns the second rcc pass of every collection, so that the
# executables and tests that link the objects never run it side by side.
add_custom_target(bundle_objects DEPENDS ${BUNDLE_OBJECTS})
