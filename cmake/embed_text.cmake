# Writes a header that holds each input file as a C++ string constant.
# Called at build time: cmake -DOUTPUT=<header> -DNAMESPACE=<ns> -DINPUTS=<a.js;b.js> -P embed_text.cmake
# (embed_text_files() in embed_text_files.cmake sets up that call). Each constant is
# named after its file: "page_bridge.js" becomes page_bridge_js.
set(names "")
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME)
  list(APPEND names "${name}")
endforeach()
list(JOIN names ", " names)
set(body "#pragma once\n// Generated at build time from ${names}.\n#include <string_view>\nnamespace ${NAMESPACE} {\n")
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" ident)
  file(READ "${input}" text)
  # Raw string literals have a length limit in some compilers; our scripts are small.
  string(APPEND body "inline constexpr std::string_view ${ident} = R\"velquist_embed(${text})velquist_embed\";\n")
endforeach()
string(APPEND body "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
