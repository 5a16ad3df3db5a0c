include(GNUInstallDirs)

# Every folder the installation makes is closed to the group and to others
# whatever the umask: the client refuses a provider entry or program that
# sits under a folder someone else could change, and under a umask of 002
# CMake would make them group-writable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

option(KELO_INSTALL_STAND_IN_PROVIDER
       "Install the stand-in tunnel provider (it carries no packets; for tests and demos only) and register it" OFF)

# kelo_install_entry(<kind> <destination> <name> ARGUMENTS <argument>...
#                    [INSTALL_OPTIONS <option>...]): installs
# <destination>/<name>, written at install time by `kelo-install-entries
# <kind> <prefix> <argument>... <file>` once the absolute installation prefix
# is known (see src/app/InstallEntries.cpp). The tool escapes installed paths
# for the file's format, so `cmake --install --prefix` with blanks, quotes or
# "%" in the prefix gives files that name where things really are.
# INSTALL_OPTIONS go to install(CODE), e.g. COMPONENT <name> EXCLUDE_FROM_ALL.
function(kelo_install_entry kind destination name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ARGUMENTS;INSTALL_OPTIONS")
  set(stageDir "${CMAKE_CURRENT_BINARY_DIR}/install-stage")
  set(stage "${stageDir}/${name}")
  set(arguments "")
  foreach(argument IN LISTS arg_ARGUMENTS)
    string(APPEND arguments " \"${argument}\"")
  endforeach()
  install(CODE "
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    file(MAKE_DIRECTORY \"${stageDir}\")
    execute_process(COMMAND \"$<TARGET_FILE:kelo-install-entries>\" ${kind} \"\${prefix}\"${arguments} \"${stage}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"kelo-install-entries could not write ${name}\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${stage}\")
  " ${arg_INSTALL_OPTIONS})
endfunction()
