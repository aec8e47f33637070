# Helpers that put files into the program folder.

# ffw_program_file(<source> <path inside the program folder>)
# Copies a file of the source tree into the program folder at build time.
add_custom_target(ffw_program_files ALL)
function(ffw_program_file src dest)
  get_filename_component(abs ${src} ABSOLUTE)
  set(out ${FFW_PROGRAM_DIR}/${dest})
  string(MAKE_C_IDENTIFIER "${dest}" tgt)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${abs} ${out}
    DEPENDS ${abs} COMMENT "Program folder: ${dest}")
  add_custom_target(ffw_pf_${tgt} DEPENDS ${out})
  add_dependencies(ffw_program_files ffw_pf_${tgt})
endfunction()
