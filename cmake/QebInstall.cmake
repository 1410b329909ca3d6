# The program goes on the PATH; the data folder goes where the program looks for it:
# /opt/qeb3data for a system install, ~/qeb3data for a user install (QEB_USER_INSTALL=ON).
option(QEB_USER_INSTALL "Install the data folder under ~/qeb3data" OFF)
if(QEB_USER_INSTALL)
  set(QEB_DATA_ROOT "$ENV{HOME}/qeb3data" CACHE PATH "Where the assets folder is installed")
else()
  set(QEB_DATA_ROOT "/opt/qeb3data" CACHE PATH "Where the assets folder is installed")
endif()
install(TARGETS qeb35 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/data/qeb3data)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/qeb3data/ DESTINATION ${QEB_DATA_ROOT}
          USE_SOURCE_PERMISSIONS)
endif()
