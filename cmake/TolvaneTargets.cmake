# Helpers shared by every folder.

# Project headers are included by the name of their library's folder
# ("device/Synchronization.h", "pipe_library/midi_pipes.h"). Each library
# publishes one include folder of its own under build/include/<target>/ that
# holds a link named after its folder, so a target sees the headers of the
# libraries it links and no others.
set(TOLVANE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# tolvane_include_link(<target> <scope> <name> <path>): <name> (e.g. "device",
# "pipes/enum_definition.h") in the target's include folder links to <path>.
function(tolvane_include_link target scope name path)
  set(root ${TOLVANE_INCLUDE_ROOT}/${target})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${path} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# tolvane_library(<target> [INCLUDE_NAME <name>]): a static library from every
# source in the calling folder and its sub-folders, except sub-folders with a
# CMakeLists.txt of their own (other libraries). Its headers are included as
# "<name>/<file>"; <name> defaults to the folder's path below editor/ or the
# source root ("device", "foundation/catalog", "pipe_library"). Link
# dependencies with target_link_libraries.
function(tolvane_library target)
  cmake_parse_arguments(L "" "INCLUDE_NAME" "" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE sublists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sublist ${sublists})
    get_filename_component(subdir ${sublist} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  add_library(${target} STATIC ${srcs})
  if(NOT L_INCLUDE_NAME)
    file(RELATIVE_PATH L_INCLUDE_NAME ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "^editor/" "" L_INCLUDE_NAME ${L_INCLUDE_NAME})
  endif()
  tolvane_include_link(${target} PUBLIC ${L_INCLUDE_NAME} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# tolvane_headers(<target> NAME <folder> HEADERS <file>...): a header-only
# target publishing just these files of the calling folder as "<folder>/<file>".
function(tolvane_headers target)
  cmake_parse_arguments(H "" "NAME" "HEADERS" ${ARGN})
  add_library(${target} INTERFACE)
  foreach(h ${H_HEADERS})
    tolvane_include_link(${target} INTERFACE ${H_NAME}/${h} ${CMAKE_CURRENT_SOURCE_DIR}/${h})
  endforeach()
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
  add_dependencies(programs ${target})
endfunction()

# The shipped programs and their libraries, without the tests and benchmarks:
# what `make run` builds. Each tolvane_program joins it.
if(NOT TARGET programs)
  add_custom_target(programs)
endif()
