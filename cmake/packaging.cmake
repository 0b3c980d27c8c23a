# Installing and packaging. On Linux: the install tree under the prefix and a Debian package built
# by CPack; on Windows: an MSI built by wixl from packaging/windows/klarix.wxs. Both take their
# version from the project's version.

set(KLARIX_PUBLISHER "klarix")
set(KLARIX_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

if(WIN32)
  # The MSI is built on demand (`--target msi`), not with every build: wixl is a packaging tool,
  # and the programs' own tests do not need it.
  find_program(KLARIX_WIXL wixl)
  if(KLARIX_WIXL)
    set(KLARIX_MSI ${CMAKE_BINARY_DIR}/klarix-${PROJECT_VERSION}-x64.msi)
    # The package carries the programs without their debugging information (a tenth of the size).
    set(stage ${CMAKE_BINARY_DIR}/msi-stage)  # BinDir below
    # wixl finds files from its working folder and refuses absolute paths there.
    file(RELATIVE_PATH icon_file ${CMAKE_BINARY_DIR} ${KLARIX_RESOURCES}/icons/klarix.ico)
    add_custom_command(
      OUTPUT ${KLARIX_MSI}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
      COMMAND ${CMAKE_STRIP} -o ${stage}/klarix.exe $<TARGET_FILE:klarix>
      COMMAND ${CMAKE_STRIP} -o ${stage}/klarix-cli.exe $<TARGET_FILE:klarix-cli>
      COMMAND ${CMAKE_STRIP} -o ${stage}/klarix-system.exe $<TARGET_FILE:klarix-system>
      COMMAND ${KLARIX_WIXL} --arch x64
              -D Version=${PROJECT_VERSION}
              -D Publisher=${KLARIX_PUBLISHER}
              -D BinDir=msi-stage
              -D IconFile=${icon_file}
              -o ${KLARIX_MSI} ${KLARIX_PACKAGING}/windows/klarix.wxs
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DEPENDS klarix klarix-cli klarix-system ${KLARIX_PACKAGING}/windows/klarix.wxs
              ${KLARIX_RESOURCES}/icons/klarix.ico
      VERBATIM)
    add_custom_target(msi DEPENDS ${KLARIX_MSI})
  endif()
  return()
endif()

# The release notes of the package and of the AppStream metadata must describe this version:
# a version raised without them would ship notes about an older release.
file(STRINGS ${KLARIX_PACKAGING}/linux/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^klarix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog has no entry for version ${PROJECT_VERSION} on "
                      "top (found: ${changelog_head})")
endif()
file(READ ${KLARIX_PACKAGING}/linux/com.klarix.app.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "packaging/linux/com.klarix.app.metainfo.xml has no release "
                      "${PROJECT_VERSION}")
endif()

# Debian wants the changelog and the manual pages compressed, reproducibly (no name, no time).
find_program(KLARIX_GZIP gzip REQUIRED)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
# klarix-cli's manual page is written in Markdown and made into a man page by go-md2man.
find_program(KLARIX_MD2MAN go-md2man REQUIRED)
set(KLARIX_CLI_MANUAL ${packaging_out}/klarix-cli.1)
add_custom_command(
  OUTPUT ${KLARIX_CLI_MANUAL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
  COMMAND ${KLARIX_MD2MAN} -in ${KLARIX_PACKAGING}/linux/klarix-cli.1.md -out ${KLARIX_CLI_MANUAL}
  DEPENDS ${KLARIX_PACKAGING}/linux/klarix-cli.1.md)
set(compressed)
foreach(source ${KLARIX_PACKAGING}/linux/changelog ${KLARIX_PACKAGING}/linux/klarix.1
               ${KLARIX_CLI_MANUAL})
  get_filename_component(name ${source} NAME)
  set(output ${packaging_out}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
    COMMAND ${KLARIX_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source})
  list(APPEND compressed ${output})
endforeach()
add_custom_target(klarix_package_docs ALL DEPENDS ${compressed})

install(TARGETS klarix klarix-cli RUNTIME DESTINATION bin)
# The administrator's part, run only through pkexec and the package's polkit action, which names
# this path.
install(TARGETS klarix-system RUNTIME DESTINATION libexec/klarix)
install(FILES ${KLARIX_PACKAGING}/linux/com.klarix.klarix.system.policy
        DESTINATION share/polkit-1/actions)
install(FILES resources/klarix.desktop DESTINATION share/applications
        RENAME com.klarix.app.desktop)
foreach(size 16 24 32 48 64 256)
  install(FILES resources/icons/klarix-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.klarix.app.png)
endforeach()
install(FILES resources/icons/klarix.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME com.klarix.app.svg)
install(FILES ${KLARIX_PACKAGING}/linux/com.klarix.app.metainfo.xml DESTINATION share/metainfo)
install(FILES ${packaging_out}/klarix.1.gz ${packaging_out}/klarix-cli.1.gz
        DESTINATION share/man/man1)
install(FILES ${KLARIX_PACKAGING}/linux/copyright ${packaging_out}/changelog.gz
        DESTINATION share/doc/klarix)
# Completions where bash-completion and Debian's zsh look for those of packages.
install(FILES ${KLARIX_PACKAGING}/linux/completions/klarix-cli.bash
        DESTINATION share/bash-completion/completions RENAME klarix-cli)
install(FILES ${KLARIX_PACKAGING}/linux/completions/_klarix-cli
        DESTINATION share/zsh/vendor-completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klarix)
set(CPACK_PACKAGE_VENDOR ${KLARIX_PUBLISHER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KLARIX_PUBLISHER} <klarix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "safe, honest disk cleaner")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The application list starts removals, and the window cleans system files, through pkexec.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS pkexec)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; the synopsis line is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Klarix measures what caches, temporary files, crash dumps and old downloads
take up on the disk and cleans the categories chosen in its window, to the
Trash or for good. It also lists installed applications and starts their
removal, finds broken application and startup entries, shows startup programs
and memory use, finds duplicate files and shreds a file.
.
klarix-cli runs the same commands without the window.")
include(CPack)
