# Every library offers its headers through a folder of its own in the build tree that holds nothing
# but links to them, under the names that includes spell ("common/error.hpp", "format_data.hpp").
# A target thus finds the headers of the libraries it links and no others: no include path holds
# the repository root, where every library lies side by side.
set(QUORVI_INCLUDE_FOLDERS ${CMAKE_BINARY_DIR}/include)

# quorvi_include_folder(<target> [AS <name>] [HEADERS <header>...])
# Without HEADERS the target's source folder is included as "<name>/..." (name: the folder's own).
# With HEADERS only those files are, as "<name>/<file>", or by their bare file names without AS:
# for libraries whose headers lie beside those of another.
function(quorvi_include_folder target)
  cmake_parse_arguments(F "" "AS" "HEADERS" ${ARGN})
  set(folder ${QUORVI_INCLUDE_FOLDERS}/${target})
  # Links left from an earlier configuration could offer a header that the library no longer has.
  file(REMOVE_RECURSE ${folder})
  if(F_HEADERS)
    set(into ${folder})
    if(DEFINED F_AS)
      set(into ${folder}/${F_AS})
    endif()
    file(MAKE_DIRECTORY ${into})
    foreach(header ${F_HEADERS})
      get_filename_component(source ${header} ABSOLUTE)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${source} ${into}/${name} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(DEFINED F_AS)
      set(name ${F_AS})
    endif()
    get_filename_component(parent ${folder}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/${name} SYMBOLIC)
  endif()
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
