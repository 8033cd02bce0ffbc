# The release of the host tools (the `release` preset): `cmake --install`
# puts the builder, the stubs, the builder's manual page and the documents
# in the conventional layout, and the target linux_release makes the Linux
# packages from that layout, in out/:
#
#   tarvok-sfx-VERSION-linux-ARCH.tar.gz   the layout under one folder, to
#                                          unpack anywhere
#   tarvok-sfx_VERSION_ARCH.deb            the layout under /usr, with the
#                                          libraries it needs as Depends
#
# An installed mksfx finds the stubs relative to its own folder
# (TARVOK_INSTALL_STUB_DIR, tools/mksfx/CMakeLists.txt). The stubs come from
# the Windows builds (presets win32 and win64), which must have put them in
# out/ first; scripts/test.sh builds those before this one.
if(NOT TARVOK_TARGET STREQUAL "host")
  return()
endif()
option(TARVOK_RELEASE "The release build: the host tools alone, with install rules and packages" OFF)
if(NOT TARVOK_RELEASE)
  return()
endif()
if(TARVOK_SANITIZE)
  message(FATAL_ERROR "The release build is the one users get: configure it with TARVOK_SANITIZE=OFF")
endif()

# "all" is the tools: the release adds no optimised build of the tests,
# which run the sanitizer build (preset host).
set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY EXCLUDE_FROM_ALL TRUE)
if(TARVOK_BENCH)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/bench PROPERTY EXCLUDE_FROM_ALL TRUE)
endif()

include(GNUInstallDirs)
set(TARVOK_PACKAGE_NAME tarvok-sfx)
set(TARVOK_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARVOK_PACKAGE_NAME})

# The manual page, made from mksfx --help and --version, compressed as
# Debian keeps manual pages. help2man reads further usage lines as the
# synopsis when they start with "or:"; the help text aligns them under the
# first instead, so help2man runs mksfx through a filter that says "or:".
# FILES says where the stubs are looked for.
find_program(TARVOK_HELP2MAN help2man)
find_program(TARVOK_GZIP gzip)
find_program(TARVOK_SED sed)
if(NOT TARVOK_HELP2MAN OR NOT TARVOK_GZIP OR NOT TARVOK_SED)
  message(FATAL_ERROR "The release build makes mksfx's manual page with help2man, sed and gzip (scripts/deps.sh installs help2man)")
endif()
set(manual ${CMAKE_BINARY_DIR}/mksfx.1)
set(manual_program ${CMAKE_BINARY_DIR}/mksfx-for-help2man)
file(GENERATE OUTPUT ${manual_program}
  CONTENT "#!/bin/sh\n\"$<TARGET_FILE:mksfx>\" \"$@\" | ${TARVOK_SED} 's/^       mksfx /  or:  mksfx /'\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(manual_sections ${CMAKE_BINARY_DIR}/mksfx.h2m)
file(CONFIGURE OUTPUT ${manual_sections} @ONLY CONTENT [==[
[FILES]
.TP
.I stub32.exe
The stub that every self\-extractor starts with, for 32\-bit and 64\-bit
Windows, taken unless \fB\-\-stub\fR names another: from the folder that
holds mksfx, else from
.I @TARVOK_STUB_FOLDER_FROM_PROGRAM@/
relative to that folder
.RI ( /usr/@TARVOK_INSTALL_STUB_DIR@/
when installed from the Debian package).
.TP
.I stub64.exe
The stub for 64\-bit Windows alone, in the same folder
.RB ( "\-\-stub /usr/@TARVOK_INSTALL_STUB_DIR@/stub64.exe" ).
]==])
add_custom_command(OUTPUT ${manual}.gz
  COMMAND ${TARVOK_HELP2MAN} --no-info --section 1 --include ${manual_sections}
          --name "make self-extracting ZIP files for Windows" --output ${manual} ${manual_program}
  COMMAND ${TARVOK_GZIP} -9 -n -f ${manual}
  DEPENDS mksfx ${manual_program} ${manual_sections}
  COMMENT "The manual page of mksfx, from its --help"
  VERBATIM)
add_custom_target(mksfx_manual ALL DEPENDS ${manual}.gz)

install(TARGETS mksfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARVOK_OUT_DIR}/stub32.exe ${TARVOK_OUT_DIR}/stub64.exe DESTINATION ${TARVOK_INSTALL_STUB_DIR})
install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${TARVOK_INSTALL_DOC_DIR})

# The packages. Directories get the usual modes whatever the umask, and
# the program is stripped.
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME ${TARVOK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The Tarvok team")
set(CPACK_PACKAGE_CONTACT "The Tarvok team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting ZIP files for Windows, made on Linux")
set(CPACK_PACKAGE_DESCRIPTION
    "mksfx turns a folder, a set of files or an existing ZIP file into a
self-extracting program for Windows: the user runs it, sees one dialog,
presses Unzip, and every file lands in the chosen folder with its date and
time. mksfx also checks and lists self-extractors. The package holds the
builder, its manual page and the stubs for 32-bit and 64-bit Windows that
it puts in front of every archive.")
set(CPACK_PACKAGE_FILE_NAME ${TARVOK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian: the Depends line is computed from the program's libraries
# (dpkg-shlibdeps), so that apt installs what a fresh system lacks.
# osslsigncode is what --sign-with runs.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS osslsigncode)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The packages' file names, as CPack makes them (before CPack's module,
# which sets the package file name to the source package's on its way).
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deb_result)
if(deb_result)
  message(FATAL_ERROR "The Debian package needs dpkg (dpkg --print-architecture failed)")
endif()
set(archive_name ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(deb_name ${TARVOK_PACKAGE_NAME}_${PROJECT_VERSION}_${deb_architecture}.deb)
include(CPack)

# linux_release: both packages into out/, made in the build folder (where
# CPack also keeps its staging trees) and copied. Left out of "all", like
# windows_release, since it needs the Windows builds' stubs.
set(packages ${CMAKE_BINARY_DIR}/packages)
add_custom_command(OUTPUT ${TARVOK_OUT_DIR}/${archive_name} ${TARVOK_OUT_DIR}/${deb_name}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${packages}/${archive_name} ${packages}/${deb_name}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${packages}
  COMMAND ${CMAKE_COMMAND} -E copy ${packages}/${archive_name} ${packages}/${deb_name} ${TARVOK_OUT_DIR}
  DEPENDS mksfx mksfx_manual ${TARVOK_OUT_DIR}/stub32.exe ${TARVOK_OUT_DIR}/stub64.exe
          ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  COMMENT "The Linux release: ${archive_name} and ${deb_name}"
  VERBATIM)
add_custom_target(linux_release DEPENDS ${TARVOK_OUT_DIR}/${archive_name} ${TARVOK_OUT_DIR}/${deb_name})
