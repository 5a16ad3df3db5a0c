include(GNUInstallDirs)

# kelo_install_configured(<template> <destination> <name>): installs the file
# <destination>/<name> made from <template>. Configure-time values are
# substituted as usual (@VAR@); @KELO_PREFIX@ is substituted at install time
# with the absolute installation prefix, so that `cmake --install --prefix`
# gives files that name where they really are.
function(kelo_install_configured template destination name)
  set(KELO_PREFIX "@KELO_PREFIX@")
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/install-stage")
  configure_file("${template}" "${stage}/${name}.in" @ONLY)
  install(CODE "
    get_filename_component(KELO_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    configure_file(\"${stage}/${name}.in\" \"${stage}/${name}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${stage}/${name}\")
  ")
endfunction()
