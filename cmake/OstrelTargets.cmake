# Shared settings for the project's own targets.

# Warnings as errors for our code only (never for generated or third-party code).
# The clang fuzz build reports warnings without failing: g++ is the compiler that gates.
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers
    # GCC 12 reports false positives inside libstdc++ string code at -O2/-O3.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow -Wno-restrict -Wno-array-bounds>)
  if(NOT OSTREL_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sources of a module: every .cpp below the given folders, picked up as files are added.
function(ostrel_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library of the globbed sources of a folder; an interface library
# while the folder has no sources yet, so dependants link it either way.
function(ostrel_static_module name dir)
  ostrel_glob_sources(srcs ${dir})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    ostrel_warnings(${name})
    set(${name}_KIND PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    set(${name}_KIND INTERFACE PARENT_SCOPE)
  endif()
endfunction()
