# Guest programs: every tests/guest/*.asm is assembled with nasm into
# ${QUORLAN_GUEST_DIR}/<name>.bin.  Tests find them through the
# QUORLAN_GUEST_DIR define (see GuestPath in tests/common/GuestPrograms.h).
set(QUORLAN_GUEST_DIR "${CMAKE_BINARY_DIR}/guest")

function(quorlan_assemble_guest_dir srcdir outdir target)
  find_program(NASM_EXECUTABLE nasm REQUIRED)
  file(GLOB asm_sources CONFIGURE_DEPENDS "${srcdir}/*.asm")
  file(GLOB asm_includes CONFIGURE_DEPENDS "${srcdir}/*.inc")
  set(outputs)
  foreach(src IN LISTS asm_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(out "${outdir}/${name}.bin")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${outdir}"
      COMMAND ${NASM_EXECUTABLE} -f bin -I "${srcdir}/" -o "${out}" "${src}"
      DEPENDS "${src}" ${asm_includes}
      COMMENT "nasm ${name}.asm"
      VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
