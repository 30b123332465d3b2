# One static library per package under src/, named quillmar_<package>.
# Sources are every .cpp of the package directory (and its impl/ folder).
function(quillmar_package name)
  cmake_parse_arguments(P "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/impl/*.cpp)
  if(NOT sources)
    # A package that has only headers so far.
    add_library(quillmar_${name} INTERFACE)
    target_include_directories(quillmar_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quillmar_${name} INTERFACE ${P_DEPS})
    return()
  endif()
  add_library(quillmar_${name} STATIC ${sources})
  target_include_directories(quillmar_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillmar_${name} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
endfunction()

# A GoogleTest binary registered with ctest under one label (unit, integration, browser).
# Sources default to every .cpp of the calling directory.
function(quillmar_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QUILLMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLMAR_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    QUILLMAR_BINARY="$<TARGET_FILE:quillmar>")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600)
endfunction()
