// The CRC-32 that yEnc declares for its parts and files (the same as zlib's
// and gzip's), and the joining of two CRCs that multi-part assembly needs to
// check a whole file against the CRCs of its parts without reading it again.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc (0 to start) over len bytes. ISA-L's folding code: about four
// times zlib's table code here, and decoding is otherwise faster than the CRC.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t len);

// The CRC of A followed by B, from the CRC of each and the length of B.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lenB);
