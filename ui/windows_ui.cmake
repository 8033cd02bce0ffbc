# The dialogs and controls of the Windows builds.
if(TARVOK_TARGET STREQUAL "windows")
  tarvok_core_objects(tarvok_ui_windows STUB_ONLY
    ${CMAKE_CURRENT_LIST_DIR}/dialog_look.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/password.cpp
    ${CMAKE_CURRENT_LIST_DIR}/archiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/taskbar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run_view_windows.cpp)
endif()
