# The tests, in groups by the tools they need. ADD_ENTRY_TESTS says what to
# do when a tool is missing: auto leaves the group out and says so in one
# line, unset leaves it out without a word, ON stops with every missing tool
# and the command that installs it, OFF builds no test. -DBUILD_TESTING=ON or
# OFF, CMake's standard switch, stands for ADD_ENTRY_TESTS=ON or OFF.

set(tests_mode "${ADD_ENTRY_TESTS}")
set(say_left_out ON)
if(tests_mode STREQUAL "")
  set(tests_mode auto)
  set(say_left_out OFF)
endif()
if(DEFINED BUILD_TESTING)
  if(BUILD_TESTING)
    set(tests_mode ON)
  else()
    set(tests_mode OFF)
  endif()
endif()
if(NOT tests_mode STREQUAL "auto" AND NOT tests_mode)
  return()
endif()

# What is found. Each missing tool is kept as "what (the install command)".
set(missing_tools "")
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  list(APPEND missing_tools "GoogleTest (apt-get install libgtest-dev)")
endif()
find_package(Python3 QUIET COMPONENTS Interpreter)
set(python_modules "")
if(Python3_FOUND)
  foreach(module pexpect json5)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${module}"
                    RESULT_VARIABLE no_module OUTPUT_QUIET ERROR_QUIET)
    if(no_module)
      list(APPEND missing_tools
           "${module} in ${Python3_EXECUTABLE} (apt-get install python3-${module})")
    else()
      list(APPEND python_modules ${module})
    endif()
  endforeach()
else()
  list(APPEND missing_tools "Python 3 (apt-get install python3)")
endif()
# npm json5, the reference JSON5 reader, is a download (make test installs
# it into build/node): where node cannot load it from
# ADD_ENTRY_NODE_MODULES, the tests that compare with it skip, saying so.
set(ADD_ENTRY_NODE_MODULES "" CACHE PATH
    "A node_modules folder that holds the npm package json5")
find_program(NODE node)
set(node_found OFF)
if(NODE AND EXISTS "${NODE}")
  set(node_found ON)
else()
  list(APPEND missing_tools "node (apt-get install nodejs npm)")
endif()

if(tests_mode AND NOT tests_mode STREQUAL "auto" AND missing_tools)
  list(JOIN missing_tools "; " missing_text)
  message(FATAL_ERROR "The tests need: ${missing_text}")
endif()

# The groups, each with what it needs.
set(left_out "")
macro(leave_out what why)
  list(APPEND left_out "${what} (no ${why})")
endmacro()

enable_testing()
if(GTest_FOUND)
  include(GoogleTest)
  add_executable(unit_tests
    src/table/entry_test.cc
    src/table/table_splice_test.cc
    src/table/line_copier_test.cc
    src/table/writeback_test.cc
    src/dialogue/dialogue_test.cc
    src/reader/byte_window_test.cc
    src/reader/table_reader_test.cc
    src/reader/insertion_check_test.cc
    src/entry_lines/listing_test.cc
    src/process/files_test.cc
    src/process/signals_test.cc)
  target_link_libraries(unit_tests PRIVATE add_entry_dialogue
                        entry_lines_listing GTest::gtest_main)
  target_compile_definitions(unit_tests PRIVATE
                             ADD_ENTRY_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
                             ADD_ENTRY_VERSION="${PROJECT_VERSION}")
  # A test that hangs fails after ten minutes rather than never.
  gtest_discover_tests(unit_tests PROPERTIES TIMEOUT 600)
else()
  leave_out("the unit tests" "GoogleTest")
endif()

# A whole-program suite: tests/NAME_test.py run on the built programs.
# Running it leaves nothing in the source tree; a test it skips is written
# to the skip log that make test's summary reads.
function(add_program_suite name)
  cmake_parse_arguments(suite "" "" "ARGS;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/${name}_test.py
            ${suite_ARGS})
  # A suite that hangs fails after a quarter of an hour rather than never.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT
    "PYTHONDONTWRITEBYTECODE=1;ADD_ENTRY_SANITIZE=${ADD_ENTRY_SANITIZE};ADD_ENTRY_SKIP_LOG=${CMAKE_BINARY_DIR}/skipped.log;${suite_ENVIRONMENT}")
endfunction()

if(NOT Python3_FOUND)
  leave_out("the whole-program tests" "Python 3")
else()
  # Aims a fault at the calls of add-entry's threads other than the first.
  add_executable(thread_fault tests/thread_fault.cc)
  set(add_entry $<TARGET_FILE:add-entry>)
  set(both $<TARGET_FILE:add-entry> $<TARGET_FILE:entry-lines>)
  add_program_suite(whole_run ARGS ${add_entry})
  add_program_suite(file_failure ARGS ${add_entry})
  add_program_suite(concurrent_runs ARGS ${add_entry})
  # Under the sanitizers the program makes system calls of theirs too, which
  # an injected fault would hit: the fault suite runs on the plain build.
  if(NOT ADD_ENTRY_SANITIZE)
    add_program_suite(fault_injection ARGS ${add_entry}
                      ENVIRONMENT "THREAD_FAULT=$<TARGET_FILE:thread_fault>")
  endif()
  if("pexpect" IN_LIST python_modules)
    add_program_suite(terminal ARGS ${add_entry})
  else()
    leave_out("terminal" "pexpect")
  endif()
  if("json5" IN_LIST python_modules)
    add_program_suite(entry_lines ARGS ${both})
  else()
    leave_out("entry_lines" "python3 json5")
  endif()
  # The line check's test and the differential test of the reader compare
  # the programs with npm json5.
  set(json5_path "NODE_PATH=${ADD_ENTRY_NODE_MODULES}")
  if(node_found AND "json5" IN_LIST python_modules)
    add_program_suite(line_check ARGS ${add_entry} ENVIRONMENT ${json5_path})
  else()
    leave_out("line_check" "node or python3 json5")
  endif()
  if(node_found)
    # Reads each mutant in chunks too, to compare with the read in order.
    add_executable(chunked_read tests/chunked_read.cc)
    target_link_libraries(chunked_read PRIVATE entry_lines_listing)
    add_program_suite(differential ARGS ${both} ENVIRONMENT ${json5_path}
                      "CHUNKED_READ=$<TARGET_FILE:chunked_read>")
  else()
    leave_out("differential" "node")
  endif()
endif()

if(left_out AND say_left_out)
  list(JOIN left_out ", " left_out_text)
  message(STATUS "add-entry: tests left out: ${left_out_text}; "
                 "make test-tools installs what they need")
endif()
