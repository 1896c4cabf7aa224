# Strict warnings for our own targets only; third-party headers come in as SYSTEM.
# -Werror is an option: scripts/build and CI turn it on, so warnings stay errors
# in the project's own builds, while a bare configure with another compiler
# version is not stopped by a warning that compiler adds.
option(OMBRIX_WERROR "Treat warnings as errors" OFF)
function(ombrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(OMBRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 reports -Wrestrict falsely at -O3 inside libstdc++'s string code
  # (std::string appends in cli.cpp and the store files); later GCCs do not.
  # Only that warning is exempt, and only for GCC 12; all others stay errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
