# Run by `cmake --install` after the desktop entry, the MIME package and the icons are in place.
# With an empty DESTDIR the prefix's MIME and desktop databases and its icon cache are refreshed with
# the tools the machine has, so that ".zorvel" files and invitation links open the viewer at once. A
# staged install (DESTDIR, also cpack's) is left alone: its databases belong to where it ends up.
# ZORVEL_INSTALL_DATADIR: the data folder, relative to the prefix or absolute.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(IS_ABSOLUTE "${ZORVEL_INSTALL_DATADIR}")
  set(zorvel_share "${ZORVEL_INSTALL_DATADIR}")
else()
  set(zorvel_share "${CMAKE_INSTALL_PREFIX}/${ZORVEL_INSTALL_DATADIR}")
endif()

function(zorvel_refresh what tool)
  find_program(zorvel_tool_${tool} ${tool})
  if(NOT zorvel_tool_${tool})
    return()
  endif()
  message(STATUS "Refreshing the ${what}: ${tool} ${ARGN}")
  execute_process(COMMAND "${zorvel_tool_${tool}}" ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "${tool} ${ARGN} failed (${status}); the ${what} may not know the viewer yet.")
  endif()
endfunction()

zorvel_refresh("MIME database" update-mime-database "${zorvel_share}/mime")
zorvel_refresh("desktop database" update-desktop-database -q "${zorvel_share}/applications")
# Only a theme folder that has an index or a cache already: a new cache elsewhere would hide icons
# installed later without one.
set(zorvel_hicolor "${zorvel_share}/icons/hicolor")
if(EXISTS "${zorvel_hicolor}/index.theme" OR EXISTS "${zorvel_hicolor}/icon-theme.cache")
  zorvel_refresh("icon cache" gtk-update-icon-cache -q -t -f "${zorvel_hicolor}")
endif()
