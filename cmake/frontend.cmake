# Builds the page with Vite into the build folder and turns its output into the asset table: a
# C++ source holding every file brotli-compressed, expanded only when served.
set(KLARIX_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(KLARIX_DIST_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
set(KLARIX_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)

file(GLOB_RECURSE KLARIX_FRONTEND_INPUTS CONFIGURE_DEPENDS
  ${KLARIX_FRONTEND_DIR}/src/*
  ${KLARIX_FRONTEND_DIR}/index.html
  ${KLARIX_FRONTEND_DIR}/package.json
  ${KLARIX_FRONTEND_DIR}/vite.config.ts
  ${KLARIX_FRONTEND_DIR}/tsconfig.json)

find_program(KLARIX_NPM npm REQUIRED)
find_program(KLARIX_BROTLI brotli REQUIRED)

add_custom_command(
  OUTPUT ${KLARIX_ASSETS_CPP}
  COMMAND ${KLARIX_NPM} run --silent build -- --outDir ${KLARIX_DIST_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -DDIST=${KLARIX_DIST_DIR} -DOUT=${KLARIX_ASSETS_CPP}
          -DBROTLI=${KLARIX_BROTLI} -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  WORKING_DIRECTORY ${KLARIX_FRONTEND_DIR}
  DEPENDS ${KLARIX_FRONTEND_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Building the page and its asset table"
  VERBATIM)

add_library(klarix_assets STATIC ${KLARIX_ASSETS_CPP} src/host/assets.cpp)
target_include_directories(klarix_assets PUBLIC src)
target_link_libraries(klarix_assets PUBLIC klarix_core)
if(CMAKE_CROSSCOMPILING)
  # Debian ships no mingw brotli; the Windows host sends the stored bytes as they are.
  target_compile_definitions(klarix_assets PUBLIC KLARIX_ASSETS_NO_DECODER=1)
else()
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(klarix_assets PUBLIC PkgConfig::BROTLIDEC)
endif()
klarix_warnings(klarix_assets)
