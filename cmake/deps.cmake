# Third-party code comes only from Debian's packages.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Debian's libimgui-dev ships a static libimgui.a holding the core, the GLFW and
# OpenGL3 back ends and the FreeType font builder.
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
add_library(imgui_pkg INTERFACE)
target_include_directories(imgui_pkg SYSTEM INTERFACE ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
target_link_libraries(imgui_pkg INTERFACE ${IMGUI_LIBRARY} PkgConfig::GLFW PkgConfig::FREETYPE OpenGL::GL ${CMAKE_DL_LIBS})

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(stb_pkg INTERFACE)
target_include_directories(stb_pkg SYSTEM INTERFACE ${STB_INCLUDE_DIR})
find_library(STB_LIBRARY NAMES stb)
if(STB_LIBRARY)
  target_link_libraries(stb_pkg INTERFACE ${STB_LIBRARY})
endif()

if(OMBRIX_TESTS OR OMBRIX_BENCH) # the test support library serves both
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(OMBRIX_BENCH)
  find_package(benchmark REQUIRED)
endif()
