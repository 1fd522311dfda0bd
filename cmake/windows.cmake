# The Windows build, cross-compiled with cmake/mingw-w64.cmake. Debian ships RE2, Boost and
# nlohmann-json only for Linux: RE2 is compiled here from Debian's source package (unpacked by
# `scripts/setup.sh windows`), the two header-only libraries are read from Debian's headers. The
# HTTP client is the system's WinHTTP, so libcurl is not needed. Included from CMakeLists.txt,
# which links kavelin_libraries into the program's library.
set(KAVELIN_RE2_SOURCE ${CMAKE_SOURCE_DIR}/build-deps/re2 CACHE PATH
    "RE2 from Debian's source package, as scripts/setup.sh windows unpacks it")
if(NOT EXISTS ${KAVELIN_RE2_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No RE2 source in ${KAVELIN_RE2_SOURCE}: run bash scripts/setup.sh windows")
endif()
set(RE2_BUILD_TESTING OFF CACHE BOOL "RE2's own tests" FORCE)
add_subdirectory(${KAVELIN_RE2_SOURCE} re2 EXCLUDE_FROM_ALL SYSTEM)
# Its code is not ours to keep free of warnings.
target_compile_options(re2 PRIVATE -w)

# The Linux include folder holds glibc's headers and must never reach the cross compiler: a
# folder of links to the two libraries alone stands in for it.
set(header_links ${CMAKE_BINARY_DIR}/xinc)
file(MAKE_DIRECTORY ${header_links})
foreach(lib boost nlohmann)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run bash scripts/setup.sh windows")
  endif()
  if(NOT EXISTS ${header_links}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${header_links}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(kavelin_windows INTERFACE)
target_include_directories(kavelin_windows SYSTEM INTERFACE ${header_links})
# Windows 10 and later; no min and max macros; windows.h without the old winsock.h, which would
# clash with Asio's winsock2.h.
target_compile_definitions(kavelin_windows INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                                                     WIN32_LEAN_AND_MEAN)
# Sockets (Asio), the HTTP client and its check of certificates against a bundle, and the
# random source. shell32, ole32 and user32 are loaded on first use instead, so the program
# starts without them.
target_link_libraries(kavelin_windows INTERFACE ws2_32 mswsock winhttp crypt32 bcrypt)

# Without this the program would need zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(kavelin_libraries re2::re2 kavelin_windows ZLIB::ZLIB Threads::Threads)

# The program file: the icon made from the Logo picture in six sizes, each entry stored as PNG,
# the version resource with the identity record's Title and Version, the application manifest,
# and no symbols in the file that ships. The resources are made once and shared by every program
# file of the build (the tests' build of the program has its own).
function(kavelin_windows_program target)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  kavelin_windows_resources(rc)
  target_sources(${target} PRIVATE ${rc})
endfunction()

function(kavelin_windows_resources out)
  set(res ${CMAKE_BINARY_DIR}/resources)
  set(${out} ${res}/kavelin.rc PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY kavelin_resources_made)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY kavelin_resources_made TRUE)

  file(STRINGS ${CMAKE_SOURCE_DIR}/src/shell/identity.hpp identity
       REGEX "^ *\\.(Title|Version) = \"[^\"]*\",$")
  foreach(line ${identity})
    string(REGEX MATCH "\\.(Title|Version) = \"([^\"]*)\"" _ "${line}")
    set(identity_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  if(NOT identity_Version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" OR NOT identity_Title)
    message(FATAL_ERROR "No Title and three-part Version in src/shell/identity.hpp")
  endif()
  set(version_commas "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(version_text "${identity_Version}.0")
  set(title "${identity_Title}")

  find_program(KAVELIN_CONVERT NAMES convert-im6.q16 convert REQUIRED)
  find_program(KAVELIN_ICOTOOL icotool REQUIRED)
  file(MAKE_DIRECTORY ${res})
  set(pngs)
  set(make_pngs)
  foreach(size 256 64 48 32 24 16)
    set(png ${res}/logo${size}.png)
    list(APPEND pngs ${png})
    # 8-bit RGBA (without -depth 8 the smaller sizes come out 16-bit), no metadata or dates.
    list(APPEND make_pngs COMMAND ${KAVELIN_CONVERT} ${CMAKE_SOURCE_DIR}/web/logo.png -resize
         ${size}x${size} -depth 8 -strip -define png:exclude-chunks=date,time PNG32:${png})
  endforeach()
  list(TRANSFORM pngs PREPEND --raw= OUTPUT_VARIABLE raw_entries)
  add_custom_command(
    OUTPUT ${res}/kavelin.ico ${pngs}
    ${make_pngs}
    # --raw stores each entry as the PNG itself.
    COMMAND ${KAVELIN_ICOTOOL} -c -o ${res}/kavelin.ico ${raw_entries}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/logo.png
    COMMENT "Making the program icon from web/logo.png"
    VERBATIM)
  set(icon ${res}/kavelin.ico)
  set(manifest ${res}/kavelin.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kavelin.manifest.in ${manifest} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kavelin.rc.in ${res}/kavelin.rc @ONLY)
  set_source_files_properties(${res}/kavelin.rc PROPERTIES OBJECT_DEPENDS
                                                           "${res}/kavelin.ico;${manifest}")
endfunction()
