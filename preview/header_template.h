// header_template.h: printed page headers and footers from the user's
// templates. Pure functions; thread-safe.
#ifndef PREVIEW_HEADER_TEMPLATE_H_
#define PREVIEW_HEADER_TEMPLATE_H_

#include <QString>

namespace preview {

// The template with, in this order, each backslash-t pair made a tab, and
// "%%PAGES", "%%PAGE", "%%DATE" and "%%TITLE" filled from the default header
// (title, two tabs, date) and default footer (after its first two tabs, the
// first number is the page, the next the page count). Parts the defaults lack
// become empty. Other per cent words stay as they are.
QString stringFromHeaderTemplate(const QString& templ, const QString& defaultHeader,
                                 const QString& defaultFooter);

// The defaults the templates are filled from: title, two tabs, date; and two
// tabs, "Page N of M".
QString defaultPageHeader(const QString& title, const QString& date);
QString defaultPageFooter(int page, int pages);

}  // namespace preview

#endif  // PREVIEW_HEADER_TEMPLATE_H_
