// latex_document.h: the frame of a complete LaTeX document (configuration
// inputs, one definition per metadata key, glossary and acronym
// declarations, footer) and the bibliography that follows the body whenever
// citations were used.
//
// The frame writes no document class and loads no packages: the
// configuration files that the metadata names provide them.
#ifndef MARKUP_WRITERS_LATEX_DOCUMENT_H_
#define MARKUP_WRITERS_LATEX_DOCUMENT_H_

#include <string_view>

#include "markup/d_string.h"

struct export_state;

void latex_document_start(DString* out, const char* source, export_state* state) noexcept;
// The declarations of every defined glossary entry and abbreviation.
void latex_export_glossary_declarations(DString* out, const char* source,
                                        export_state* state) noexcept;
// Writes nothing when no citation was used.
void latex_export_bibliography(DString* out, const char* source, export_state* state) noexcept;
void latex_document_end(DString* out, const char* source, export_state* state) noexcept;

namespace latex {
enum class input_source { none, metadata, config };
// Appends "\input{" with the value of metadata `key` and "}" when it is set,
// else "\input{zrn6-NAME-" `part` "}" with the "latexconfig" name; tells
// which it wrote.
input_source put_config_input(DString* out, const export_state* state, std::string_view key,
                              std::string_view part);
// The thebibliography environment between `open` and `close`, one
// "\bibitem" per used citation, each through the LaTeX chain export;
// `current_citation` names the entry being written. Nothing when no citation
// was used.
void put_bibliography(DString* out, const char* source, export_state* state, std::string_view open,
                      std::string_view close);
// The end of a complete document: `before`, the footer input, `after`.
void put_document_end(DString* out, export_state* state, std::string_view before,
                      std::string_view after);
// "\newacronym" with the key, short form and long form of an abbreviation.
void put_acronym(DString* out, std::string_view label, const char* expansion);
}  // namespace latex

#endif  // MARKUP_WRITERS_LATEX_DOCUMENT_H_
