// email_html_bench: the time to turn HTML mail bodies of 1, 2, 4 and 8 MiB into text, for a
// long newsletter and for hostile markup (deep nesting, unclosed tags, runs of "&"). Only the
// first MiB is parsed, so the time must not grow past it, and within it must follow the size.
// Built with everything, never run by CTest; each figure is the best of 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/html_text.h"

namespace {

std::string filled(std::string_view head, std::string_view piece, size_t size) {
  std::string body(head);
  body.reserve(size + piece.size());
  while (body.size() < size) body += piece;
  body.resize(size);
  return body;
}

double best_ms(const std::string& body, size_t& text_size) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    text_size = connectors::email::html_to_text(body).size();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::string_view head, piece;
  };
  const std::vector<Shape> shapes = {
      {"newsletter", "<!DOCTYPE html><html><head><title>Letter</title></head><body>",
       "<p>A paragraph of a long newsletter, <b>bold</b> in places, with a <a href=\"https://x.example/\">link</a> "
       "&amp; an entity or two &mdash; as such mail has.</p><!-- a note -->\n"},
      {"nested divs", "", "<div>"},
      {"nested spans", "", "<span class=x>"},
      {"unclosed formatting", "", "<b><i><u><font size=2>"},
      {"unclosed table cells", "", "<table><tr><td>"},
      {"misnested formatting", "", "<b><p>a</b>b</p>"},
      {"runs of &", "", "&&&&&&&&&&&&&&&#&#x&amp"},
      {"unclosed comment", "<!--", "-- x -"},
  };
  constexpr size_t kMiB = size_t{1} << 20;
  // A MiB of any shape in well under a second, and 8 MiB in at most twice the time of one.
  constexpr double kLimitMs = 1000, kGrowth = 2;
  bool met = true;
  std::printf("| body | 1 MiB | 2 MiB | 4 MiB | 8 MiB |\n|---|---|---|---|---|\n");
  for (const auto& shape : shapes) {
    std::printf("| %s |", shape.name);
    double first = 0;
    for (size_t mib : {1, 2, 4, 8}) {
      size_t text_size = 0;
      double ms = best_ms(filled(shape.head, shape.piece, mib * kMiB), text_size);
      if (mib == 1) first = ms;
      met = met && ms < kLimitMs && ms <= std::max(first * kGrowth, first + 5);
      std::printf(" %.1f ms (%zu B of text) |", ms, text_size);
    }
    std::printf("\n");
  }
  std::printf("email_html_bench: %s (limit %.0f ms a body, 8 MiB at most %.0fx of 1 MiB)\n", met ? "met" : "NOT met",
              kLimitMs, kGrowth);
  return met ? 0 : 1;
}
