# Shared settings for the three builds.

# Flags for code that goes into the stub: no exceptions, no RTTI, no unwind
# tables, no stack protector, smallest code. The portable core is compiled
# with the same language restrictions on the host so that it stays stub-ready.
# The stub's size is checked against its budget (tools/size/size_report.py,
# the size tests).
set(TARVOK_CORE_LANGUAGE_FLAGS -fno-exceptions -fno-rtti)
set(TARVOK_CORE_FLAGS ${TARVOK_CORE_LANGUAGE_FLAGS})

# The builder for Windows (out/mksfx.exe) comes from the x86_64 build alone:
# it runs on every 64-bit Windows, and its --test runs the portable core
# with the host's stand-in for the user, compiled once more for it without
# the stub's flags (tarvok_host_core).
if(TARVOK_TARGET STREQUAL "windows" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TARVOK_WINDOWS_BUILDER ON)
else()
  set(TARVOK_WINDOWS_BUILDER OFF)
endif()

if(TARVOK_TARGET STREQUAL "windows")
  # -malign-data=abi: arrays and records get the alignment their type asks
  # for, not 32 bytes (that padding cost a file block).
  list(APPEND TARVOK_CORE_FLAGS -Oz -fomit-frame-pointer -malign-data=abi
       -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
       -ffunction-sections -fno-ident)
  # Link-time optimisation over the whole stub (measured on i686: about
  # 1,000 bytes less code). Functions that only the stub calls get
  # register arguments on i686, single-caller helpers fold into their
  # callers across files, unused ones go. A few sources stay out of it
  # (tarvok_make_core): the compiler's own helpers and the data that the
  # builder patches after the link. Both Windows builds use it, so the
  # Wine tests run the code the product runs. The archive needs the
  # compiler's archiver wrapper to index the intermediate code.
  list(APPEND TARVOK_CORE_FLAGS -flto -flto-partition=one)
  set(TARVOK_LTO_LINK_FLAGS -flto -flto-partition=one -fuse-linker-plugin)
  # The optimised code comes out as one section: the assembler pads every
  # section to 4 bytes, which cost the i686 stub 116 bytes over its 80 or
  # so functions (unused functions are gone before that, so nothing is left
  # for the linker to collect). The option brings the sections back, for a
  # size listing by function (tools/size/size_report.py).
  option(TARVOK_STUB_FUNCTION_SECTIONS "One section per stub function (size listing by function)" OFF)
  if(NOT TARVOK_STUB_FUNCTION_SECTIONS)
    list(APPEND TARVOK_LTO_LINK_FLAGS -fno-function-sections)
  endif()
  set(CMAKE_AR ${CMAKE_CXX_COMPILER_AR})
  set(CMAKE_RANLIB ${CMAKE_CXX_COMPILER_RANLIB})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # i686: arguments pushed rather than stored into a reserved area, and
    # no stack padding to 16 bytes (Windows promises 4, and the compiler
    # realigns the few frames that need more). Pushed arguments rule out
    # the stack probes of frames larger than a page, so such frames are an
    # error instead: Windows grows the stack one guard page at a time.
    list(APPEND TARVOK_CORE_FLAGS -mno-accumulate-outgoing-args -mno-stack-arg-probe
         -mpreferred-stack-boundary=2 -Wframe-larger-than=3072 -Wvla -Walloca)
    # Passes that make this code base larger at -Oz on i686 (measured: 130
    # bytes together; the image grows in 512-byte steps).
    list(APPEND TARVOK_CORE_FLAGS -fno-shrink-wrap -fno-tree-vrp -fno-optimize-sibling-calls
         -fno-move-loop-invariants -fno-tree-sra)
  endif()
endif()

# Portable core sources of one folder. Every folder's objects end up in the
# one static library `tarvok_core` (made by the top-level CMakeLists). Calls
# between the folders go one way only, startup -> ui -> extract -> codecs ->
# base -> platform, base/ holding the records that every layer shares: the
# test static.include_layers (tests/static/layers.py) holds the table.
#
#   tarvok_core_objects(NAME [STUB_ONLY | HOST_ONLY] SOURCES...)
#
# STUB_ONLY sources are the stub's side of a seam (Windows builds); HOST_ONLY
# ones are the host's, which the Windows builder's core takes too. The
# portable rest goes into both cores of the x86_64 Windows build: NAME with
# the stub's flags, NAME_builder into tarvok_host_core.
function(tarvok_core_objects name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STUB_ONLY;HOST_ONLY" "" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    return()
  endif()
  set(windows_host_only FALSE)
  if(TARVOK_TARGET STREQUAL "windows" AND arg_HOST_ONLY)
    set(windows_host_only TRUE)
  endif()
  if(NOT windows_host_only)
    tarvok_add_core_objects(${name} TARVOK_CORE_OBJECT_LIBS TARVOK_CORE_FLAGS ${sources})
  endif()
  if(TARVOK_WINDOWS_BUILDER AND NOT arg_STUB_ONLY)
    set(builder ${name}_builder)
    if(windows_host_only)
      set(builder ${name})
    endif()
    tarvok_add_core_objects(${builder} TARVOK_HOST_CORE_OBJECT_LIBS TARVOK_CORE_LANGUAGE_FLAGS ${sources})
  endif()
endfunction()

# An object library of core sources, compiled with the flags that the
# variable FLAGS_VAR holds, for the core library that the global property
# LIST gathers.
function(tarvok_add_core_objects name list flags_var)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${TARVOK_WARNINGS} ${${flags_var}})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ${list} ${name})
endfunction()

# The static library TARGET of the object libraries in the global property
# LIST.
function(tarvok_gather_core target list)
  get_property(libs GLOBAL PROPERTY ${list})
  add_library(${target} STATIC)
  foreach(lib IN LISTS libs)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  endforeach()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Called once after every folder has been added.
function(tarvok_make_core)
  tarvok_gather_core(tarvok_core TARVOK_CORE_OBJECT_LIBS)
  # The core as the host tools run it (unsfx, the builder's --test): on the
  # host the one core; in the x86_64 Windows build the second one.
  if(TARVOK_TARGET STREQUAL "host")
    add_library(tarvok_host_core ALIAS tarvok_core)
  elseif(TARVOK_WINDOWS_BUILDER)
    tarvok_gather_core(tarvok_host_core TARVOK_HOST_CORE_OBJECT_LIBS)
  endif()
  if(TARVOK_TARGET STREQUAL "windows")
    # Outside the link-time optimisation: memset, memcpy, memcmp, strlen
    # and the 64-bit division, which the code generator calls after the
    # optimiser has run (it would have dropped them as unused); and the
    # configuration block, whose initial values must never be folded into
    # the code that reads it, since the builder patches them in the file.
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/win32_crt.cpp
                 DIRECTORY ${CMAKE_SOURCE_DIR}/platform APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/base/config.cpp
                 DIRECTORY ${CMAKE_SOURCE_DIR}/base APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
  endif()
endfunction()

# A Windows helper program (tests, benchmarks): named `base` followed by the
# build's pointer size in bits, in the output folder beside the stubs.
function(tarvok_windows_program target base)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bits 64)
  else()
    set(bits 32)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${base}${bits}
    RUNTIME_OUTPUT_DIRECTORY ${TARVOK_OUT_DIR})
endfunction()
