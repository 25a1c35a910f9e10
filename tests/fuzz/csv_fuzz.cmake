# The CSV reader's libFuzzer target, built only with clang and KORVANTA_FUZZ=ON:
#   CXX=clang++ cmake -S . -B build-fuzz -DKORVANTA_FUZZ=ON && cmake --build build-fuzz --target csv_fuzz
# It compiles the reader's own sources with the fuzzer and sanitizers instead of linking the library.
option(KORVANTA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KORVANTA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET csv_fuzz)
  add_executable(csv_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/csv_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/collection/csv.cpp
    ${CMAKE_SOURCE_DIR}/src/collection/record.cpp)
  target_include_directories(csv_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(csv_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(csv_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  # The reader's neighbours (store, settings, files, text) come from the library, built normally.
  target_link_libraries(csv_fuzz PRIVATE korvanta_core)
endif()
