# Common settings for the project's own targets: strict warnings, sanitizers.
set(OMBRIX_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports overlapping copies inside libstdc++'s own string
# concatenation (GCC bug 105329), which no change of ours can satisfy.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OMBRIX_WARNINGS -Wno-restrict)
endif()
set(OMBRIX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(ombrix_target_defaults target)
  target_compile_options(${target} PRIVATE ${OMBRIX_WARNINGS})
  if(OMBRIX_SANITIZE)
    target_compile_options(${target} PRIVATE ${OMBRIX_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${OMBRIX_SANITIZER_FLAGS})
    # The sanitizers' metadata for every global makes a position-independent
    # program millions of relocations: each test process spent about two
    # seconds on them before main. At a fixed address the linker resolves
    # them. Qt asks only that the code be position-independent, as it stays.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# ombrix_library(name SOURCES ... DEPENDS ...): one static library per folder.
function(ombrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  ombrix_target_defaults(${name})
endfunction()

# ombrix_test(name SOURCES ... DEPENDS ... [LABELS ...] [RESOURCE_LOCK ...]): one
# GoogleTest program per folder. RESOURCE_LOCK names a shared service the
# program's tests change or observe as a whole ("desktop-session": windows,
# monitors and the pointer of the test display, sound in the test sink), so
# CTest never runs two such tests at once. PLATFORM names the Qt platform the
# tests run on (default "offscreen"; "xcb" where window behaviour is tested).
function(ombrix_test name)
  cmake_parse_arguments(ARG "" "PLATFORM" "SOURCES;DEPENDS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} ombrix_test_support GTest::gtest Qt6::Test)
  ombrix_target_defaults(${name})
  add_dependencies(${name} ombrix)
  if(NOT ARG_PLATFORM)
    set(ARG_PLATFORM offscreen)
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=${ARG_PLATFORM}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
