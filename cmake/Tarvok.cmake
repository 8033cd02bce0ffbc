# Shared settings for the three builds.

# Flags for code that goes into the stub: no exceptions, no RTTI, no unwind
# tables, no stack protector, smallest code. The portable core is compiled
# with the same language restrictions on the host so that it stays stub-ready.
# The stub's size is checked against its budget (tools/size/size_report.py,
# the size tests).
set(TARVOK_CORE_FLAGS -fno-exceptions -fno-rtti)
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
# between the folders go one way only, stub -> ui -> extract -> codecs ->
# platform, with the shared records of stub/ usable from every layer: the
# test static.include_layers (tests/static/layers.py) holds the table.
function(tarvok_core_objects name)
  if(NOT ARGN)
    return()
  endif()
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${TARVOK_WARNINGS} ${TARVOK_CORE_FLAGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY TARVOK_CORE_OBJECT_LIBS ${name})
endfunction()

# Called once after every folder has been added.
function(tarvok_make_core)
  get_property(libs GLOBAL PROPERTY TARVOK_CORE_OBJECT_LIBS)
  add_library(tarvok_core STATIC)
  foreach(lib IN LISTS libs)
    target_sources(tarvok_core PRIVATE $<TARGET_OBJECTS:${lib}>)
  endforeach()
  target_include_directories(tarvok_core PUBLIC ${CMAKE_SOURCE_DIR})
  if(TARVOK_TARGET STREQUAL "windows")
    # Outside the link-time optimisation: memset, memcpy, memcmp, strlen
    # and the 64-bit division, which the code generator calls after the
    # optimiser has run (it would have dropped them as unused); and the
    # configuration block, whose initial values must never be folded into
    # the code that reads it, since the builder patches them in the file.
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/win32_crt.cpp
                 DIRECTORY ${CMAKE_SOURCE_DIR}/platform APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/stub/config.cpp
                 DIRECTORY ${CMAKE_SOURCE_DIR}/stub APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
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
