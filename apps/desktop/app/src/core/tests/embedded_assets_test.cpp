// The generated table holds exactly the front end's build output, byte for byte, fonts
// included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/assets.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::assets;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so it shows up as a mismatch against a non-empty asset.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, MatchTheBuildOutput) {
  fs::path dist = VELTO_FRONTEND_DIST;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) ++files;
  auto table = embedded_assets();
  // The loop below proves that each entry matches a file; the equal count rules out files the
  // table left out.
  ASSERT_EQ(table.size(), files);
  bool has_script = false;
  std::string font;  // the page's own monospace font, served with the page
  for (const auto& a : table) {
    auto plain = brotli_decompress(a.data, a.size, a.plain_size);
    ASSERT_TRUE(plain) << a.path;
    // Asset paths start with a slash. It is dropped because joining an absolute path to dist would
    // discard dist.
    EXPECT_EQ(*plain, slurp(dist / std::string(a.path).substr(1))) << a.path;
    // Data that hardly compresses may grow a little: 100 plain bytes may take up to 115.
    EXPECT_LT(a.size, a.plain_size + 16) << a.path;
    if (std::string(a.path).ends_with(".js")) has_script = true;
    if (std::string(a.path).ends_with(".woff2")) font = a.path;
  }
  EXPECT_TRUE(has_script);
  ASSERT_FALSE(font.empty()) << "no font file embedded";
  auto served = load_asset(table, font);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->mime, "font/woff2");
  auto page = load_asset(table, "/index.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(page->body.find("Content-Security-Policy"), std::string::npos);
}

}  // namespace
