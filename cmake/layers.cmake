# One static library per layer. Sources are picked up by folder so that adding a
# module is adding its files.
function(tavrin_layer name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE tavrin_flags)
endfunction()

tavrin_layer(tavrin_platform src/platform)
target_link_libraries(tavrin_platform PUBLIC
  nlohmann_json::nlohmann_json Threads::Threads
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SECRET PkgConfig::AYATANA
  PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::CURL PkgConfig::ICU)
target_compile_definitions(tavrin_platform PUBLIC
  TAVRIN_UPDATE_ENDPOINT="${TAVRIN_UPDATE_ENDPOINT}")

tavrin_layer(tavrin_shell src/shell)
tavrin_layer(tavrin_services src/services)
# The two subsystems call each other (the shell registers the dispatcher, the
# services write the diagnostics log); static libraries may depend on each other.
target_link_libraries(tavrin_shell PUBLIC tavrin_platform tavrin_services)
target_link_libraries(tavrin_services PUBLIC tavrin_platform tavrin_shell)
