# Shared build settings: warnings, floating-point rules, sanitizers and helpers.

add_library(penumbrix_warnings INTERFACE)
add_library(penumbrix::warnings ALIAS penumbrix_warnings)
target_compile_options(penumbrix_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${PENUMBRIX_WERROR}>:-Werror>)

# Single-precision results must match the written algorithms: no contraction, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
# 32-bit Windows keeps only 4-byte alignment: the C runtime's malloc gives 8-byte blocks and
# threads and window procedures may start on a 4-byte aligned stack. The compiler would assume
# 16 for both, and 16-byte aligned records (Vec4, Mat4, the BVH's triangle records) would be
# read with aligned SSE loads from misaligned memory. Over-aligned types therefore use the
# aligned operator new, and functions that keep such locals realign their own stack.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-faligned-new=8> -mincoming-stack-boundary=2)
endif()

if(PENUMBRIX_SANITIZE)
  # No vptr check: Debian's glslang is built without the type information it needs.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# penumbrix_library(<name> [SOURCES ...] [EXCLUDE ...] [DEPS ...] [PRIVATE_DEPS ...])
# One static library: the given SOURCES (even an empty list), or else every .cpp directly in the calling folder
# except those named in EXCLUDE. A folder with no sources yet gives an INTERFACE library,
# so the tree configures while a subsystem is still being written.
function(penumbrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES OR "SOURCES" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(sources ${ARG_SOURCES})  # given, possibly empty: no glob
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  if(sources)
    add_library(penumbrix_${name} STATIC ${sources})
    target_include_directories(penumbrix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(penumbrix_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} penumbrix::warnings)
  else()
    add_library(penumbrix_${name} INTERFACE)
    target_include_directories(penumbrix_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(penumbrix_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(penumbrix::${name} ALIAS penumbrix_${name})
endfunction()

# penumbrix_link_backend(<target> <backend library target>)
# Links a GPU backend's objects straight into an executable, so its definition of
# gfx::CreateDeviceAndSwapChain is there whatever order the static libraries link in.
function(penumbrix_link_backend target backend)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${backend}>)
  target_link_libraries(${target} PRIVATE ${backend})
endfunction()

# penumbrix_test(<binary> LABEL <label> SOURCES ... LIBS ...)
# A GoogleTest binary whose tests CTest discovers at test time and labels. Its main
# (tests/support/test_main.cpp) runs the tests in a fresh temporary working folder.
function(penumbrix_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;BACKEND" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock penumbrix::warnings)
  # Fixtures shared by the test folders.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(ARG_BACKEND AND TARGET ${ARG_BACKEND})
    penumbrix_link_backend(${name} ${ARG_BACKEND})
  endif()
  # Under Wine the build's absolute paths are on drive Z:; without the drive they would name
  # folders on the working folder's drive.
  set(host_root "")
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
    set(host_root "Z:")
  endif()
  target_compile_definitions(${name} PRIVATE
    PENUMBRIX_SOURCE_DIR="${host_root}${PROJECT_SOURCE_DIR}"
    PENUMBRIX_SHARED_ASSETS="${host_root}${PROJECT_SOURCE_DIR}/../shared/assets")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)  # the first start of a Wine prefix is slow
endfunction()
