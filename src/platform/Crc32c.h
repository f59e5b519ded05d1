// CRC-32C (the Castagnoli polynomial), as the rollback file checks its
// header and records with it. Implemented in Crc32c.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrix {

// The CRC-32C of Size bytes at Data, continued from Crc (0 to start): the
// processor's own instruction where it has one (SSE 4.2), else a table.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);
// The same from the table alone, a byte at a time, whatever the processor.
uint32_t Crc32cByTable(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace ostrix
