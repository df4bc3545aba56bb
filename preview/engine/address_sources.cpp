/*
 * Decides whether a web address occurs in the texts a page was made from. Both sides are brought
 * to one compared form, and the address is then sought as a substring. The texts are rewritten in
 * place by the first question, under a once flag, so making the object costs nothing more than
 * storing them. A joined object holds no texts itself and passes the question on to its two parts.
 */
#include "preview/engine/address_sources.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace preview {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller has ruled out surrogates and values above 0x10ffff. U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

// The character a reference at the start of `text` ("&amp;", "&#38;",
// "&#x26;") stands for, appended to `out`; its length, 0 when it is none.
std::size_t decodeReference(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed) {
    if (text.starts_with(name)) {
      out += c;
      return name.size();
    }
  }
  if (!text.starts_with("&#")) return 0;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  std::uint32_t value = 0;
  std::size_t i = hex ? 3 : 2;
  const std::size_t first = i;
  // At most eight digits are read, so neither base can overflow 32 bits; a ninth digit then fails
  // the test for ';'.
  for (; i < text.size() && i < first + 8; ++i) {
    const int d = hex ? hexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + std::uint32_t(d);
  }
  if (i == first || i >= text.size() || text[i] != ';' || value == 0 || value > 0x10ffff ||
      (value >= 0xd800 && value <= 0xdfff))
    return 0;
  appendUtf8(out, value);
  return i + 1;
}

std::string lowerPlain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    out += c;
  }
  return out;
}

}  // namespace

AddressSources::AddressSources(std::vector<std::string> texts) : m_texts(std::move(texts)) {}

std::shared_ptr<const AddressSources> AddressSources::joined(
    std::shared_ptr<const AddressSources> a, std::shared_ptr<const AddressSources> b) {
  if (!a) return b;
  if (!b) return a;
  std::shared_ptr<AddressSources> both(new AddressSources);
  // Filled in while the pointer is still to a non-const object; callers only get it as const.
  both->m_joined = {std::move(a), std::move(b)};
  return both;
}

std::string AddressSources::comparedForm(std::string_view text, bool decodeReferences,
                                         Backslash backslash) {
  // References first: "&#37;41" is written for "%41", which stands for "A".
  // Escapes go in the same pass, as the markup drops them: "%5C" is none.
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (backslash == Backslash::escape && text[i] == '\\') {
      ++i;
      continue;
    }
    if (decodeReferences && text[i] == '&') {
      if (const std::size_t n = decodeReference(text.substr(i), decoded)) {
        i += n;
        continue;
      }
    }
    decoded += text[i++];
  }
  std::string out;
  out.reserve(decoded.size());
  // One pass, so decoded output is not decoded again: "%2541" becomes "%41" and stays so.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '%' && i + 2 < decoded.size() && hexValue(decoded[i + 1]) >= 0 &&
        hexValue(decoded[i + 2]) >= 0) {
      out += char(hexValue(decoded[i + 1]) * 16 + hexValue(decoded[i + 2]));
      i += 2;
    } else {
      out += decoded[i];
    }
  }
  // Runs last so that a backslash, capital or line break that was written as an escape is
  // normalised too: "%5C" ends as "/".
  return lowerPlain(out);
}

bool AddressSources::contains(const QUrl& url) const {
  const QByteArray encoded = url.toEncoded(QUrl::RemoveFragment);
  const std::string address =
      comparedForm(std::string_view(encoded.constData(), std::size_t(encoded.size())), false);
  // An empty needle would be found in any non-empty text, so it is refused here.
  if (address.empty()) return false;
  std::call_once(m_formed, [this] {
    const std::size_t written = m_texts.size();
    for (std::size_t i = 0; i < written; ++i) {
      // The escaped reading is taken before the text is overwritten, since the slash form has no
      // backslashes left. "a\_b" yields "a/_b" in place and "a_b" appended; the count taken
      // beforehand keeps the loop off the appended forms.
      if (m_texts[i].find('\\') != std::string::npos)
        m_texts.push_back(comparedForm(m_texts[i], true, Backslash::escape));
      m_texts[i] = comparedForm(m_texts[i], true);
    }
  });
  const std::boyer_moore_horspool_searcher searcher(address.begin(), address.end());
  for (const std::string& text : m_texts)
    if (std::search(text.begin(), text.end(), searcher) != text.end()) return true;
  return std::any_of(m_joined.begin(), m_joined.end(),
                     [&](const auto& part) { return part->contains(url); });
}

}  // namespace preview
