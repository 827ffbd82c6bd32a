# vm_library(NAME DEPS...): one static library per folder, made of every .cpp in it
# except main.cpp; a folder without sources yet becomes an interface library.
function(vm_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# vm_test(DIR LIBS...): one GoogleTest executable per tests/ folder.
function(vm_test dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${dir} ${srcs})
  target_link_libraries(test_${dir} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${dir} PRIVATE
    VM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VM_EXE="$<TARGET_FILE:vmorph>")
  add_dependencies(test_${dir} vmorph)
  # A test whose program hangs fails after the TIMEOUT instead of holding the run for ever;
  # tests of hangs (named "...NeverBlock...") get a tighter one.
  gtest_discover_tests(test_${dir} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*NeverBlock*"
    PROPERTIES ENVIRONMENT "VM_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT 300)
  gtest_discover_tests(test_${dir} DISCOVERY_TIMEOUT 60 TEST_FILTER "*NeverBlock*"
    PROPERTIES ENVIRONMENT "VM_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT 60)
endfunction()
