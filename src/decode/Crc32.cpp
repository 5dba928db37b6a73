#include "decode/Crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t len)
{
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), len);
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lenB)
{
    // z_off_t is 64 bits wide on the 64-bit systems this is built for.
    return std::uint32_t(crc32_combine(crcA, crcB, z_off_t(lenB)));
}
