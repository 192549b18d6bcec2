# One static library per platform facility and per layer above them, each
# linking only what lies below it:
#
#   platform facilities (src/platform/<facility>/)
#     < diagnostics (src/diagnostics/)
#     < services (src/services/)
#     < shell (src/shell/: its pure part, then the rest)
#
# Sources are picked up by folder so that adding a module is adding its files.
function(tavrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  # Built when something built links it: a tree that builds only some tests or
  # fuzz targets compiles only the layers they reach.
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE tavrin_flags ${ARG_PRIVATE})
endfunction()

function(tavrin_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A facility: every .cpp of src/platform/<folder>/.
function(tavrin_facility folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  tavrin_sources(sources "src/platform/${folder}")
  tavrin_library(tavrin_${folder} SOURCES ${sources} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# Pure libraries: no GLib, GTK or WebKit.
tavrin_facility(core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
tavrin_facility(url PUBLIC tavrin_core PRIVATE PkgConfig::ICU)
tavrin_facility(brotli PUBLIC tavrin_core PRIVATE PkgConfig::BROTLI)
tavrin_facility(fs PUBLIC tavrin_core)
tavrin_facility(fs_lock PUBLIC tavrin_core)
tavrin_facility(fs_watch PUBLIC tavrin_core)
tavrin_facility(net PUBLIC tavrin_core)
tavrin_facility(own_files PUBLIC tavrin_core tavrin_fs)
# The page channel's JSON: the argument scanner and the byte-array codec.
tavrin_facility(json_wire PUBLIC tavrin_core)

# GLib's errors and owners of GLib objects.
tavrin_facility(glib PUBLIC tavrin_core PkgConfig::GIO)
tavrin_facility(secret_store PUBLIC tavrin_core PRIVATE tavrin_glib PkgConfig::SECRET PkgConfig::SODIUM)
tavrin_facility(file_manager PUBLIC tavrin_core PRIVATE tavrin_glib)
tavrin_facility(launcher PUBLIC tavrin_core PRIVATE tavrin_glib)

# The desktop shell: its interface (the application handle, configuration,
# window state, the page bridge's text) is the pure files of
# src/platform/desktop/; the GTK and WebKitGTK implementation is its gtk/ folder.
file(GLOB desktop_api_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/desktop/*.cpp")
tavrin_sources(desktop_sources "src/platform/desktop/gtk")
tavrin_library(tavrin_desktop_api SOURCES ${desktop_api_sources} PUBLIC tavrin_core tavrin_fs tavrin_own_files
  PRIVATE tavrin_json_wire)
# The application updater: the release feed, versions, signatures and the
# installer start as pure rules; HTTPS over libcurl.
tavrin_facility(updater PUBLIC tavrin_url tavrin_core PRIVATE PkgConfig::CURL PkgConfig::SODIUM)
if(TAVRIN_TEST_SEAMS)
  target_compile_definitions(tavrin_updater PRIVATE TAVRIN_TEST_SEAMS)
endif()

# Launch at login: the XDG autostart entry.
tavrin_facility(autostart PUBLIC tavrin_fs tavrin_own_files tavrin_core)

tavrin_library(tavrin_desktop SOURCES ${desktop_sources}
  PUBLIC tavrin_desktop_api tavrin_glib PkgConfig::GTK3 PkgConfig::WEBKIT
  PRIVATE tavrin_json_wire PkgConfig::DBUSMENU)

# The diagnostics log and its redaction, used by the services and the shell.
tavrin_sources(diagnostics_sources src/diagnostics)
tavrin_library(tavrin_diagnostics SOURCES ${diagnostics_sources}
  PUBLIC tavrin_desktop_api tavrin_fs tavrin_own_files tavrin_core)

tavrin_sources(services_sources src/services)
tavrin_library(tavrin_services SOURCES ${services_sources}
  PUBLIC tavrin_diagnostics tavrin_desktop_api tavrin_fs tavrin_fs_lock tavrin_fs_watch tavrin_net
         tavrin_secret_store tavrin_file_manager tavrin_launcher tavrin_updater tavrin_url tavrin_json_wire)

# The shell's pure part: content serving and its types, the embedded
# configuration and content, the invoke key, menu labels and the tray menu,
# the quit flow, Quick Capture and launch at login. It reaches the desktop
# through the application handle's interface only, so it links neither GTK
# nor WebKit. Its headers are these modules' (and the header-only
# print_throttle.h): the tests link by them.
set(TAVRIN_SHELL_PURE_MODULES
  launch_at_login content_security_policy content_serving content_type embedded_config embedded_content
  invoke_key menu_labels quick_capture quit_flow tray_menu print_throttle)
set(shell_pure_sources "")
foreach(module IN LISTS TAVRIN_SHELL_PURE_MODULES ITEMS tray_image)
  if(EXISTS "${PROJECT_SOURCE_DIR}/src/shell/${module}.cpp")
    list(APPEND shell_pure_sources "${PROJECT_SOURCE_DIR}/src/shell/${module}.cpp")
  endif()
endforeach()
tavrin_library(tavrin_shell_pure SOURCES ${shell_pure_sources}
  PUBLIC tavrin_desktop_api tavrin_autostart tavrin_brotli tavrin_url tavrin_core)
target_compile_definitions(tavrin_shell_pure PRIVATE TAVRIN_UPDATE_ENDPOINT="${TAVRIN_UPDATE_ENDPOINT}")

# The rest of the shell: start-up and setup, the shell's commands, and the
# handlers that tie the services and the GTK desktop together.
tavrin_sources(shell_sources src/shell)
list(REMOVE_ITEM shell_sources ${shell_pure_sources})
tavrin_library(tavrin_shell SOURCES ${shell_sources}
  PUBLIC tavrin_shell_pure tavrin_services PRIVATE tavrin_desktop)
if(TAVRIN_TEST_SEAMS)
  target_compile_definitions(tavrin_shell_pure PRIVATE TAVRIN_TEST_SEAMS)
  target_compile_definitions(tavrin_shell PRIVATE TAVRIN_TEST_SEAMS)
endif()
