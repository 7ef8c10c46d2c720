# The system's own headers belong in src/platform/<concern>/posix/ or windows/: a shared file that
# includes one builds on one system only, which the other system's build would find out late.
file(GLOB_RECURSE platform_shared_files CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/*.hpp)
list(FILTER platform_shared_files EXCLUDE REGEX "/src/platform/[^/]+/(posix|windows)/")
set(os_header "^#[ \t]*include[ \t]*<((sys|linux|arpa|netinet|net|systemd)/.*|[a-zA-Z0-9_]+\\.h)>")
# The C library's headers, and those of the libraries that are the same on both systems.
set(portable_header "<(assert|ctype|errno|float|limits|locale|math|setjmp|stdarg|stddef|stdint|stdio|stdlib|string|time|wchar|expat|zlib)\\.h>")
foreach(file ${platform_shared_files})
  file(STRINGS ${file} includes REGEX "${os_header}")
  list(FILTER includes EXCLUDE REGEX "${portable_header}")
  if(includes)
    message(FATAL_ERROR "${file} includes a system header outside posix/ or windows/: ${includes}")
  endif()
endforeach()
