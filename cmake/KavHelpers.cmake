# kav_module(NAME SOURCES ... DEPS ...): static library kav_NAME from src/NAME.
function(kav_module name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kav_${name} STATIC ${A_SOURCES})
  target_include_directories(kav_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kav_${name} PUBLIC ${A_DEPS} Threads::Threads)
  kav_target_defaults(kav_${name})
endfunction()

function(kav_target_defaults target)
  target_compile_options(${target} PRIVATE ${KAV_WARNINGS})
  target_compile_definitions(${target} PUBLIC KAV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# kav_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): one gtest executable, one ctest entry.
# The executable runs with the build folder as working directory so tests can find the programs.
function(kav_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KAV_BINARY_DIR="${CMAKE_BINARY_DIR}" KAV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  kav_target_defaults(${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# kav_fuzz(NAME SOURCES ... LIBS ...): libFuzzer program fuzz_NAME in BUILD/fuzz/bin (KAV_BUILD_FUZZ
# only). Its seeds are fuzz/corpus/NAME/, its dictionary fuzz/NAME.dict when there is one;
# scripts/fuzz and the CI step run every program found there.
function(kav_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
  kav_target_defaults(fuzz_${name})
  if(NOT TARGET kav_fuzz_all)
    add_custom_target(kav_fuzz_all)
  endif()
  add_dependencies(kav_fuzz_all fuzz_${name})
endfunction()
