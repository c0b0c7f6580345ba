# Every outside library, found once and turned into an imported target named deps::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(Protobuf REQUIRED)
# SQLite and protobuf from their static archives: as shared libraries they are bound at every start
# (SQLite's symbols eagerly, protobuf's by the thousand), a few ms of start-up before main.
find_library(REELHOST_SQLITE3_ARCHIVE NAMES libsqlite3.a)
if(REELHOST_SQLITE3_ARCHIVE)
  set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${REELHOST_SQLITE3_ARCHIVE})
  set_property(TARGET SQLite::SQLite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES m ${CMAKE_DL_LIBS} Threads::Threads)
endif()
find_library(REELHOST_PROTOBUF_ARCHIVE NAMES libprotobuf.a)
if(REELHOST_PROTOBUF_ARCHIVE)
  foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
    get_target_property(location protobuf::libprotobuf ${property})
    if(location)
      set_target_properties(protobuf::libprotobuf PROPERTIES ${property} ${REELHOST_PROTOBUF_ARCHIVE})
    endif()
  endforeach()
  set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB Threads::Threads)
endif()
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Lua 5.4 built as C++: a Lua error unwinds C++ frames with their destructors.
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
# From its static archive when there is one: as a shared library it is one more object the loader maps,
# relocates and binds at every start, and each call into it goes through the PLT. No Lua C module is
# ever loaded (the world drops the C searchers and loadlib), so no second copy can meet this one.
find_library(REELHOST_LUA_ARCHIVE NAMES liblua5.4-c++.a)
if(REELHOST_LUA_ARCHIVE)
  set_target_properties(PkgConfig::LUA PROPERTIES INTERFACE_LINK_LIBRARIES "${REELHOST_LUA_ARCHIVE};m;${CMAKE_DL_LIBS}")
endif()
add_library(deps::lua ALIAS PkgConfig::LUA)

# lpeg ships as a static library for Lua 5.4; registered in package.preload at start.
find_library(LPEG_LIBRARY NAMES liblua5.4-lpeg.a REQUIRED)
add_library(deps_lpeg STATIC IMPORTED GLOBAL)
set_target_properties(deps_lpeg PROPERTIES IMPORTED_LOCATION ${LPEG_LIBRARY})
target_link_libraries(deps_lpeg INTERFACE PkgConfig::LUA)
add_library(deps::lpeg ALIAS deps_lpeg)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(deps::zip ALIAS PkgConfig::LIBZIP)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(deps_rapidjson INTERFACE)
target_include_directories(deps_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
# RapidJSON's std::string overloads.
target_compile_definitions(deps_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
add_library(deps::rapidjson ALIAS deps_rapidjson)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(deps_asio INTERFACE)
target_include_directories(deps_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(deps_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(deps_asio INTERFACE Threads::Threads)
add_library(deps::asio ALIAS deps_asio)

# Text in the off-screen picture of the screen: FreeType renders the glyphs, fontconfig finds the font.
find_package(Freetype REQUIRED)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
add_library(deps::fontconfig ALIAS PkgConfig::FONTCONFIG)

# FreeType, fontconfig, PNG and JPEG from their static archives, with the archives they need: as shared
# libraries they are seven more objects the loader maps and relocates at every start (about a
# millisecond), for text and pictures that a start does not draw.
set(REELHOST_MEDIA_ARCHIVES freetype fontconfig expat brotlidec brotlicommon bz2 png16 jpeg)
set(REELHOST_MEDIA_STATIC ON)
foreach(name ${REELHOST_MEDIA_ARCHIVES})
  find_library(REELHOST_${name}_ARCHIVE NAMES lib${name}.a)
  if(NOT REELHOST_${name}_ARCHIVE)
    set(REELHOST_MEDIA_STATIC OFF)
  endif()
endforeach()
if(REELHOST_MEDIA_STATIC)
  foreach(target PNG::PNG JPEG::JPEG Freetype::Freetype)
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
      get_target_property(location ${target} ${property})
      if(location)
        if(target STREQUAL "PNG::PNG")
          set_target_properties(${target} PROPERTIES ${property} ${REELHOST_png16_ARCHIVE})
        elseif(target STREQUAL "JPEG::JPEG")
          set_target_properties(${target} PROPERTIES ${property} ${REELHOST_jpeg_ARCHIVE})
        else()
          set_target_properties(${target} PROPERTIES ${property} ${REELHOST_freetype_ARCHIVE})
        endif()
      endif()
    endforeach()
  endforeach()
  set_property(TARGET PNG::PNG APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB m)
  set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ${REELHOST_brotlidec_ARCHIVE} ${REELHOST_brotlicommon_ARCHIVE} ${REELHOST_bz2_ARCHIVE} PNG::PNG ZLIB::ZLIB m)
  # FreeType once more after fontconfig, which needs it: an archive only serves what comes before it.
  set_target_properties(PkgConfig::FONTCONFIG PROPERTIES INTERFACE_LINK_LIBRARIES
    "${REELHOST_fontconfig_ARCHIVE};${REELHOST_freetype_ARCHIVE};Freetype::Freetype;${REELHOST_expat_ARCHIVE};Threads::Threads")
endif()

# OpenSSL and zlib from their static archives: as shared libraries they are mapped, relocated and
# initialised at every start before main (1.5 to 2 ms). Their symbols stay inside each program
# (--exclude-libs), so the shared copies that libcurl and libzip load bind to themselves, never to ours.
find_library(REELHOST_SSL_ARCHIVE NAMES libssl.a)
find_library(REELHOST_CRYPTO_ARCHIVE NAMES libcrypto.a)
find_library(REELHOST_Z_ARCHIVE NAMES libz.a)
if(REELHOST_SSL_ARCHIVE AND REELHOST_CRYPTO_ARCHIVE AND REELHOST_Z_ARCHIVE)
  foreach(pair "OpenSSL::SSL;${REELHOST_SSL_ARCHIVE}" "OpenSSL::Crypto;${REELHOST_CRYPTO_ARCHIVE}"
               "ZLIB::ZLIB;${REELHOST_Z_ARCHIVE}")
    list(GET pair 0 target)
    list(GET pair 1 archive)
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
      get_target_property(location ${target} ${property})
      if(location)
        set_target_properties(${target} PROPERTIES ${property} ${archive})
      endif()
    endforeach()
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS
      "LINKER:--exclude-libs,libssl.a:libcrypto.a:libz.a")
  endforeach()
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS} Threads::Threads)
endif()
