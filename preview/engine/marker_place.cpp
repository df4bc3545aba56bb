#include "preview/engine/marker_place.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace preview {
namespace {

// The scan follows the open elements as the HTML tree builder would for the
// writers' HTML and ordinary raw HTML: explicit end tags, the end tags that
// items, cells, rows and blocks imply, void elements, text-only elements and
// foreign (SVG, MathML) content. It is no full tree builder: HTML it gets wrong
// is raw HTML broken enough that the page's body is sent whole anyway.

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A span child is moved out of these (tables foster-parent it), dropped
// (select), or has no place in their content (lists).
bool refusesSpan(std::string_view name) {
  return isOneOf(name, {"table", "thead", "tbody", "tfoot", "tr", "colgroup", "ul", "ol", "menu",
                        "dl", "select", "optgroup", "option", "datalist", "hgroup", "frameset"});
}

bool isVoid(std::string_view name) {
  return isOneOf(
      name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
             "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame"});
}

// Elements whose content the parser reads as text up to their end tag.
bool isText(std::string_view name) {
  return isOneOf(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
                        "title", "plaintext"});
}

// Foreign elements in which HTML content is parsed as HTML.
bool isIntegrationPoint(std::string_view name) {
  return isOneOf(name, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext"});
}

// HTML start tags that end foreign content.
bool breaksOutOfForeign(std::string_view name) {
  return isOneOf(
      name, {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
             "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
             "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
             "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strike",
             "strong", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
}

// Start tags that close an open paragraph.
bool closesParagraph(std::string_view name) {
  return isOneOf(name,
                 {"address", "article", "aside",   "blockquote", "center",     "details",  "dialog",
                  "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",   "footer",
                  "header",  "hgroup",  "main",    "menu",       "nav",        "ol",       "p",
                  "search",  "section", "summary", "ul",         "h1",         "h2",       "h3",
                  "h4",      "h5",      "h6",      "pre",        "listing",    "form",     "table",
                  "hr",      "xmp",     "dd",      "dt",         "li",         "plaintext"});
}

bool isHeading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ':' || c == '_';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct Element {
  std::string name;  // lower case
  bool foreign = false;
};

class Scanner {
 public:
  Scanner(std::string_view html, std::size_t from, std::size_t end)
      : m_html(html), m_pos(from), m_end(end) {}

  // Whether a span put here stays here.
  bool spanStays() const {
    if (m_textOnly) return false;
    if (m_open.empty()) return true;
    const Element& top = m_open.back();
    if (top.foreign) return isIntegrationPoint(top.name);
    return !refusesSpan(top.name);
  }
  std::size_t depth() const { return m_open.size(); }
  // The page's own html, head or body tags met: the scan knows nothing.
  bool lost() const { return m_lost; }

  // The start of the next tag, comment or declaration; the end when none.
  std::size_t nextMarkup() {
    for (std::size_t p = m_pos; p < m_end;) {
      const void* lt = std::memchr(m_html.data() + p, '<', m_end - p);
      if (!lt) break;
      p = std::size_t(static_cast<const char*>(lt) - m_html.data());
      const char c = p + 1 < m_end ? m_html[p + 1] : '\0';
      const char d = p + 2 < m_end ? m_html[p + 2] : '\0';
      if (isLetter(c) || c == '!' || c == '?' || (c == '/' && isLetter(d))) return m_pos = p;
      ++p;
    }
    return m_pos = m_end;
  }

  // Reads the markup at nextMarkup() and follows it; the offset after it.
  std::size_t consume() {
    const std::size_t at = m_pos;
    const char c = m_html[at + 1];
    if (c == '!' && m_html.substr(at, 4) == "<!--") return skipTo(at + 4, "-->");
    if (c == '!' || c == '?') return skipTo(at + 2, ">");
    if (c == '/') {
      std::size_t p = at + 2;
      const std::string name = readName(p);
      endTag(name);
      return skipTo(p, ">");
    }
    std::size_t p = at + 1;
    const std::string name = readName(p);
    bool selfClosing = false;
    char quote = '\0';
    for (; p < m_end; ++p) {
      const char x = m_html[p];
      if (quote) {
        if (x == quote) quote = '\0';
      } else if (x == '"' || x == '\'') {
        quote = x;
      } else if (x == '>') {
        selfClosing = p > at + 1 && m_html[p - 1] == '/';
        break;
      }
    }
    m_pos = p < m_end ? p + 1 : m_end;
    startTag(name, selfClosing);
    return m_pos;
  }

 private:
  std::size_t skipTo(std::size_t from, std::string_view closing) {
    const std::size_t found = m_html.substr(0, m_end).find(closing, from);
    return m_pos = found == std::string_view::npos ? m_end : found + closing.size();
  }

  std::string readName(std::size_t& p) const {
    std::string name;
    for (; p < m_end && isNameChar(m_html[p]); ++p) name += lower(m_html[p]);
    return name;
  }

  bool foreignContext() const {
    return !m_open.empty() && m_open.back().foreign && !isIntegrationPoint(m_open.back().name);
  }

  void popThrough(std::size_t index) { m_open.resize(index); }

  // Closes the nearest open element named in `targets`, unless one named in
  // `barriers` is nearer.
  void closeNearest(std::initializer_list<std::string_view> targets,
                    std::initializer_list<std::string_view> barriers) {
    for (std::size_t i = m_open.size(); i-- > 0;) {
      const Element& e = m_open[i];
      if (e.foreign) return;
      if (isOneOf(e.name, targets)) return popThrough(i);
      if (isOneOf(e.name, barriers)) return;
    }
  }

  void startTag(const std::string& name, bool selfClosing) {
    if (name == "html" || name == "head" || name == "body") {
      m_lost = true;
      return;
    }
    if (foreignContext() && breaksOutOfForeign(name)) {
      while (!m_open.empty() && m_open.back().foreign && !isIntegrationPoint(m_open.back().name))
        m_open.pop_back();
    }
    if (foreignContext()) {
      if (!selfClosing) m_open.push_back({name, true});
      return;
    }
    if (name == "svg" || name == "math") {
      if (!selfClosing) m_open.push_back({name, true});
      return;
    }
    if (closesParagraph(name)) {
      closeNearest({"p"}, {"table", "td", "th", "caption", "button", "object", "marquee", "applet",
                           "template"});
    }
    if (isHeading(name) && !m_open.empty() && isHeading(m_open.back().name)) m_open.pop_back();
    if (name == "li") closeNearest({"li"}, {"ul", "ol", "menu", "table", "td", "th"});
    if (name == "dd" || name == "dt") closeNearest({"dd", "dt"}, {"dl", "table", "td", "th"});
    if (name == "td" || name == "th") closeNearest({"td", "th"}, {"tr", "table"});
    if (name == "tr") closeNearest({"tr"}, {"thead", "tbody", "tfoot", "table"});
    if (name == "thead" || name == "tbody" || name == "tfoot")
      closeNearest({"thead", "tbody", "tfoot"}, {"table"});
    if (name == "option" || name == "optgroup") closeNearest({"option"}, {"select"});
    if (isVoid(name)) return;
    if (name == "plaintext") {
      m_textOnly = true;
      m_pos = m_end;
      return;
    }
    if (isText(name)) {
      // Its text is no place for an element: the element and its text are
      // one step of the scan.
      const std::string closing = "</" + name;
      std::size_t p = m_pos;
      for (; p < m_end; ++p) {
        if (m_html[p] != '<' || p + closing.size() > m_end) continue;
        bool same = true;
        for (std::size_t k = 0; k < closing.size() && same; ++k)
          same = lower(m_html[p + k]) == closing[k];
        if (same) break;
      }
      skipTo(p, ">");
      return;
    }
    m_open.push_back({name, false});
  }

  void endTag(const std::string& name) {
    if (name == "html" || name == "head" || name == "body") {
      m_lost = true;
      return;
    }
    for (std::size_t i = m_open.size(); i-- > 0;) {
      if (m_open[i].name == name) return popThrough(i);
    }
  }

  std::string_view m_html;
  std::size_t m_pos;
  std::size_t m_end;
  std::vector<Element> m_open;
  bool m_textOnly = false;
  bool m_lost = false;
};

}  // namespace

std::uint64_t markerPlace(std::string_view html, std::uint64_t blockStart, std::uint64_t blockEnd,
                          std::uint64_t at) {
  if (blockStart > at || at > blockEnd || blockEnd > html.size()) return at;
  Scanner scan(html, std::size_t(blockStart), std::size_t(blockEnd));
  std::optional<std::size_t> before;  // the last good place inside the block
  auto note = [&](std::size_t p) {
    if (scan.spanStays() && scan.depth() > 0) before = p;
  };
  bool inMarkup = false;
  for (;;) {
    const std::size_t next = scan.nextMarkup();
    if (next >= at) break;
    note(next);
    const std::size_t after = scan.consume();
    if (scan.lost()) return at;
    if (after > at) {
      inMarkup = true;
      break;
    }
    note(after);
  }
  if (!inMarkup && scan.spanStays()) return at;
  if (before) return *before;
  while (scan.nextMarkup() < blockEnd) {
    const std::size_t after = scan.consume();
    if (scan.lost()) return at;
    if (scan.spanStays()) return after;
  }
  return blockEnd;
}

}  // namespace preview
