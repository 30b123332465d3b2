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

# Compiles the files of a directory into the binary as a static library
# `name` that defines `quillmar::EmbeddedTree FUNCTION()` (common/embedded_tree.h).
# GLOBS are patterns relative to ROOT (default: every file), each matched
# recursively; names starting with a dot are left out, and so are relative
# paths matching one of the EXCLUDE regexes. The file list is read when CMake
# configures, so a new file needs a re-run of CMake (the globs re-run by
# themselves in a build).
function(quillmar_embed_tree name)
  cmake_parse_arguments(E "" "FUNCTION;ROOT" "GLOBS;EXCLUDE" ${ARGN})
  if(NOT E_GLOBS)
    set(E_GLOBS "*")
  endif()
  set(patterns "")
  foreach(g IN LISTS E_GLOBS)
    list(APPEND patterns "${E_ROOT}/${g}")
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${E_ROOT}" ${patterns})
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  foreach(x IN LISTS E_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${x}")
  endforeach()
  list(SORT files)
  set(listfile "${CMAKE_CURRENT_BINARY_DIR}/${name}.files")
  list(JOIN files "\n" content)
  file(CONFIGURE OUTPUT "${listfile}" CONTENT "${content}\n" @ONLY)
  set(absolute "")
  foreach(f IN LISTS files)
    list(APPEND absolute "${E_ROOT}/${f}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/embed_tree.py" "${out}" "${E_FUNCTION}" "${E_ROOT}" "${listfile}"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/embed_tree.py" "${listfile}" ${absolute}
    COMMENT "Embedding ${E_ROOT} as ${E_FUNCTION}"
    VERBATIM)
  add_library(${name} STATIC "${out}")
  target_link_libraries(${name} PUBLIC quillmar_common)
endfunction()
