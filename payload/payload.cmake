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
# The host's 7-Zip cuts the volumes; the archiver the installer carries is
# the same program on Linux and 7-Zip's Windows console in a Windows build.
find_program(SEVENZIP_PROGRAM 7zz REQUIRED)
if(WIN32)
    set(QUORANT_CARRIED_ARCHIVER "" CACHE FILEPATH "7-Zip's Windows console (7za.exe) to carry")
    if(NOT EXISTS "${QUORANT_CARRIED_ARCHIVER}")
        message(FATAL_ERROR "Set QUORANT_CARRIED_ARCHIVER to the 7za.exe that scripts/windows/build-deps.sh built.")
    endif()
else()
    set(QUORANT_CARRIED_ARCHIVER ${SEVENZIP_PROGRAM})
endif()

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
target_link_libraries(quorant_product PRIVATE Qt5::Widgets ${QUORANT_STATIC_PLUGINS})
target_compile_options(quorant_product PRIVATE ${QUORANT_WARNINGS})
if(WIN32)
    set_target_properties(quorant_product PROPERTIES WIN32_EXECUTABLE ON)
    # Without symbols and time stamp the program, and so every volume, has
    # the same bytes whenever it is built.
    target_link_options(quorant_product PRIVATE -s -Wl,--no-insert-timestamp)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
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
    COMMAND ${CMAKE_COMMAND} -E copy ${QUORANT_CARRIED_ARCHIVER} ${BUNDLE_FILE_DIR}/7z.exe
    DEPENDS ${QUORANT_CARRIED_ARCHIVER}
    COMMENT "Copying the archiver into the bundle"
    VERBATIM)

add_custom_target(quorant_payload ALL DEPENDS ${PAYLOAD_VOLUMES} ${BUNDLE_FILE_DIR}/7z.exe)
