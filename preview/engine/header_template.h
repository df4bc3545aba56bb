// header_template.h: printed page headers and footers from the user's
// templates. Printing the text and printing the preview both fill their pages
// with fillPageTemplate(), so a template reads the same on either.
// Pure functions; thread-safe when the metadata lookup is.
#ifndef PREVIEW_ENGINE_HEADER_TEMPLATE_H_
#define PREVIEW_ENGINE_HEADER_TEMPLATE_H_

#include <QString>
#include <functional>
#include <optional>

namespace preview {

// The value of the printed document's metadata key; nothing when it has none.
using MetadataLookup = std::function<std::optional<QString>(const QString& key)>;

// The template with, in this order, each backslash-t pair made a tab, and
// "%%PAGES", "%%PAGE", "%%DATE" and "%%TITLE" filled from the default header
// (title, two tabs, date) and default footer (after its first two tabs, the
// first number is the page, the next the page count). Parts the defaults lack
// become empty. Other per cent words stay as they are.
QString stringFromHeaderTemplate(const QString& templ, const QString& defaultHeader,
                                 const QString& defaultFooter);

// Each "%key" (a "%" not after another, up to the next white space or "%")
// replaced by the key's metadata value, or removed when there is none. An
// empty lookup leaves the text as it is.
QString applyMetadata(const QString& text, const MetadataLookup& metadata);

// A printed page's header or footer: stringFromHeaderTemplate() over our
// defaults, then applyMetadata().
QString fillPageTemplate(const QString& templ, const QString& title, const QString& date, int page,
                         int pages, const MetadataLookup& metadata);

// The lookup that asks `metadata` once per key and remembers the answer, for
// the pages of one print job.
MetadataLookup rememberingLookup(MetadataLookup metadata);

// The defaults the templates are filled from: title, two tabs, date; and two
// tabs, "Page N of M" (nothing after the tabs before a page is known).
QString defaultPageHeader(const QString& title, const QString& date);
QString defaultPageFooter(int page, int pages);

}  // namespace preview

#endif  // PREVIEW_ENGINE_HEADER_TEMPLATE_H_
