# cmake -DFOLDER=<folder> -DTEXT=<text> -P assert_text_absent.cmake
# Fails when a file under the folder holds the text, or when the folder has no file at all.
file(GLOB_RECURSE files "${FOLDER}/*")
if(NOT files)
  message(FATAL_ERROR "${FOLDER} holds no file")
endif()
foreach(path IN LISTS files)
  file(STRINGS "${path}" found REGEX "${TEXT}" LIMIT_COUNT 1)
  if(found)
    message(FATAL_ERROR "${path} holds ${TEXT}")
  endif()
endforeach()
