# The Windows build: Corvane.exe on the real Win32 API, and its tests, run
# under Wine. Included by the top-level CMakeLists.txt when cross-building.

# The resource script is written from res/ by a host tool of the Linux
# build (scripts/build-windows.sh builds it first).
set(CORVANE_RCGEN "" CACHE FILEPATH "The host's corvane-rcgen")
if(NOT EXISTS "${CORVANE_RCGEN}")
  message(FATAL_ERROR "CORVANE_RCGEN must name the host's corvane-rcgen (scripts/build-windows.sh sets it)")
endif()
# The Linux build's images, made and read by its corvane-image-copy in the
# tests (scripts/build-windows.sh sets it too).
set(CORVANE_IMAGE_COPY "" CACHE FILEPATH "The host's corvane-image-copy")
set(CORVANE_RC_DIR ${CMAKE_BINARY_DIR}/rc)
file(GLOB CORVANE_ART_FILES CONFIGURE_DEPENDS ${CORVANE_ROOT}/res/art/*)
add_custom_command(
  OUTPUT ${CORVANE_RC_DIR}/corvane.rc ${CORVANE_RC_DIR}/corvane.manifest
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_RC_DIR}
  COMMAND ${CORVANE_RCGEN} ${CORVANE_RC_DIR} ${CORVANE_ROOT}/res/art
  DEPENDS ${CORVANE_RCGEN} ${CORVANE_ART_FILES}
  COMMENT "Writing the resource script"
  VERBATIM)
add_custom_target(corvane_rc DEPENDS ${CORVANE_RC_DIR}/corvane.rc)
# The script names the manifest beside it.
set_source_files_properties(${CORVANE_RC_DIR}/corvane.rc PROPERTIES
  OBJECT_DEPENDS ${CORVANE_RC_DIR}/corvane.manifest)

add_executable(Corvane WIN32 framework/win32/main.cpp ${CORVANE_RC_DIR}/corvane.rc)
add_dependencies(Corvane corvane_rc)
target_link_libraries(Corvane PRIVATE -Wl,--whole-archive corvane_app -Wl,--no-whole-archive corvane_dialog
                      corvane_framework_win32)

enable_testing()
add_subdirectory(tests/win32)

# ninja screenshots: Corvane.exe under Wine, in English and Japanese, into
# <build>/pictures, beside the Linux build's pictures of the same window.
add_executable(corvane-wine-shots tools/wine_shots.cpp)
target_link_libraries(corvane-wine-shots PRIVATE corvane_res gdi32 user32)
# It looks for Corvane.exe beside itself, where both are built.
add_dependencies(corvane-wine-shots Corvane)
add_custom_target(screenshots
  COMMAND ${CORVANE_ROOT}/tools/wine-screenshots.sh $<TARGET_FILE_DIR:corvane-wine-shots> ${CMAKE_BINARY_DIR}/pictures
  DEPENDS corvane-wine-shots
  COMMENT "Photographing Corvane.exe under Wine"
  VERBATIM)
