// The brotli form of a text, as the embedded assets are packed at build time, for tests
// that make assets of their own.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<unsigned char> pack(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}
