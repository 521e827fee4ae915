/*
 * Serves the front end out of an in-memory table of Brotli-compressed files. A request path is
 * first reduced to a table key, the matching entry is decompressed and checked against its
 * recorded length, and the content type is derived from the key's extension. HTML bodies then get
 * the content-security policy written into their markup. The functions share no mutable state, and
 * failures come back as error results that name the normalized path.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velto/text.h"

namespace velto_app::assets {

// This text is placed inside a double-quoted HTML attribute, so directives may contain single
// quotes but no double quote.
const std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "img-src 'self' data: blob:; "
    "connect-src 'self'; "
    "frame-src 'none'; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none'";

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Only a dot after the last slash starts an extension: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the generic type is returned.
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The extension keeps its dot and is lower-cased, so table entries must be written that way:
  // "/a.min.JS" is looked up as ".js".
  auto ext = velto::to_lower_ascii(path.substr(dot));
  for (const auto& [e, mime] : kTypes)
    if (e == ext) return std::string(mime);
  return "application/octet-stream";
}

std::string normalize_request_path(std::string_view path) {
  // Cutting comes before the empty and "/" tests, so "/?tab=1" becomes "/" and then "/index.html".
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") return "/index.html";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

velto::Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size) {
  std::string out(plain_size, '\0');
  std::size_t decoded = plain_size;
  // decoded goes in as the buffer's capacity and comes back as the number of bytes written. A
  // stream that needs more than plain_size bytes does not report success; one that ends early
  // does, and is caught by the length comparison below.
  auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return velto::fail("corrupt embedded asset");
  if (decoded != plain_size) return velto::fail("embedded asset has the wrong size");
  return out;
}

std::string with_content_security_policy(std::string html) {
  auto meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
  // The search runs on a lower-cased copy so that "<HEAD" matches too; its offsets are applied to
  // html, which requires both strings to have the same length.
  auto lower = velto::to_lower_ascii(html);
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto close = lower.find('>', head);
    if (close != std::string::npos) {
      // Inserting after the closing bracket rather than at a fixed offset allows for attributes
      // inside the tag.
      html.insert(close + 1, meta);
      return html;
    }
  }
  return meta + html;
}

velto::Result<ServedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto wanted = normalize_request_path(path);
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return wanted == a.path; });
  if (it == table.end()) return velto::fail("not found: " + wanted);
  auto body = brotli_decompress(it->data, it->size, it->plain_size);
  if (!body) return velto::fail(body.error() + ": " + wanted);
  ServedAsset served{mime_type_for(wanted), std::move(*body)};
  // A prefix test is needed because the HTML type carries a charset suffix.
  if (served.mime.starts_with("text/html")) served.body = with_content_security_policy(std::move(served.body));
  return served;
}

}  // namespace velto_app::assets
