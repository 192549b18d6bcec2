# The embedded web client: the content tool turns web/dist into one blob of
# brotli streams and a generated table over it, compiled into
# tavrin_web_content. An empty or missing web/dist gives an empty table.

# The tool's logic is a library so that its unit test can run it on a fixture.
add_library(tavrin_embed_content_lib STATIC "${PROJECT_SOURCE_DIR}/tools/embed_content/embed_content.cpp")
target_include_directories(tavrin_embed_content_lib PUBLIC
  "${PROJECT_SOURCE_DIR}/tools/embed_content" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(tavrin_embed_content_lib PUBLIC PkgConfig::BROTLI PkgConfig::SODIUM Threads::Threads
  PRIVATE tavrin_flags)

add_executable(tavrin_embed_content "${PROJECT_SOURCE_DIR}/tools/embed_content/main.cpp")
target_link_libraries(tavrin_embed_content PRIVATE tavrin_embed_content_lib tavrin_flags)

set(TAVRIN_WEB_DIST "${PROJECT_SOURCE_DIR}/web/dist")
file(GLOB_RECURSE tavrin_web_files CONFIGURE_DEPENDS "${TAVRIN_WEB_DIST}/*")
set(tavrin_web_out "${CMAKE_BINARY_DIR}/web_content")
add_custom_command(
  OUTPUT "${tavrin_web_out}/web_content.cpp" "${tavrin_web_out}/web_content.bin"
  COMMAND tavrin_embed_content "${TAVRIN_WEB_DIST}" "${tavrin_web_out}"
  DEPENDS tavrin_embed_content ${tavrin_web_files}
  COMMENT "Embedding the web client from ${TAVRIN_WEB_DIST}"
  VERBATIM)
# The blob enters through the assembler's .incbin, which the compiler's
# dependency scan does not see.
set_source_files_properties("${tavrin_web_out}/web_content.cpp" PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${tavrin_web_out}/web_content.bin")

add_library(tavrin_web_content STATIC "${tavrin_web_out}/web_content.cpp")
target_link_libraries(tavrin_web_content PUBLIC tavrin_shell_pure PRIVATE tavrin_flags)
