# Each Windows program gets a version resource (the project's version, shown in Explorer's properties) and an
# application manifest (Windows 10 and 11, long paths, UTF-8 as the ANSI code page). Included at the end of
# project() by the MinGW-w64 toolchain file; the resources are added once every program is defined.
enable_language(RC)

function(sf11_windows_resources)
  set(programs
    "sf11segy|Sea Falcon 11 sub-bottom-profiler recordings to SEG-Y"
    "sf11info|Summary of Sea Falcon 11 recordings and SEG-Y files"
    "sf11synth|Synthetic Sea Falcon 11 recordings"
    "sf11look|Quick-look images of SEG-Y files")
  foreach(program IN LISTS programs)
    string(REPLACE "|" ";" fields "${program}")
    list(GET fields 0 SF11_RC_NAME)
    list(GET fields 1 SF11_RC_DESCRIPTION)
    if(NOT TARGET ${SF11_RC_NAME})
      continue()
    endif()
    set(folder ${CMAKE_BINARY_DIR}/windows-resources)
    set(SF11_RC_MANIFEST ${folder}/${SF11_RC_NAME}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/windows/sf11.manifest.in ${SF11_RC_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${folder}/${SF11_RC_NAME}.rc @ONLY)
    target_sources(${SF11_RC_NAME} PRIVATE ${folder}/${SF11_RC_NAME}.rc)
    # windres reads the manifest: a changed manifest rebuilds the resource.
    set_source_files_properties(${folder}/${SF11_RC_NAME}.rc TARGET_DIRECTORY ${SF11_RC_NAME} PROPERTIES
                                OBJECT_DEPENDS ${SF11_RC_MANIFEST})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL sf11_windows_resources)
