# varnholt_include_view(<target> <scope> <view> <path>...)
# The target sees the given files and folders of the tree under their paths from the root
# ("updater/http/url.h") and nothing else of it: the view, a folder of the build, holds a link to
# each of them and is the target's include folder. The layering's table is tools/lint/lint.py;
# the views make the compiler keep it too.
function(varnholt_include_view target scope view)
  set(root ${PROJECT_BINARY_DIR}/include/${view})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# varnholt_library(<name> [DEPS <targets>...])
# A static library of the *.cpp files of the calling folder (main.cpp excluded: that is the
# folder's program). It and whatever links it see its own folder; through DEPS it sees theirs.
function(varnholt_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${srcs})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  varnholt_include_view(${name} PUBLIC ${name} ${folder})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# Adds every child folder of the calling folder that has a CMakeLists.txt.
function(varnholt_add_children)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
