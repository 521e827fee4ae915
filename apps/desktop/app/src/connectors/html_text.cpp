#include "connectors/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace connectors::email {

namespace {

// Deeper than this, a start tag is left out: gumbo looks down its stack of open elements for
// most tags, so a body of thousands of nested elements would take time by the square of its
// size. Browsers stop nesting at about the same depth.
constexpr size_t kDepthLimit = 512;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool continues_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The most of at most `limit` bytes of the text that ends at a whole character.
size_t whole_char_cut(std::string_view text, size_t limit) {
  size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && continues_char(text[cut])) --cut;
  return cut;
}

bool starts_with_ci(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower_ascii(text[i]) != lower[i]) return false;
  }
  return true;
}

// The first place at or after pos where the lower-case marker starts, ASCII case ignored; the
// marker starts with a character that has no case, found with memchr.
size_t find_ci(std::string_view text, std::string_view marker, size_t pos) {
  while (pos + marker.size() <= text.size()) {
    const void* hit = std::memchr(text.data() + pos, marker[0], text.size() - pos - marker.size() + 1);
    if (!hit) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (starts_with_ci(text.substr(at), marker)) return at;
    pos = at + 1;
  }
  return std::string_view::npos;
}

// Whether the text, after white space, opens with a comment, a doctype or a tag HTML knows.
bool starts_as_html(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (text.starts_with("<!--") || starts_with_ci(text, "<!doctype")) return true;
  if (!text.starts_with('<')) return false;
  text.remove_prefix(text.starts_with("</") ? 2 : 1);
  size_t end = 0;
  while (end < text.size() && is_alnum(text[end])) ++end;
  if (end == 0 || (end < text.size() && !is_space(text[end]) && text[end] != '>' && text[end] != '/')) return false;
  return gumbo_tagn_enum(text.data(), static_cast<unsigned>(end)) != GUMBO_TAG_UNKNOWN;
}

// ---- what goes to the parser ---------------------------------------------------------------

// Tags that never deepen the tree by themselves: void elements and those whose end tag the
// parser implies.
bool nests(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMAGE: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_MENUITEM: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
    case GUMBO_TAG_P: case GUMBO_TAG_LI: case GUMBO_TAG_DT: case GUMBO_TAG_DD:
    case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP: case GUMBO_TAG_TR: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_COLGROUP: case GUMBO_TAG_CAPTION: case GUMBO_TAG_RB: case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC: case GUMBO_TAG_RP: case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
      return false;
    default:
      return true;
  }
}

// Elements whose content is text up to their end tag.
bool holds_raw_text(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

// The end of the tag whose name ends at pos: past its '>', attribute values skipped whole.
size_t tag_end(std::string_view html, size_t pos) {
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '>') return pos + 1;
    if (c != '=') {
      ++pos;
      continue;
    }
    ++pos;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
      size_t close = html.find(html[pos], pos + 1);
      pos = close == std::string_view::npos ? html.size() : close + 1;
    }
  }
  return html.size();
}

// The body as the parser gets it: bounded by kDepthLimit open elements, and numeric references
// past U+10FFFF written as U+FFFD, which gumbo 0.10.1 would read as their value modulo 2^32
// (`&#x100000041;` as "A"). Tags, comments and raw text are found as HTML's tokenizer finds
// them, close enough to count what nests; the rest is copied as it is.
std::string parser_input(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // The open elements that nest, most recent last, as far as start and end tags tell.
  std::vector<GumboTag> open;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t next = html.find_first_of("<&", pos);
    if (next == std::string_view::npos) break;
    out.append(html, pos, next - pos);
    pos = next;
    std::string_view rest = html.substr(pos);
    if (rest.starts_with("&#")) {
      const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
      size_t start = hex ? 3 : 2, end = start;
      while (end < rest.size() && (hex ? is_hex(rest[end]) : rest[end] >= '0' && rest[end] <= '9')) ++end;
      size_t first = start;
      while (first < end && rest[first] == '0') ++first;
      if (end - first > (hex ? 6 : 7)) out += "&#xFFFD";
      else out.append(rest.substr(0, end));
      pos += end;
      continue;
    }
    if (rest.starts_with('&')) {
      out.push_back('&');
      ++pos;
      continue;
    }
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" end where they stand.
      size_t close = rest.size() > 4 && rest[4] == '>' ? 4
                     : rest.size() > 5 && rest.substr(4, 2) == "->" ? 5
                                                                    : rest.find("-->", 4);
      size_t end = close == std::string_view::npos ? rest.size() : close + (rest[close] == '>' ? 1 : 3);
      out.append(rest.substr(0, end));
      pos += end;
      continue;
    }
    const bool end_tag = rest.starts_with("</");
    size_t name_start = end_tag ? 2 : 1;
    if (rest.size() <= name_start || !is_alpha(rest[name_start])) {
      // Not a tag: "<!…>" and "<?…>" are comments to the parser, a lone "<" is text.
      size_t end = 1;
      if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
        size_t gt = rest.find('>', 2);
        end = gt == std::string_view::npos ? rest.size() : gt + 1;
      }
      out.append(rest.substr(0, end));
      pos += end;
      continue;
    }
    size_t name_end = name_start;
    while (name_end < rest.size() && !is_space(rest[name_end]) && rest[name_end] != '/' && rest[name_end] != '>') {
      ++name_end;
    }
    const GumboTag tag = gumbo_tagn_enum(rest.data() + name_start, static_cast<unsigned>(name_end - name_start));
    const size_t end = tag_end(html, pos + name_end) - pos;
    if (end_tag) {
      // Only a tag that nests is ever open.
      if (auto it = nests(tag) ? std::find(open.rbegin(), open.rend(), tag) : open.rend(); it != open.rend()) {
        open.erase(std::next(it).base(), open.end());
      }
      out.append(rest.substr(0, end));
      pos += end;
      continue;
    }
    if (nests(tag) && open.size() >= kDepthLimit) {
      pos += end;  // left out
      continue;
    }
    if (nests(tag)) open.push_back(tag);
    out.append(rest.substr(0, end));
    pos += end;
    if (tag == GUMBO_TAG_PLAINTEXT) break;
    if (holds_raw_text(tag)) {
      std::string close = "</";
      close += gumbo_normalized_tagname(tag);
      size_t at = find_ci(html, close, pos);
      if (at == std::string_view::npos) at = html.size();
      out.append(html, pos, at - pos);
      pos = at;
    }
  }
  out.append(html.substr(std::min(pos, html.size())));
  return out;
}

// ---- the text of the tree ------------------------------------------------------------------

// Elements whose content never reaches the text.
bool hidden(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_META: case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

// How many line ends a block element puts around itself: 2 for those a browser sets off by
// an empty line, 1 for those on lines of their own, 0 for inline ones.
int block_breaks(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
    case GUMBO_TAG_DL: case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_MENU: case GUMBO_TAG_DIR:
      return 2;
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIV: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_LEGEND: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION: case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_DATALIST: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
      return 1;
    default:
      return 0;
  }
}

bool keeps_white_space(GumboTag tag) {
  return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_XMP ||
         tag == GUMBO_TAG_PLAINTEXT;
}

// The text as a browser lays it out: runs of white space become one space, dropped at the
// start and end of a line; line ends asked for by blocks wait until text follows, so that at
// most one empty line stands between two blocks.
class TextWriter {
 public:
  void text(std::string_view s, bool keep_space) {
    for (size_t i = 0; i < s.size() && !full(); ++i) {
      char c = s[i];
      // A no-break space reads as a plain one.
      if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        ++i;
        c = ' ';
      }
      if (keep_space) {
        if (c == '\n') {
          flush();
          out_.push_back('\n');
          at_line_start_ = true;
          continue;
        }
        flush();
        out_.push_back(c);
        at_line_start_ = false;
        continue;
      }
      if (is_space(c)) {
        space_ = true;
        continue;
      }
      flush();
      out_.push_back(c);
      at_line_start_ = false;
    }
  }
  void block(int breaks) { breaks_ = std::max(breaks_, breaks); }
  void line_break() {
    // A second <br> in a row leaves one empty line, never more.
    if (at_line_start_ && breaks_ == 0) breaks_ = 1;
    breaks_ = std::min(breaks_ + 1, 2);
    space_ = false;
  }
  // Cells of a row stand apart.
  void gap() { space_ = true; }
  bool full() const { return out_.size() > kTextLimit; }
  std::string take() {
    while (!out_.empty() && is_space(out_.back())) out_.pop_back();
    return std::move(out_);
  }

 private:
  void flush() {
    if (!out_.empty()) {
      if (breaks_ > 0) {
        // The text so far ends its line; a line end already written counts.
        int written = at_line_start_ && out_.back() == '\n' ? 1 : 0;
        for (int i = written; i < breaks_; ++i) out_.push_back('\n');
        at_line_start_ = true;
      } else if (space_ && !at_line_start_) {
        out_.push_back(' ');
      }
    }
    breaks_ = 0;
    space_ = false;
  }

  std::string out_;
  int breaks_ = 0;
  bool space_ = false;
  bool at_line_start_ = true;
};

GumboTag tag_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT ? node->v.element.tag : GUMBO_TAG_UNKNOWN;
}

// Depth first without recursion: the tree can be as deep as the parser made it.
void write_text(const GumboNode* root, TextWriter& w) {
  struct Open {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Open> stack{{root, 0}};
  int keep_space = 0;
  while (!stack.empty() && !w.full()) {
    Open& top = stack.back();
    const GumboVector& children = top.node->type == GUMBO_NODE_DOCUMENT ? top.node->v.document.children
                                                                         : top.node->v.element.children;
    if (top.next == children.length) {
      const GumboTag tag = tag_of(top.node);
      w.block(block_breaks(tag));
      if (keeps_white_space(tag)) --keep_space;
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        w.text(child->v.text.text, keep_space > 0);
        break;
      case GUMBO_NODE_ELEMENT: {
        const GumboTag tag = child->v.element.tag;
        if (hidden(tag)) break;
        if (tag == GUMBO_TAG_BR) {
          w.line_break();
          break;
        }
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) w.gap();
        w.block(block_breaks(tag));
        if (keeps_white_space(tag)) ++keep_space;
        stack.push_back({child, 0});
        break;
      }
      default:  // comments, templates, the document
        break;
    }
  }
}

struct OutputDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

}  // namespace

bool looks_like_html(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && is_space(body[start])) ++start;
  std::string_view trimmed = body.substr(start);
  // The first 200 characters, not bytes.
  size_t end = 0, chars = 0;
  while (end < trimmed.size() && chars < 200) {
    ++end;
    while (end < trimmed.size() && continues_char(trimmed[end])) ++end;
    ++chars;
  }
  std::string_view head = trimmed.substr(0, end);
  if (find_ci(head, "<html", 0) != std::string_view::npos || find_ci(head, "<!doctype", 0) != std::string_view::npos) {
    return true;
  }
  if (starts_as_html(trimmed)) return true;
  size_t nl = trimmed.find('\n');
  return nl != std::string_view::npos && starts_as_html(trimmed.substr(nl + 1));
}

std::string html_to_text(std::string_view html) {
  html = html.substr(0, whole_char_cut(html, kHtmlParseLimit));
  const std::string input = parser_input(html);
  GumboOptions options = kGumboDefaultOptions;
  // gumbo copies its stack of open elements into every error it records.
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, OutputDeleter> tree(gumbo_parse_with_options(&options, input.data(), input.size()));
  TextWriter writer;
  if (tree) write_text(tree->document, writer);
  std::string text = writer.take();
  if (text.size() > kTextLimit) {
    text.resize(whole_char_cut(text, kTextLimit));
    text += " \u2026";
  }
  // A sync keeps every message's text until it is stored: no room left over from the building.
  text.shrink_to_fit();
  return text;
}

}  // namespace connectors::email
