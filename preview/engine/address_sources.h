// address_sources.h: the texts a preview page was made from, as they were
// written before transclusion put other files' texts in, and whether a web
// address appears in one of them. The preview's page requests a web address
// only when it does, so no text that transclusion inserted becomes part of
// an address: a document cannot send the files it includes to a server,
// while an address written in it or in an included file still loads.
//
// An address and a text are compared in one form: character references
// (&amp;, &#38;, &#x26;) decoded in the text, percent-encoding decoded in
// both, tabs and line breaks dropped (the URL parser drops them), backslashes
// read as slashes and ASCII letters in lower case; the fragment, which is
// never requested, is left out. A text with backslashes is also compared with
// them dropped, as the markup drops its escapes from a link's or an image's
// destination (under\_score). What else the URL parser changes (dot segments,
// a default port, a host in punycode) is not undone: such an address is
// refused.
//
// Immutable once made; the compared form of the texts is made on the first
// question. Any thread.
#ifndef PREVIEW_ENGINE_ADDRESS_SOURCES_H_
#define PREVIEW_ENGINE_ADDRESS_SOURCES_H_

#include <QByteArray>
#include <QUrl>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace preview {

class AddressSources {
 public:
  explicit AddressSources(std::vector<std::string> texts);
  // Those of both; either may be null.
  static std::shared_ptr<const AddressSources> joined(std::shared_ptr<const AddressSources> a,
                                                      std::shared_ptr<const AddressSources> b);

  // Whether the address, compared as above, lies within one of the texts.
  bool contains(const QUrl& url) const;

  // How a backslash of a text reads: as the URL parser reads it (a slash),
  // or as the markup's escape, dropped from a destination.
  enum class Backslash { slash, escape };
  // The compared form of a text (with its character references decoded) or
  // of an address (without).
  static std::string comparedForm(std::string_view text, bool decodeReferences,
                                  Backslash backslash = Backslash::slash);

 private:
  AddressSources() = default;
  mutable std::once_flag m_formed;
  // In compared form once formed: each text read with slashes, then those
  // holding a backslash read with escapes.
  mutable std::vector<std::string> m_texts;
  std::vector<std::shared_ptr<const AddressSources>> m_joined;
};

// A run's preview HTML with the web addresses its page may request: those
// that appear in the texts it was made from, or any (null) when transclusion
// put no other file's text in.
struct PreviewContent {
  QByteArray html;  // UTF-8
  std::shared_ptr<const AddressSources> addresses;
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_ADDRESS_SOURCES_H_
