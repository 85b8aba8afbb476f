# The Debian package (scripts/package builds it). Dependencies come from the programs' shared
# libraries through dpkg-shlibdeps, not from a list kept by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ZAVO developers")
set(CPACK_PACKAGE_CONTACT "The ZAVO developers <dev@zavo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure and monitor the ZAVO temperature relay board")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zavo.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary above this as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The ZAVO board is a thermistor-based temperature relay on an RS-232 port.
zavo, a desktop tool, shows its temperature, relay and hardware version once a
second, reads, edits and writes its setpoints, mode, short-cycle time and
lockout, logs readings to a file and converts between ADC value, thermistor
resistance and temperature.
.
zavo-cli does the same from scripts; zavo-sim simulates a board on a
pseudo-terminal for trying both without hardware.")

# postinst creates the socket group of the monitor service.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")

include(CPack)
