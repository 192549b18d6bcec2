# The embedded web client: placeholder until the content tool exists.
add_library(tavrin_web_content INTERFACE)
