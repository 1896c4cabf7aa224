# The MAC vendor registry: generated at build time from Debian's ieee-data
# (the MA-L listing, plus the prefixes subdivided into MA-M and MA-S blocks) by a
# small host tool, then embedded into ombrix_core with .incbin.
# Included from src/CMakeLists.txt; sets OMBRIX_GENERATED_CORE_SOURCES.
set(OMBRIX_IEEE_DIR "/usr/share/ieee-data" CACHE PATH "Folder of the IEEE registry CSV files (Debian's ieee-data)")
set(_ieee_mal "${OMBRIX_IEEE_DIR}/oui.csv")
set(_ieee_mam "${OMBRIX_IEEE_DIR}/mam.csv")
set(_ieee_mas "${OMBRIX_IEEE_DIR}/oui36.csv")
if(NOT EXISTS "${_ieee_mal}")
  message(FATAL_ERROR "${_ieee_mal} is missing: install Debian's ieee-data (scripts/setup does)")
endif()
set(_ieee_inputs "${_ieee_mal}")
foreach(f IN ITEMS "${_ieee_mam}" "${_ieee_mas}")
  if(EXISTS "${f}")
    list(APPEND _ieee_inputs "${f}")
  endif()
endforeach()

# The generator is a host tool: built without sanitizers so it runs anywhere.
add_executable(vendor_registry_gen ${PROJECT_SOURCE_DIR}/cmake/vendor_registry_gen.cpp)
target_compile_options(vendor_registry_gen PRIVATE -fno-sanitize=all)
target_link_options(vendor_registry_gen PRIVATE -fno-sanitize=all)

set(_registry_txt "${CMAKE_CURRENT_BINARY_DIR}/vendor_registry.txt")
add_custom_command(
  OUTPUT "${_registry_txt}"
  COMMAND vendor_registry_gen "${_registry_txt}" ${_ieee_inputs}
  DEPENDS vendor_registry_gen ${_ieee_inputs}
  COMMENT "Generating the MAC vendor registry"
  VERBATIM)

set(_registry_asm "${CMAKE_CURRENT_BINARY_DIR}/vendor_registry.S")
file(CONFIGURE OUTPUT "${_registry_asm}" CONTENT [[
/* Generated: the MAC vendor registry text, embedded read-only. */
    .section .rodata.ombrix_vendor_registry,"a",@progbits
    .globl ombrix_vendor_registry_begin
    .globl ombrix_vendor_registry_end
    .balign 16
ombrix_vendor_registry_begin:
    .incbin "@_registry_txt@"
ombrix_vendor_registry_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
]] @ONLY)
set_source_files_properties("${_registry_asm}" PROPERTIES OBJECT_DEPENDS "${_registry_txt}")
# The text is listed too, so its generation is part of the library's build.
set(OMBRIX_GENERATED_CORE_SOURCES "${_registry_asm}" "${_registry_txt}")
