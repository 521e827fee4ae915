/*
 * Checks the path from a request to a served asset: normalizing the path, finding it in the table,
 * unpacking it, choosing its MIME type and putting the content security policy into the page.
 * Small tables packed in the test stand in for the embedded assets.
 */
#include "core/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_pack.h"

namespace {

using namespace velto_app::assets;

// The extension's case is ignored (.CSS), and a dot in a directory name is not an extension:
// /dir.v2/README gets the general binary type.
TEST(Assets, MimeTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BQzYzvGh.js", "text/javascript; charset=utf-8"},
      {"/assets/app.CSS", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/dir.v2/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

// Query and fragment are cut, a missing leading slash is added, and an empty path means the index
// page.
TEST(Assets, RequestPathsAreNormalized) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "/index.html"}, {"/", "/index.html"}, {"/?x=1", "/index.html"},
               {"/assets/a.js?v=2#top", "/assets/a.js"}, {"assets/a.js", "/assets/a.js"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_request_path(c.in), c.out) << c.in;
}

TEST(Assets, LoadsDecompressesAndGuardsThePage) {
  const std::string page = "<!doctype html><html><head><title>Velto</title></head><body><div id=\"root\"></div></body></html>";
  // The long run packs far smaller than its 5014 bytes, so mixing up packed and plain size would
  // show.
  const std::string script = std::string(5000, 'x') + "console.log(1)";
  auto packed_page = pack(page);
  auto packed_script = pack(script);
  const EmbeddedAsset table[] = {
      {"/index.html", packed_page.data(), packed_page.size(), page.size()},
      {"/assets/index.js", packed_script.data(), packed_script.size(), script.size()},
  };

  auto js = load_asset(table, "/assets/index.js");
  ASSERT_TRUE(js) << js.error();
  EXPECT_EQ(js->body, script);
  EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");

  // The bare slash must reach /index.html through the same normalizing.
  auto html = load_asset(table, "/");
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(html->mime, "text/html; charset=utf-8");
  auto meta = html->body.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(meta, std::string::npos);
  // A policy in a meta element does not cover what comes before it, so it must follow the head tag
  // directly, ahead of the title.
  EXPECT_LT(html->body.find("<head>"), meta);
  EXPECT_LT(meta, html->body.find("<title>"));
  EXPECT_NE(html->body.find("script-src 'self'"), std::string::npos);

  auto missing = load_asset(table, "/assets/other.js");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found: /assets/other.js");
}

TEST(Assets, CorruptOrMisSizedStreamsAreErrors) {
  const std::string plain = "hello hello hello";
  auto packed = pack(plain);
  EXPECT_EQ(brotli_decompress(packed.data(), packed.size(), plain.size()).value_or(""), plain);
  // The size must match exactly: the text has 17 bytes, so 16 and 18 are both refused.
  EXPECT_FALSE(brotli_decompress(packed.data(), packed.size(), plain.size() - 1));
  EXPECT_FALSE(brotli_decompress(packed.data(), packed.size(), plain.size() + 1));
  // The right length but not a valid stream, so the failure comes from the content.
  std::vector<unsigned char> garbage(packed.size(), 0xff);
  EXPECT_FALSE(brotli_decompress(garbage.data(), garbage.size(), plain.size()));
}

TEST(Assets, PolicyAdmitsOnlyOwnOrigin) {
  std::string csp(kContentSecurityPolicy);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The semicolon is part of the match: it shows that 'self' is the single font source.
  EXPECT_NE(csp.find("font-src 'self';"), std::string::npos);
  // Finding no "http" anywhere rules out both http and https sources.
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find('*'), std::string::npos);
  // A page without a head still gets the policy first.
  EXPECT_TRUE(with_content_security_policy("<p>x</p>").starts_with("<meta http-equiv=\"Content-Security-Policy\""));
}

}  // namespace
