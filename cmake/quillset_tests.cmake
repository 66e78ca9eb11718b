# Tests live beside the code they test, in files named *_test.cpp. The first
# line of each names its area: "// test-label: <area>". All files of one area
# form one executable, and their tests carry the area as their CTest label.
include(GoogleTest)

function(quillset_register_tests)
  find_package(GTest REQUIRED)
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
    # The real-window tests each start a display server, a bus and the program:
    # run alone, they never compete with the rest for a loaded machine.
    set(serial FALSE)
    if(label STREQUAL "shell" OR label STREQUAL "ui-window" OR label STREQUAL "tray")
      set(serial TRUE)
      add_dependencies(${target} quillset_fake_github quillset_test_peer)
    endif()
    if(label STREQUAL "shell")
      # Some of its tests drive the shell's GTK pieces in their own process.
      target_link_libraries(${target} PRIVATE quillset_shell)
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${label} RUN_SERIAL ${serial}
                 ENVIRONMENT "NO_PROXY=127.0.0.1,localhost;no_proxy=127.0.0.1,localhost")
  endforeach()
endfunction()
