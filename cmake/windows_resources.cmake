# The resources of a Windows program, compiled with the resource compiler: the version
# information that Properties -> Details shows, and the manifest that runs it as the user
# who starts it, names the versions of Windows it was made for, and declares it aware of
# long paths, so that folders deeper than 260 characters work without "\\?\".
function(market_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(MARKET_PROGRAM ${target})
  set(MARKET_DESCRIPTION "${description}")
  set(generated ${PROJECT_BINARY_DIR}/generated/${target})
  set(MARKET_MANIFEST ${generated}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${MARKET_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${generated}.rc @ONLY)
  target_sources(${target} PRIVATE ${generated}.rc)
  # The version numbers come from the one generated header.
  target_link_libraries(${target} PRIVATE version)
  set_property(SOURCE ${generated}.rc APPEND PROPERTY OBJECT_DEPENDS ${MARKET_MANIFEST}
    ${PROJECT_BINARY_DIR}/generated/market_version.h)
endfunction()
