# Sanitizer builds apply to every target, ours and the test framework alike.
if(OMBRIX_SANITIZE AND OMBRIX_TSAN)
  message(FATAL_ERROR "OMBRIX_SANITIZE and OMBRIX_TSAN exclude each other")
endif()
if(OMBRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OMBRIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The libFuzzer build instruments all code, the parsers in ombrix_core above
# all: coverage feedback for the fuzzer, and AddressSanitizer and
# UndefinedBehaviorSanitizer checks where the bytes are read.
if(OMBRIX_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OMBRIX_LIBFUZZER needs clang (CC=clang CXX=clang++)")
  endif()
  if(OMBRIX_SANITIZE OR OMBRIX_TSAN)
    message(FATAL_ERROR "OMBRIX_LIBFUZZER brings its own sanitizers; leave OMBRIX_SANITIZE and OMBRIX_TSAN off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
