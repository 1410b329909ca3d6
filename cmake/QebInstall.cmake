# The program goes on the PATH; the data folder goes where the program looks for it:
# /opt/qeb3data for a system install, ~/qeb3data for a user install (QEB_USER_INSTALL=ON).
option(QEB_USER_INSTALL "Install the data folder under ~/qeb3data" OFF)
if(QEB_USER_INSTALL)
  set(QEB_DATA_ROOT "$ENV{HOME}/qeb3data" CACHE PATH "Where the assets folder is installed")
else()
  set(QEB_DATA_ROOT "/opt/qeb3data" CACHE PATH "Where the assets folder is installed")
endif()
install(TARGETS qeb35 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qeb35-epub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qeb35-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qeb35-render)
  install(TARGETS qeb35-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The assets folder as the viewer target built it (viewer/CMakeLists.txt): icons, fonts,
# scripts, styles, and the data folder qeb35/ with the templates and the converter's manifest.
install(DIRECTORY ${CMAKE_BINARY_DIR}/qeb3data/ DESTINATION ${QEB_DATA_ROOT}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
