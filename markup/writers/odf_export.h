// odf_export.h: the body of the OpenDocument writer: the walk over the token
// tree that writes the content of an office:text element, paragraph styles
// chosen by the enclosing block (the export_state's block_kind).
//
// Chains obey the export_state's depth limit and skip count. A token kind
// without a rule is reported on standard error and skipped. The document
// around the body is written by the packages (odf_package.h).
#ifndef MARKUP_WRITERS_ODF_EXPORT_H_
#define MARKUP_WRITERS_ODF_EXPORT_H_

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

void odf_export_token_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept;
// One token by its kind; a null token does nothing.
void odf_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;

#endif  // MARKUP_WRITERS_ODF_EXPORT_H_
