# The rule engine matches file names with RE2's linear-time regular expressions.
pkg_check_modules(KESTRAV_RE2 REQUIRED IMPORTED_TARGET re2)
target_link_libraries(kestrav_core PUBLIC PkgConfig::KESTRAV_RE2)
