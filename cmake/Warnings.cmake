# Warnings and sanitizers, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # RapidJSON's member iterators compare through non-const operators, which C++20's reversed candidates
  # make ambiguous at every loop over an object's members.
  add_compile_options(-Wno-ambiguous-reversed-operator)
endif()
if(REELHOST_WERROR)
  add_compile_options(-Werror)
endif()
if(REELHOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(REELHOST_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 with AddressSanitizer takes std::regex's inner std::function for maybe uninitialized; the
    # warning stays shown, and builds without the sanitizers keep it an error.
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(REELHOST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "REELHOST_FUZZ needs clang (libFuzzer)")
  endif()
  # Every library is instrumented for coverage; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/ubsan.ignorelist)
  add_link_options(-fsanitize=address,undefined)
endif()
if(REELHOST_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns at every atomic_thread_fence (Asio's scheduler has them), which ThreadSanitizer does not see.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

# reelhost_test(NAME SOURCES... LIBS ... [ENVIRONMENT VAR=value...]): one GoogleTest program, registered
# with ctest (its tests run with the given environment). Its main is REELHOST_TEST_MAIN, which a test
# folder may set for all of its programs (testmain echoes the engine's log; the socket library's tests
# use GoogleTest's own, as that library knows nothing of the engine).
set(REELHOST_TEST_MAIN testmain)
function(reelhost_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${REELHOST_TEST_MAIN} GTest::gmock)
  if(T_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${T_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
