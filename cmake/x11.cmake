# The global-shortcut facility grabs keys on the X11 root window; it is part of the core, so
# X11 is linked whether or not the GTK window host is built.
pkg_check_modules(KESTRAV_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(kestrav_core PUBLIC PkgConfig::KESTRAV_X11)

# The hotkey tests press keys through the XTest extension. The test target is defined after
# this file is read, so the link is added at the end of the directory.
if(KESTRAV_TESTS)
  pkg_check_modules(KESTRAV_XTST REQUIRED IMPORTED_TARGET xtst)
  cmake_language(DEFER CALL target_link_libraries kestrav_tests PRIVATE PkgConfig::KESTRAV_XTST)
endif()
