// email_html_bench: the time to turn a 5 MB HTML mail body (10,000 comment blocks, 10,000
// tags) into text. Built with everything, never run by CTest; the figure is the best of 5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "connectors/email.h"

int main() {
  constexpr size_t kBlocks = 10000, kTarget = 5 * 1024 * 1024;
  const std::string filler(kTarget / kBlocks - 60, 'a');
  std::string body = "<html><body>";
  for (size_t i = 0; i < kBlocks; ++i) body += "<p>" + filler + " &amp; more<!-- note " + std::to_string(i) + " -->";
  body += "</body></html>";
  double best = 1e9;
  size_t out = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    out = connectors::email::html_to_text(body).size();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("email_html_bench: %zu-byte body, %zu comment blocks, %zu tags -> %zu bytes of text in %.1f ms (limit 100 ms)\n",
              body.size(), kBlocks, kBlocks + 4, out, best);
  return best < 100 ? 0 : 1;
}
