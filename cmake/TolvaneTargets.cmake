# Helpers shared by every folder.

# tolvane_library(<target>): a static library from every source in the
# calling folder (recursively). Link dependencies with target_link_libraries.
function(tolvane_library target)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# tolvane_test(<target> SOURCES ... LIBS ... [LABELS ...]): a GoogleTest
# executable registered with CTest, one test per test case.
include(GoogleTest)
function(tolvane_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tolvane_add_subfolders(): add_subdirectory for every folder beside the
# calling CMakeLists.txt that has a CMakeLists.txt of its own.
function(tolvane_add_subfolders)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${dirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# tv_version: the product version as TOLVANE_VERSION in <tolvane_version.h>.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvane_version.h.in
               ${CMAKE_BINARY_DIR}/generated/tolvane_version.h @ONLY)
add_library(tv_version INTERFACE)
target_include_directories(tv_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The four programs ship side by side: the editor finds the configuration
# utility beside itself, and the utility names the two servers beside itself.
# tolvane_program(<target>) puts a program into that one folder of the build.
set(TOLVANE_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
function(tolvane_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOLVANE_PROGRAM_DIR})
endfunction()
