// Build-time tool: compresses every file of the front end's output folder with Brotli and
// writes a C++ source holding them as the table of embedded assets.
//   velto_embed_assets <dist folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_all(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool compress(const std::string& plain, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dist folder> <output.cpp>\n", argv[0]);
    return 2;
  }
  fs::path dist = argv[1];
  fs::path output = argv[2];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::fprintf(stderr, "embed: %s has no index.html (did the front-end build run?)\n", dist.c_str());
    return 1;
  }

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "embed: cannot list %s: %s\n", dist.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::ostringstream src;
  src << "// Generated at build time from the front end's output; do not edit.\n"
      << "#include \"core/assets.h\"\n\nnamespace velto_app::assets {\nnamespace {\n";
  std::ostringstream table;
  std::size_t n = 0;
  for (const auto& file : files) {
    std::string plain, packed;
    if (!read_all(file, plain) || !compress(plain, packed)) {
      std::fprintf(stderr, "embed: cannot read or compress %s\n", file.c_str());
      return 1;
    }
    auto rel = "/" + fs::relative(file, dist).generic_string();
    src << "const unsigned char kAsset" << n << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
    }
    src << "\n};\n";
    table << "    {" << c_string(rel) << ", kAsset" << n << ", sizeof kAsset" << n << ", " << plain.size() << "u},\n";
    ++n;
  }
  src << "const EmbeddedAsset kTable[] = {\n" << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return kTable; }\n\n}  // namespace velto_app::assets\n";

  auto tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out) {
      std::fprintf(stderr, "embed: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::fprintf(stderr, "embed: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
