# Flags shared by every target of every build.
#
# Geometry must come out bit-identical on Linux and Windows, so: no fused
# multiply-add anywhere, no fast-math, SSE2 scalar floating point (never x87).
# (C and C++ only: resource compilers take none of these.)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-ffp-contract=off;-fno-fast-math;-msse2;-mfpmath=sse>")

if(BENDWISE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32 AND NOT BENDWISE_MSVC_ABI)
  # Nothing but system DLLs beside our binaries.
  add_link_options(-static-libgcc -static-libstdc++)
endif()
