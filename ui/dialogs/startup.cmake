# Sources of snip_startup (frmSplash, frmAbout) are listed here.
add_library(snip_startup STATIC
  frmsplash.cpp frmsplash.h
  frmabout.cpp frmabout.h
)
target_include_directories(snip_startup PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snip_startup PUBLIC snip_common)

# The splash picture and the About banner, built into the program.
set(snip_startup_images_dir ${PROJECT_SOURCE_DIR}/resources/images)
qt_add_resources(snip_startup snip_startup_images
  PREFIX "/images"
  BASE ${snip_startup_images_dir}
  FILES
    ${snip_startup_images_dir}/splash.png
    ${snip_startup_images_dir}/banner.png
)
