# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)
# GCC 12 reports -Wrestrict inside std::string's operator+ at -O2, falsely
# (a known false positive of that release); it would bury real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

if(ZRN_SANITIZE)
  add_compile_options(-fsanitize=${ZRN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZRN_SANITIZE})
endif()

# zrn_library(name SOURCES ... [LIBS ...]): a static library with the project's settings.
function(zrn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# zrn_test(name LIBS ... [SOURCES ...] [LABELS ...]): one GoogleTest executable, one CTest entry.
# The source defaults to name.cpp in the current folder. Labels:
#   tsan   the test also runs in the ThreadSanitizer build (target tests_tsan);
#   nosan  the test cannot run under a sanitizer: only the unsanitized build
#          makes it (target tests_nosan).
function(zrn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if("nosan" IN_LIST ARG_LABELS AND ZRN_SANITIZE)
    return()
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  foreach(label tsan nosan)
    if(label IN_LIST ARG_LABELS)
      add_dependencies(tests_${label} ${name})
    endif()
  endforeach()
endfunction()

# zrn_benchmark(name LIBS ...): one Google Benchmark executable.
function(zrn_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} bench_support benchmark::benchmark)
endfunction()
