# Shared build settings and the helpers every folder uses.

add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE -Wall -Wextra)
if(VORN_WERROR)
  target_compile_options(vorn_warnings INTERFACE -Werror)
endif()

add_library(vorn_sanitize INTERFACE)
if(VORN_SANITIZE STREQUAL "address")
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=address,undefined)
  set(VORN_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
elseif(VORN_SANITIZE STREQUAL "thread")
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=thread)
  set(VORN_SANITIZE_LINK_FLAGS -fsanitize=thread)
elseif(NOT VORN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORN_SANITIZE must be empty, address or thread")
endif()
if(VORN_FUZZ)
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vorn_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [ROOT <dir>])
# A static library whose headers are included from ROOT (default: src/, so
# includes read "foundation/encoding/encoding.h"). The server uses the project
# root ("server/wire/packet.h") and never sees the client's headers.
function(vorn_add_library name)
  cmake_parse_arguments(A "" "ROOT" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_ROOT)
    set(A_ROOT ${PROJECT_SOURCE_DIR}/src)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS} vorn_sanitize PRIVATE ${A_PRIVATE_DEPS} vorn_warnings)
endfunction()

# vorn_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest executable; every test in it becomes a CTest test. Each test
# carries one kind label, so that `ctest -L <kind>` runs that kind alone:
# `interop` or `gui` when given, else `server` for tests of the loopback
# server or against it (they link it), else `unit`. `threaded` is given on top
# for tests that start threads (the ThreadSanitizer run takes those).
function(vorn_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        vorn_warnings vorn_sanitize)
  set(labels ${A_LABELS})
  if(NOT "interop" IN_LIST labels AND NOT "gui" IN_LIST labels)
    set(kind unit)
    foreach(dep IN LISTS A_DEPS)
      if(dep MATCHES "^vornserver")
        set(kind server)
      endif()
    endforeach()
    list(APPEND labels ${kind})
  endif()
  # The ThreadSanitizer run builds only these: `cmake --build ... --target threaded_tests`.
  if("threaded" IN_LIST labels)
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${name})
  endif()
  # NO_PRETTY_VALUES: a parameterised test is named by its suite's name
  # generator (or its index), never by a dump of its parameter's bytes.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
                       NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
  # gtest_discover_tests cannot pass a list-valued property through, so the
  # labels are set by a file that CTest reads after the discovered tests.
  set(labelsFile ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(CONFIGURE OUTPUT ${labelsFile} CONTENT
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelsFile})
endfunction()

# vorn_add_fuzz(<name> SOURCE <file> [DEPS ...] [CORPUS <dir>])
# With VORN_FUZZ a libFuzzer binary; otherwise the same entry point replays the
# seed corpus as an ordinary test, so every build runs the seeds.
function(vorn_add_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vorn_warnings vorn_sanitize)
  if(VORN_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(VORN_BUILD_TESTS AND A_CORPUS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name} ${A_CORPUS})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endif()
endfunction()

# vorn_add_bench(<name> SOURCES ... [DEPS ...])
function(vorn_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark vorn_warnings)
endfunction()
