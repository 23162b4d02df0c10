# snip_editor: the snippet editor and the commands that open it.
add_library(snip_editor STATIC
  editlayout.cpp editlayout.h
  frmedit.cpp frmedit.h
  editorcontroller.cpp editorcontroller.h
)
target_include_directories(snip_editor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snip_editor PUBLIC snip_common)
