# The disc makers' toolkit installed like any other program: cmake --install, or the Debian
# package CPack makes of the same rules (cpack -G DEB in the build folder). The tools share
# one bin folder, where each finds the others; the Python modules lie in
# share/talking-updater/python, which each Python tool finds from its own place, so that any
# prefix works. A man page each, made by help2man from the tool's --help.
include(GNUInstallDirs)
set(UPDATER_PACKAGE talking-updater)
set(UPDATER_TOOLKIT_VERSION 1.0.0)
set(updater_python_dir ${CMAKE_INSTALL_DATADIR}/${UPDATER_PACKAGE}/python)
set(updater_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${UPDATER_PACKAGE})
set(updater_examples_dir ${updater_doc_dir}/examples)

install(TARGETS updater-sim disc-check disc-key mpeg-decode adpcm-encode
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(tools_src ${PROJECT_SOURCE_DIR}/tools)
install(PROGRAMS ${tools_src}/make-disc/make-disc.py DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME make-disc)
install(PROGRAMS ${tools_src}/make-device/make-device.py DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME make-device)
install(PROGRAMS ${tools_src}/listen-report/listen-report DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB listen_modules ${tools_src}/listen-report/*.py)
install(FILES ${tools_src}/make-disc/disc_manifest.py ${listen_modules} DESTINATION ${updater_python_dir})
install(DIRECTORY ${tools_src}/pylib/disctools DESTINATION ${updater_python_dir}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/docs/disc-making.md ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${updater_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/docs/disc-example.toml ${PROJECT_SOURCE_DIR}/demo/firmware.keys
              ${PROJECT_SOURCE_DIR}/demo/languages.keys
        DESTINATION ${updater_examples_dir})

# Man pages from --help, as the build runs each tool.
find_program(HELP2MAN help2man REQUIRED)
set(man_pages "")
foreach(row
    "updater-sim|$<TARGET_FILE:updater-sim>|the update program of a talking player, run against a simulated device folder"
    "disc-check|$<TARGET_FILE:disc-check>|what a talking player will make of an update disc"
    "disc-key|$<TARGET_FILE:disc-key>|signing keys for update discs, and a disc folder signed"
    "mpeg-decode|$<TARGET_FILE:mpeg-decode>|an MPEG audio file decoded as the talking player decodes it"
    "adpcm-encode|$<TARGET_FILE:adpcm-encode>|a WAV file coded as a talking player's ADPCM message file"
    "make-disc|${CMAKE_BINARY_DIR}/tools/make-disc/make-disc|an update disc folder and image built from a manifest"
    "make-device|${CMAKE_BINARY_DIR}/tools/make-device/make-device|a device folder for updater-sim"
    "listen-report|${tools_src}/listen-report/listen-report|every run of an update disc tried by ear, on one page")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 tool)
  list(GET fields 1 command)
  list(GET fields 2 description)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  set(depends ${tool})
  if(NOT TARGET ${tool})
    set(depends "")
  endif()
  # A tool whose --help is its usage alone has its description, exit status and neighbours
  # written beside (docs/man/TOOL.h2m).
  set(include "")
  set(include_file ${PROJECT_SOURCE_DIR}/docs/man/${tool}.h2m)
  if(EXISTS ${include_file})
    set(include --include=${include_file})
    list(APPEND depends ${include_file})
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${UPDATER_TOOLKIT_VERSION}
            --name=${description} ${include} --output=${page} ${command}
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${depends} ${command}
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${UPDATER_PACKAGE})
set(CPACK_PACKAGE_VERSION ${UPDATER_TOOLKIT_VERSION})
set(CPACK_PACKAGE_CONTACT "disc makers' toolkit maintainers <tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "update disc tools for a talking player: make, check, sign, simulate and hear a disc")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the programs link, found by dpkg-shlibdeps; what the Python tools run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3, python3-numpy, python3-scipy, espeak-ng, sox, lame, twolame, xorriso")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
