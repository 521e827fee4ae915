// An HTML mail body turned into the text its reader sees: parsed by an HTML5 parser (gumbo),
// then walked for its visible text, white space collapsed as a browser collapses it and block
// elements on lines of their own. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace connectors::email {

// What is handed to the parser: at most this many bytes of the body, cut at a whole character.
inline constexpr size_t kHtmlParseLimit = size_t{1} << 20;
// What is stored: at most this many bytes of text, then " …".
inline constexpr size_t kTextLimit = 32000;

// Whether a body of unknown kind starts as HTML: after white space, or after its first line,
// a tag of HTML's, a comment or a doctype; or "<html" or "<!doctype" in its first 200 characters.
bool looks_like_html(std::string_view body);

// The visible text: no head, attribute, comment, script, style, template, iframe, noembed or
// noframes content; references decoded as HTML decodes them in text, a no-break space as a
// plain space; bounded to kTextLimit bytes.
std::string html_to_text(std::string_view html);

}  // namespace connectors::email
