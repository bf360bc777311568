# The product that the installer carries and the archiver that unpacks it,
# generated into ${BUNDLE_FILE_DIR} at build time for the ":/file/"
# collections. Included from the top-level directory: the collections' rcc
# commands depend on these outputs file by file, which only works within one
# directory.
#
# quorant_payload is the one target that drives the generation; whatever
# consumes the volumes must depend on it, so that no two targets run the
# generator side by side.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(SEVENZIP_PROGRAM 7zz REQUIRED)

set(QUORANT_PRODUCT_VERSION 1.5)

# The demo product: a real program named exactly as the installer expects.
add_executable(quorant_product payload/product/main.cpp)
set_target_properties(quorant_product PROPERTIES
    OUTPUT_NAME Quorant
    SUFFIX .exe
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/payload/product
    AUTOMOC OFF
    AUTOUIC OFF)
target_compile_definitions(quorant_product PRIVATE QUORANT_VERSION="${QUORANT_PRODUCT_VERSION}")
target_link_libraries(quorant_product PRIVATE Qt5::Widgets)
target_compile_options(quorant_product PRIVATE ${QUORANT_WARNINGS})
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Without symbols and build id the program, and so every volume, has the
    # same bytes whichever folder it is built in.
    target_link_options(quorant_product PRIVATE -s -Wl,--build-id=none)
endif()

set(PAYLOAD_VOLUMES)
foreach(number 001 002 003 004 005 006 007)
    list(APPEND PAYLOAD_VOLUMES ${BUNDLE_FILE_DIR}/Quorant.zip.${number})
endforeach()

add_custom_command(OUTPUT ${PAYLOAD_VOLUMES}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/payload/make_payload.py
        --product $<TARGET_FILE:quorant_product>
        --archiver ${SEVENZIP_PROGRAM}
        --tree ${CMAKE_SOURCE_DIR}/payload/tree.txt
        --work ${CMAKE_BINARY_DIR}/payload/tree
        --out ${BUNDLE_FILE_DIR}
    DEPENDS quorant_product
        ${CMAKE_SOURCE_DIR}/payload/make_payload.py
        ${CMAKE_SOURCE_DIR}/payload/tree.txt
    COMMENT "Generating the product tree and its seven volumes"
    VERBATIM)

add_custom_command(OUTPUT ${BUNDLE_FILE_DIR}/7z.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${SEVENZIP_PROGRAM} ${BUNDLE_FILE_DIR}/7z.exe
    DEPENDS ${SEVENZIP_PROGRAM}
    COMMENT "Copying the archiver into the bundle"
    VERBATIM)

add_custom_target(quorant_payload ALL DEPENDS ${PAYLOAD_VOLUMES} ${BUNDLE_FILE_DIR}/7z.exe)
