# Where the driver's parts are installed, worked out again at every configure
# from CMAKE_INSTALL_PREFIX (a build directory configured once with another
# prefix keeps nothing stale):
#
#   TOVIRA_CUPS_FILTER_DIR   the filter   <prefix>/lib/cups/filter
#   TOVIRA_PPD_INSTALL_DIR   the PPDs     <prefix>/share/cups/model/tovira
#   TOVIRA_UDEV_RULES_DIR    udev rule    <prefix>/lib/udev/rules.d
#
# The CUPS parts follow CUPS's own layout (cups-config), so with the prefix
# CUPS itself was installed under (/usr on Debian) the filter lands in CUPS's
# filter directory and "lpinfo -m" lists the PPDs as "tovira/<file>.ppd".
# Under any other prefix CUPS does not look there by itself (its ServerBin
# and DataDir in cups-files.conf would have to point there).
#
# Any of the three given on the command line (-DTOVIRA_PPD_INSTALL_DIR=...)
# is taken as it is; -U drops it again.  The install rules use the
# tovira_install_* forms: relative to the prefix unless given, so that
# "cmake --install build --prefix DIR" moves them along with the rest.
include(GNUInstallDirs)

find_program(TOVIRA_CUPS_CONFIG cups-config REQUIRED)
foreach(what serverbin datadir)
  execute_process(COMMAND ${TOVIRA_CUPS_CONFIG} --${what} OUTPUT_VARIABLE tovira_cups_${what}
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# CUPS's directories relative to its prefix (on Debian lib/cups and share/cups).
set(tovira_cups_prefix /usr)
foreach(what serverbin datadir)
  if(tovira_cups_${what} MATCHES "^${tovira_cups_prefix}/(.+)$")
    set(tovira_cups_${what}_rel ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT tovira_cups_serverbin_rel OR NOT tovira_cups_datadir_rel)
  set(tovira_cups_serverbin_rel lib/cups)
  set(tovira_cups_datadir_rel share/cups)
endif()

set(tovira_default_CUPS_FILTER_DIR ${tovira_cups_serverbin_rel}/filter)
set(tovira_default_PPD_INSTALL_DIR ${tovira_cups_datadir_rel}/model/tovira)
set(tovira_default_UDEV_RULES_DIR lib/udev/rules.d)

foreach(dir CUPS_FILTER_DIR PPD_INSTALL_DIR UDEV_RULES_DIR)
  set(var TOVIRA_${dir})
  # Only a value given with -D counts; a cache entry written by an older
  # version of this build (with its own help text) is dropped.
  if(DEFINED CACHE{${var}})
    get_property(help CACHE ${var} PROPERTY HELPSTRING)
    if(NOT help STREQUAL "No help, variable specified on the command line.")
      unset(${var} CACHE)
    endif()
  endif()
  if(DEFINED CACHE{${var}})
    set(tovira_install_${dir} ${${var}})
  else()
    set(tovira_install_${dir} ${tovira_default_${dir}})
    set(${var} ${CMAKE_INSTALL_PREFIX}/${tovira_default_${dir}})
  endif()
endforeach()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL tovira_cups_prefix)
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX} is not CUPS's (${tovira_cups_prefix}): "
                 "CUPS finds the installed filter and PPDs only if its ServerBin and DataDir "
                 "point there; -DCMAKE_INSTALL_PREFIX=${tovira_cups_prefix} puts them where it looks")
endif()
message(STATUS "Install directories: filter ${TOVIRA_CUPS_FILTER_DIR}, PPDs ${TOVIRA_PPD_INSTALL_DIR}, "
               "udev rule ${TOVIRA_UDEV_RULES_DIR}")
