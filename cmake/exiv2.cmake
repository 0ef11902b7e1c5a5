# Photo capture dates for the organizer come from Exiv2 (GPL-2.0-or-later).
pkg_check_modules(KESTRAV_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
target_link_libraries(kestrav_core PUBLIC PkgConfig::KESTRAV_EXIV2)
