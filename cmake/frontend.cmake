# The front-end: builds frontend/dist when it is missing or stale (through npm) and embeds each
# of its files as a brotli stream in one generated table, ${CMAKE_BINARY_DIR}/generated/embedded_assets.inc,
# which src/shell/embedded_assets.cpp compiles into the program.

add_executable(kestrav_embed_frontend ${CMAKE_SOURCE_DIR}/tools/embed_frontend.cpp)
target_include_directories(kestrav_embed_frontend PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kestrav_embed_frontend PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
# A build tool: the sanitizers would only slow the compression down.
target_compile_options(kestrav_embed_frontend PRIVATE -fno-sanitize=all)
target_link_options(kestrav_embed_frontend PRIVATE -fno-sanitize=all)

set(KESTRAV_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(KESTRAV_EMBEDDED_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_assets.inc)
# Never created: it makes the step run on every build; the step itself decides whether the
# front-end must be built again, and the table is rewritten only when it changes.
set(KESTRAV_FRONTEND_CHECK ${CMAKE_BINARY_DIR}/generated/frontend-check.always)
set_source_files_properties(${KESTRAV_FRONTEND_CHECK} PROPERTIES SYMBOLIC TRUE)

find_program(KESTRAV_BASH bash REQUIRED)
# The table is a by-product, so that Ninja looks at its time again after the step (restat) and
# rebuilds nothing when it was left alone.
add_custom_command(
  OUTPUT ${KESTRAV_FRONTEND_CHECK}
  BYPRODUCTS ${KESTRAV_EMBEDDED_TABLE}
  COMMAND ${KESTRAV_BASH} ${CMAKE_SOURCE_DIR}/cmake/frontend_dist.sh
          ${KESTRAV_FRONTEND_DIR} $<TARGET_FILE:kestrav_embed_frontend> ${KESTRAV_EMBEDDED_TABLE}
  DEPENDS kestrav_embed_frontend ${CMAKE_SOURCE_DIR}/cmake/frontend_dist.sh
  COMMENT "Front-end: building frontend/dist if needed and embedding it"
  VERBATIM)
target_sources(kestrav_core PRIVATE ${KESTRAV_FRONTEND_CHECK} ${KESTRAV_EMBEDDED_TABLE})
