# Tests live beside the code they test, in files named *_test.cpp. The first
# line of each names its area: "// test-label: <area>". All files of one area
# form one executable, and their tests carry the area as their CTest label.
#
# Each area's program runs whole, not once per test case: a sanitizer
# program's start and end cost about a second, more than most cases take. A
# slow area is split into shards (GoogleTest's own sharding) so that none holds
# a two-core run up; a failing shard's output (ctest --output-on-failure) names
# each case that failed, or the case a crash happened in. One case alone:
# build/test/quillset_<area>_tests --gtest_filter='Suite.Case'.
#
# Seconds each area takes whole on two busy cores (measured), for the shards
# and for ctest's order (longest first); an area not listed is counted short.
set(QUILLSET_TEST_SECONDS
  ui-window=370 shell=150 tray=90 sync-stress=300 github=90 dropbox=70 google-drive=60
  cloud-signin=35 sync=30 watcher=25 files=40 planning=20)
# The longest a shard should take, in those seconds.
set(QUILLSET_SHARD_SECONDS 60)

# The tests' own code and the fakes keep every sanitizer check but two that
# double their compile time: a null dereference still stops the test (the
# address sanitizer reports it), and x86-64 does not fault on a misaligned
# access. The program's own code keeps every check.
function(quillset_test_code target)
  if(QUILLSET_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=alignment,null)
  endif()
endfunction()

function(quillset_register_tests)
  find_package(GTest REQUIRED)
  # A failing shard's output can be long: keep its start and its end, where
  # GoogleTest lists the cases that failed.
  file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_MAXIMUM_FAILED_TEST_OUTPUT_SIZE 2000000)\nset(CTEST_CUSTOM_TEST_OUTPUT_TRUNCATION middle)\n")
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/core/*_test.cpp
    ${PROJECT_SOURCE_DIR}/desktop/*_test.cpp
    ${PROJECT_SOURCE_DIR}/testing/*_test.cpp)
  set(labels "")
  foreach(file IN LISTS test_files)
    file(STRINGS ${file} label_line LIMIT_COUNT 1 REGEX "^// test-label: [a-z0-9-]+$")
    if(NOT label_line)
      message(FATAL_ERROR "${file} does not start with a '// test-label: <area>' line")
    endif()
    string(REGEX REPLACE "^// test-label: " "" label "${label_line}")
    list(APPEND labels ${label})
    list(APPEND "files_${label}" ${file})
  endforeach()
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    string(REPLACE "-" "_" target_suffix ${label})
    set(target quillset_${target_suffix}_tests)
    add_executable(${target} ${files_${label}})
    target_link_libraries(${target} PRIVATE quillset_testing GTest::gmock GTest::gtest_main)
    quillset_batch_sources(${target})
    quillset_test_code(${target})
    set(window FALSE)
    if(label STREQUAL "shell" OR label STREQUAL "ui-window" OR label STREQUAL "tray")
      set(window TRUE)
      add_dependencies(${target} quillset_fake_github quillset_test_peer)
    endif()
    if(label STREQUAL "shell")
      # Some of its tests drive the shell's GTK pieces in their own process.
      target_link_libraries(${target} PRIVATE quillset_shell)
    endif()
    _quillset_add_area_tests(${target} ${label} ${window})
  endforeach()
endfunction()

function(_quillset_add_area_tests target label window)
  set(seconds 5)
  foreach(entry IN LISTS QUILLSET_TEST_SECONDS)
    if(entry MATCHES "^${label}=([0-9]+)$")
      set(seconds ${CMAKE_MATCH_1})
    endif()
  endforeach()
  math(EXPR shards "(${seconds} + ${QUILLSET_SHARD_SECONDS} - 1) / ${QUILLSET_SHARD_SECONDS}")
  math(EXPR cost "(${seconds} + ${shards} - 1) / ${shards}")
  set(environment "NO_PROXY=127.0.0.1,localhost;no_proxy=127.0.0.1,localhost")
  set(lock "")
  if(window)
    # The real-window tests each start a display server, a bus and the
    # program: one at a time, beside the other tests. Their shards form the
    # longest chain, so they go first.
    set(lock quillset_window)
    set(cost ${seconds})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name ${label})
    if(shards GREATER 1)
      math(EXPR number "${index} + 1")
      set(name ${label}-${number}-of-${shards})
    endif()
    add_test(NAME ${name} COMMAND ${target})
    # A hung case ends its shard, not the whole run.
    set_tests_properties(${name} PROPERTIES LABELS ${label} COST ${cost} TIMEOUT 1200
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};${environment}")
    if(lock)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${lock})
    endif()
  endforeach()
endfunction()
