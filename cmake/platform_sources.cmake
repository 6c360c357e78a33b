# A library whose source folder holds a windows/ folder builds, on Windows,
# each file found there in place of the file of the same name beside it: the
# Windows form of that one piece (module loading, resource lookup, memory
# mapping, text conversion). Everything else is the same source on both.
function(wave_platform_sources variable folder)
  if(NOT WIN32)
    set(${variable} ${${variable}} PARENT_SCOPE)
    return()
  endif()
  file(GLOB windows_forms CONFIGURE_DEPENDS ${folder}/windows/*.cpp)
  set(sources ${${variable}})
  foreach(form IN LISTS windows_forms)
    get_filename_component(name ${form} NAME)
    list(REMOVE_ITEM sources ${folder}/${name})
    list(APPEND sources ${form})
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
