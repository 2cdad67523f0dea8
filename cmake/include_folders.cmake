# Every library offers its headers through a folder of its own in the build tree that holds nothing
# but links to them, under the names that includes spell ("common/error.hpp", "format_data.hpp").
# A target thus finds the headers of the libraries it links and no others: no include path holds
# the repository root, where every library lies side by side.
set(QUORVI_INCLUDE_FOLDERS ${CMAKE_BINARY_DIR}/include)

# quorvi_include_folder(<target> [AS <name>] [FOLDERS <folder>...] [HEADERS <header>...])
# With neither FOLDERS nor HEADERS the target's source folder is included as "<name>/..." (name: the
# folder's own). Each of FOLDERS is included by its own name. HEADERS, for libraries whose headers
# lie beside those of another, are included by their bare file names, or as "<name>/<file>".
function(quorvi_include_folder target)
  cmake_parse_arguments(F "" "AS" "FOLDERS;HEADERS" ${ARGN})
  set(folder ${QUORVI_INCLUDE_FOLDERS}/${target})
  # Links left from an earlier configuration could offer a header that the library no longer has.
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  set(folders ${F_FOLDERS})
  if(NOT F_FOLDERS AND NOT F_HEADERS)
    set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(source_folder ${folders})
    get_filename_component(name ${source_folder} NAME)
    if(DEFINED F_AS AND NOT F_HEADERS)
      set(name ${F_AS})
    endif()
    get_filename_component(parent ${folder}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source_folder} ${folder}/${name} SYMBOLIC)
  endforeach()
  set(into ${folder})
  if(DEFINED F_AS AND F_HEADERS)
    set(into ${folder}/${F_AS})
    file(MAKE_DIRECTORY ${into})
  endif()
  foreach(header ${F_HEADERS})
    get_filename_component(source ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${source} ${into}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${folder})
endfunction()

# quorvi_compile_apart(<target>)
# For targets whose sources lie at the top of the repository: each is compiled through a link in a
# folder of the target's own. Compiled where it lies, a quoted include would look beside it first
# and find every library there.
function(quorvi_compile_apart target)
  set(folder ${CMAKE_BINARY_DIR}/sources/${target})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  get_target_property(sources ${target} SOURCES)
  set(linked)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${source} NAME)
    file(CREATE_LINK ${path} ${folder}/${name} SYMBOLIC)
    list(APPEND linked ${folder}/${name})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${linked})
endfunction()
