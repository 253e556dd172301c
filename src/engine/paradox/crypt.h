// The table cipher: a keyed byte permutation with three fixed tables, applied
// to 256-byte chunks. Only the key stored in the header is needed to decrypt;
// a password is checked by computing its checksum and comparing it with that
// key.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::engine::paradox {

// A block of a .DB/.PX/.X/.Y file, in place. `size` is a multiple of 256 (a
// trailing partial chunk is left as it is); blockNumber is 1-based.
void decryptBlock(unsigned char* data, size_t size, uint32_t key, uint32_t blockNumber);
void encryptBlock(unsigned char* data, size_t size, uint32_t key, uint32_t blockNumber);

// Any 256-byte-aligned run of the .MB file, in place (the cipher of the blob
// file does not depend on the position).
void decryptBlobData(unsigned char* data, size_t size, uint32_t key);
void encryptBlobData(unsigned char* data, size_t size, uint32_t key);

// The header key a password gives; 0 for the empty password. Passwords are
// bytes in the table's code page; only the first 255 bytes count.
uint32_t passwordChecksum(std::string_view password);

}  // namespace quorvane::engine::paradox
