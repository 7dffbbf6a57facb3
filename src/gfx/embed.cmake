# Turns one binary file into a C++ source defining veltrin::gfx::assets::NAME (the bytes) and
# NAME_size. Run as: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=ident -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 16 bytes so that compilers and editors stay comfortable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${source_name} at build time; edit the image, not this file.
#include <cstddef>
#include <cstdint>

namespace veltrin::gfx::assets {
extern const std::uint8_t ${NAME}[] = {
${bytes}
};
extern const std::size_t ${NAME}_size = ${size};
}  // namespace veltrin::gfx::assets
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
