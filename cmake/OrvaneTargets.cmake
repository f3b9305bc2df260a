# A library made of every .cpp in one folder (and in the module folders named after it);
# the folder's owner adds nothing here.
function(orvane_folder_library name folder)
  set(globs ${folder}/*.cpp)
  foreach(module ${ARGN})
    list(APPEND globs ${folder}/${module}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  # A folder's tests are executables of their own (orvane_folder_tests), not part of its library.
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# Links a library whether it was made static or, while its folder is empty, as an interface.
function(orvane_link name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# One test executable per *_test.cpp in a folder, each linked to the given libraries.
include(GoogleTest)
function(orvane_folder_tests prefix folder)
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${test})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
