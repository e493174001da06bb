# What `cmake --install` puts on a desktop, and the Debian package CPack makes of it.
#
# The default component is the program alone: the executable, its desktop entry, icons, AppStream
# metadata and Debian documents. The operator simulator and the test peer install only when asked
# for by name (cmake --install BUILD --component simulator).

include(GNUInstallDirs)

set(KAVREN_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)
configure_file(${PROJECT_SOURCE_DIR}/res/desktop/app.desktop.in
               ${KAVREN_DESKTOP_DIR}/${KAVREN_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/res/desktop/app.metainfo.xml.in
               ${KAVREN_DESKTOP_DIR}/${KAVREN_APP_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/res/debian/changelog.in ${KAVREN_DESKTOP_DIR}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/res/debian/kavren.1.in ${KAVREN_DESKTOP_DIR}/kavren.1 @ONLY)

# The icon theme's fixed sizes, drawn from the same SVG as the scalable icon.
add_executable(kavren-icon-render tools/icon-render/main.cpp)
target_link_libraries(kavren-icon-render PRIVATE Qt6::Gui Qt6::Svg kavren_flags)
# A step of the build, not part of the program: it runs unsanitized (under ThreadSanitizer Qt's
# uninstrumented thread pool would end the build with a report).
target_compile_options(kavren-icon-render PRIVATE -fno-sanitize=all)
target_link_options(kavren-icon-render PRIVATE -fno-sanitize=all)
set(KAVREN_ICON_SOURCE ${PROJECT_SOURCE_DIR}/res/images/logo.svg)
set(KAVREN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_files)
foreach(size IN LISTS KAVREN_ICON_SIZES)
    set(png ${KAVREN_DESKTOP_DIR}/icons/${size}/${KAVREN_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KAVREN_DESKTOP_DIR}/icons/${size}
        COMMAND kavren-icon-render ${KAVREN_ICON_SOURCE} ${size} ${png}
        DEPENDS kavren-icon-render ${KAVREN_ICON_SOURCE}
        COMMENT "Icon ${size}x${size}")
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT kavren)
endforeach()
set(changelog_gz ${KAVREN_DESKTOP_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9nc ${KAVREN_DESKTOP_DIR}/changelog > ${changelog_gz}
    DEPENDS ${KAVREN_DESKTOP_DIR}/changelog)
set(manual_gz ${KAVREN_DESKTOP_DIR}/kavren.1.gz)
add_custom_command(OUTPUT ${manual_gz}
    COMMAND gzip -9nc ${KAVREN_DESKTOP_DIR}/kavren.1 > ${manual_gz}
    DEPENDS ${KAVREN_DESKTOP_DIR}/kavren.1)
add_custom_target(kavren-desktop-files ALL DEPENDS ${icon_files} ${changelog_gz} ${manual_gz})

install(TARGETS kavren RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kavren)
install(FILES ${KAVREN_DESKTOP_DIR}/${KAVREN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT kavren)
install(FILES ${KAVREN_DESKTOP_DIR}/${KAVREN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT kavren)
install(FILES ${KAVREN_ICON_SOURCE} RENAME ${KAVREN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT kavren)
install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kavren)
install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kavren)

# The Debian package: the default component, its dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavren)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kavren)
set(CPACK_PACKAGE_CONTACT "Kavren <support@kavren.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone for the Kavren VoIP service")
set(CPACK_PACKAGE_DESCRIPTION
    "Log in with the PIN of a Kavren account and call from a small window with a\ndial pad, recent numbers and contacts; incoming calls are announced in a\nwindow of their own and on the desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KAVREN_ACCOUNT_PAGES_BASE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of what a plain install installs (components left out of it stay out).
set(CPACK_MONOLITHIC_INSTALL ON)
include(CPack)
