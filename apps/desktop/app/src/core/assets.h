// The embedded front end: the build's output stored Brotli-compressed in the executable and
// looked up by path, with its content type and the page's content-security policy.
// Read-only tables; every function is thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "velto/result.h"

namespace velto_app::assets {

struct EmbeddedAsset {
  const char* path;            // "/index.html", "/assets/index-….js"
  const unsigned char* data;   // the Brotli stream (RFC 7932)
  std::size_t size;            // stored bytes
  std::size_t plain_size;      // bytes once decompressed
};

// The table that the build generates from the front end (only in builds with the window).
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string mime;
  std::string body;
};

// The policy the page is served with: only its own origin, fonts included. Outside content
// in the page can reach nothing.
extern const std::string_view kContentSecurityPolicy;

// "text/html; charset=utf-8" and friends, from the path's extension.
std::string mime_type_for(std::string_view path);

// The request path of a URL's path part: "" and "/" mean "/index.html"; a query or fragment
// is dropped.
std::string normalize_request_path(std::string_view path);

velto::Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size);

// Looks the path up and decompresses it; the page gets the policy as a meta element too.
// A path not in the table fails with "not found: " and the path.
velto::Result<ServedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Puts a <meta http-equiv="Content-Security-Policy"> right after <head>.
std::string with_content_security_policy(std::string html);

}  // namespace velto_app::assets
