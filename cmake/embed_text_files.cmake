# embed_text_files(<target> HEADER <name.hpp> NAMESPACE <ns> INPUTS <files...>)
# Compiles text files (page scripts) into <target>: at build time each input
# becomes a string constant in the generated header <name.hpp>, which the
# target's own sources include. See embed_text.cmake for the constants' names.
include_guard(GLOBAL)

function(embed_text_files target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "HEADER;NAMESPACE" "INPUTS")
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${folder}/${ARG_HEADER})
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} -DNAMESPACE=${ARG_NAMESPACE} "-DINPUTS=${ARG_INPUTS}"
            -P ${script}
    DEPENDS ${ARG_INPUTS} ${script}
    COMMENT "Embedding ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
