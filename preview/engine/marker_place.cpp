#include "preview/engine/marker_place.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "preview/engine/html_lexing.h"

namespace preview {
namespace {

// The scan follows the open elements as the HTML tree builder would for the
// writers' HTML and ordinary raw HTML: explicit end tags, the end tags that
// items, cells, rows and blocks imply, void elements, text-only elements and
// foreign (SVG, MathML) content. It is no full tree builder: HTML it gets wrong
// is raw HTML broken enough that the page's body is sent whole anyway.

// What the scan needs to know of an element, by its name.
enum : std::uint32_t {
  // A span child is moved out (tables foster-parent it), dropped (select),
  // or has no place in its content (lists).
  kRefusesSpan = 1u << 0,
  kVoid = 1u << 1,
  // Its content is read as text up to its end tag.
  kText = 1u << 2,
  // A foreign element in which HTML content is parsed as HTML.
  kIntegrationPoint = 1u << 3,
  // An HTML start tag that ends foreign content.
  kBreaksOutOfForeign = 1u << 4,
  // A start tag that closes an open paragraph.
  kClosesParagraph = 1u << 5,
  kHeading = 1u << 6,
  kPage = 1u << 7,     // html, head, body
  kForeign = 1u << 8,  // svg, math
  kPlaintext = 1u << 9,
  // Elements by the end tags they imply or stop.
  kParagraph = 1u << 10,
  kItem = 1u << 11,
  kDefinitionPart = 1u << 12,
  kCell = 1u << 13,
  kRow = 1u << 14,
  kSection = 1u << 15,
  kTable = 1u << 16,
  kList = 1u << 17,
  kDefinitionList = 1u << 18,
  kOption = 1u << 19,
  kSelect = 1u << 20,
  kScopeBarrier = 1u << 21,  // where looking for an open paragraph stops
  // The kinds whose nearest open element an implied end looks for.
  kLookedFor = kParagraph | kItem | kDefinitionPart | kCell | kRow | kSection | kOption,
};

std::uint32_t flagsOf(std::string_view name) {
  static const std::unordered_map<std::string_view, std::uint32_t> table = [] {
    std::unordered_map<std::string_view, std::uint32_t> t;
    auto add = [&t](std::uint32_t flag, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) t[n] |= flag;
    };
    add(kRefusesSpan, {"table", "thead", "tbody", "tfoot", "tr", "colgroup", "ul", "ol", "menu",
                       "dl", "select", "optgroup", "option", "datalist", "hgroup", "frameset"});
    add(kVoid, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame"});
    add(kText, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
    add(kIntegrationPoint, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext"});
    add(kBreaksOutOfForeign,
        {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
         "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
         "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
         "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strike",
         "strong", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
    add(kClosesParagraph,
        {"address", "article", "aside",   "blockquote", "center",     "details",  "dialog",
         "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",   "footer",
         "header",  "hgroup",  "main",    "menu",       "nav",        "ol",       "p",
         "search",  "section", "summary", "ul",         "h1",         "h2",       "h3",
         "h4",      "h5",      "h6",      "pre",        "listing",    "form",     "table",
         "hr",      "xmp",     "dd",      "dt",         "li",         "plaintext"});
    add(kHeading, {"h1", "h2", "h3", "h4", "h5", "h6"});
    add(kPage, {"html", "head", "body"});
    add(kForeign, {"svg", "math"});
    add(kPlaintext, {"plaintext"});
    add(kParagraph, {"p"});
    add(kItem, {"li"});
    add(kDefinitionPart, {"dd", "dt"});
    add(kCell, {"td", "th"});
    add(kRow, {"tr"});
    add(kSection, {"thead", "tbody", "tfoot"});
    add(kTable, {"table"});
    add(kList, {"ul", "ol", "menu"});
    add(kDefinitionList, {"dl"});
    add(kOption, {"option", "optgroup"});
    add(kSelect, {"select"});
    add(kScopeBarrier,
        {"table", "td", "th", "caption", "button", "object", "marquee", "applet", "template"});
    return t;
  }();
  const auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

using html::isAsciiLetter;
using html::isNameChar;
using html::lower;

struct Element {
  std::string name;  // lower case
  std::uint32_t flags = 0;
  bool foreign = false;
};

// The open elements tracked. End tags and implied ends look through the open
// elements, so a block nesting ever deeper would make the scan quadratic; the
// page's parser nests no deeper than this either, putting deeper elements
// beside the deepest one. Elements past it are counted, not named.
constexpr std::size_t kMaxOpenElements = 512;

class Scanner {
 public:
  Scanner(std::string_view html, std::size_t from, std::size_t end, std::uint64_t& looked)
      : m_html(html), m_pos(from), m_end(end), m_looked(looked) {}

  // Whether a span put here stays here.
  bool spanStays() const {
    if (m_textOnly) return false;
    if (m_open.empty()) return true;
    const Element& top = m_open.back();
    if (top.foreign) return (top.flags & kIntegrationPoint) != 0;
    return (top.flags & kRefusesSpan) == 0;
  }
  std::size_t depth() const { return m_open.size() + m_untracked; }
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
      if (isAsciiLetter(c) || c == '!' || c == '?' || (c == '/' && isAsciiLetter(d)))
        return m_pos = p;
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
    std::string name = readName(p);
    const std::size_t end = html::tagEnd(m_html.substr(0, m_end), at);
    const bool selfClosing = end != std::string_view::npos && m_html[end - 2] == '/';
    m_pos = end == std::string_view::npos ? m_end : end;
    startTag(std::move(name), selfClosing);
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
    return !m_open.empty() && m_open.back().foreign && !(m_open.back().flags & kIntegrationPoint);
  }

  // Closes the open element at `index` and every one inside it.
  void popThrough(std::size_t index) {
    while (m_open.size() > index) popTracked();
    m_untracked = 0;
  }

  void pop() {
    if (m_untracked > 0)
      --m_untracked;
    else
      popTracked();
  }

  void popTracked() {
    count(m_open.back(), -1);
    m_open.pop_back();
  }

  void push(Element element) {
    if (m_open.size() < kMaxOpenElements) {
      count(element, +1);
      m_open.push_back(std::move(element));
    } else {
      ++m_untracked;
    }
  }

  // Closes the nearest open element of the `target` kind, unless one of the
  // `barrier` kinds is nearer.
  void closeNearest(std::uint32_t target, std::uint32_t barrier) {
    if (!isOpen(target)) return;
    for (std::size_t i = m_open.size(); i-- > 0;) {
      ++m_looked;
      const Element& e = m_open[i];
      if (e.foreign) return;
      if (e.flags & target) return popThrough(i);
      if (e.flags & barrier) return;
    }
  }

  // Open elements are counted by name and by the kinds that implied ends
  // look for, so that looking for one that is not open takes no scan.
  void count(const Element& element, int step) {
    m_named[element.name] += step;
    for (std::uint32_t bits = element.flags & kLookedFor; bits != 0; bits &= bits - 1)
      m_kinds[std::size_t(std::countr_zero(bits))] += step;
  }

  bool isOpen(std::uint32_t kind) const {
    return m_kinds[std::size_t(std::countr_zero(kind))] != 0;
  }

  void startTag(std::string name, bool selfClosing) {
    const std::uint32_t flags = flagsOf(name);
    if (flags & kPage) {
      m_lost = true;
      return;
    }
    if ((flags & kBreaksOutOfForeign) && foreignContext()) {
      while (foreignContext()) pop();
    }
    if (foreignContext() || (flags & kForeign)) {
      if (!selfClosing) push({std::move(name), flags, true});
      return;
    }
    if (flags & kClosesParagraph) closeNearest(kParagraph, kScopeBarrier);
    if ((flags & kHeading) && m_untracked == 0 && !m_open.empty() &&
        (m_open.back().flags & kHeading))
      pop();
    if (flags & kItem) closeNearest(kItem, kList | kTable | kCell);
    if (flags & kDefinitionPart) closeNearest(kDefinitionPart, kDefinitionList | kTable | kCell);
    if (flags & kCell) closeNearest(kCell, kRow | kTable);
    if (flags & kRow) closeNearest(kRow, kSection | kTable);
    if (flags & kSection) closeNearest(kSection, kTable);
    if (flags & kOption) closeNearest(kOption, kSelect);
    if (flags & kVoid) return;
    if (flags & kPlaintext) {
      m_textOnly = true;
      m_pos = m_end;
      return;
    }
    if (flags & kText) {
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
    push({std::move(name), flags, false});
  }

  void endTag(const std::string& name) {
    if (flagsOf(name) & kPage) {
      m_lost = true;
      return;
    }
    // Past the limit, an end tag is taken to close the deepest element.
    if (m_untracked > 0) return pop();
    // An end tag that closes nothing is passed over without a look.
    if (const auto it = m_named.find(name); it == m_named.end() || it->second == 0) return;
    for (std::size_t i = m_open.size(); i-- > 0;) {
      ++m_looked;
      if (m_open[i].name == name) return popThrough(i);
    }
  }

  std::string_view m_html;
  std::size_t m_pos;
  std::size_t m_end;
  std::vector<Element> m_open;
  std::size_t m_untracked = 0;                   // open elements past kMaxOpenElements
  std::unordered_map<std::string, int> m_named;  // tracked open elements by name
  std::array<int, 32> m_kinds{};                 // and by the bits of kLookedFor
  std::uint64_t& m_looked;  // open elements looked at by end tags and implied ends
  bool m_textOnly = false;
  bool m_lost = false;
};

}  // namespace

std::uint64_t markerPlace(std::string_view html, std::uint64_t blockStart, std::uint64_t blockEnd,
                          std::uint64_t at) {
  std::uint64_t looked = 0;
  return markerPlace(html, blockStart, blockEnd, at, looked);
}

std::uint64_t markerPlace(std::string_view html, std::uint64_t blockStart, std::uint64_t blockEnd,
                          std::uint64_t at, std::uint64_t& looked) {
  if (blockStart > at || at > blockEnd || blockEnd > html.size()) return at;
  Scanner scan(html, std::size_t(blockStart), std::size_t(blockEnd), looked);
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
