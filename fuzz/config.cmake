# Initial cache for the libFuzzer build: the whole project configured with
# clang, the core instrumented for coverage (fuzzer-no-link) and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# switched on. Use with:  cmake -C fuzz/config.cmake -S . -B build/fuzz
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_CXX_FLAGS "-fsanitize=fuzzer-no-link" CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=fuzzer-no-link" CACHE STRING "")
set(TARVOK_SANITIZE ON CACHE BOOL "")
set(TARVOK_FUZZ ON CACHE BOOL "Build the libFuzzer targets of fuzz/")
