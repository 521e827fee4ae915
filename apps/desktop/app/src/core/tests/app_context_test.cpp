/*
 * Checks that application_context refuses an asset table without a usable page, that it fills in
 * the fixed window and version values, and which addresses the default opener scope admits. The
 * asset tables are built here with pack, so the tests do not depend on the real embedded page.
 */
#include "core/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_pack.h"

namespace {

using namespace velto_app;

TEST(AppContext, NeedsTheWindowsPageAndCarriesTheFixedConfiguration) {
  EXPECT_FALSE(application_context({}));

  const std::string page = "<html><head></head><body><div id=\"root\"></div></body></html>";
  auto packed = pack(page);
  // The declared size is one more than the page unpacks to, so loading it must fail.
  const assets::EmbeddedAsset bad[] = {{"/index.html", packed.data(), packed.size(), page.size() + 1}};
  auto broken = application_context(bad);
  ASSERT_FALSE(broken);
  // The error has to name the asset that failed.
  EXPECT_NE(broken.error().find("/index.html"), std::string::npos);

  const assets::EmbeddedAsset table[] = {{"/index.html", packed.data(), packed.size(), page.size()}};
  auto ctx = application_context(table);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Velto");
  EXPECT_EQ(ctx->window.width, 1200);
  EXPECT_EQ(ctx->window.height, 840);
  EXPECT_EQ(ctx->window.min_width, 900);
  EXPECT_EQ(ctx->window.min_height, 620);
  EXPECT_EQ(ctx->deep_link_scheme, "velto");
  EXPECT_EQ(ctx->version, "0.1.1");
  // Four bytes a pixel, 4096 in all, with alpha last: the middle pixel's alpha is at (16 * 32 +
  // 16) * 4 + 3 = 2115.
  ASSERT_EQ(ctx->window_icon_rgba.size(), 32u * 32u * 4u);
  // Opaque in the middle, transparent in the rounded corner.
  EXPECT_EQ(ctx->window_icon_rgba[(16 * 32 + 16) * 4 + 3], 0xff);
  EXPECT_EQ(ctx->window_icon_rgba[3], 0);
}

// Uses the scope a default AppContext carries. The upper-case HTTPS case shows that the scheme's
// case does not matter.
TEST(AppContext, OpenerScopeAdmitsMailPhoneAndWebAddressesOnly) {
  AppContext ctx;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},
      {"mailto:ann@example.com", true},
      {"tel:+15551234", true},
      {"slack://channel?team=T1&id=C1", false},
      {"sms:+15551234", false},
      {"imessage://ann@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},  // the pattern wants the two slashes
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(ctx.opener_scope, c.url), c.allowed) << c.url;
}

}  // namespace
