#pragma once
// libpng driven directly, as the PNG decoder drives it at depth 32, without
// the decoder: the peer every PNG figure is read against.

#include <cstdint>
#include <vector>

// Decodes a PNG file from memory into rows of 4-byte blue, green, red, alpha
// (255 where the file has none). False when libpng fails.
bool LibpngDirect(const std::vector<uint8_t>& file, uint8_t** rows);
