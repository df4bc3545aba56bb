/*
 * Wraps an OpenDocument body in everything a reader needs around it, either as a zip package of
 * XML members or as one flat XML document. Both forms draw on the same constant fragments:
 * append_template joins fonts, styles and master pages, and append_office_meta turns the engine's
 * metadata into elements. For a zip, odt_zip_build reads the pictures, start_package writes the
 * members before the content, and the content and pictures follow. For a flat document,
 * append_flat_head writes up to the opening of office:text, the body comes next and kFlatFoot
 * closes the elements. Text handed back as char* or DString* belongs to the caller.
 */
#include "markup/writers/odf_package.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "markup/assets.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/files.h"
#include "markup/labels.h"
#include "markup/parse.h"
#include "markup/writers/export_dispatch.h"
#include "markup/writers/odf_text.h"
#include "markup/writers/package.h"
#include "markup/writers/token_rules.h"

using markup::put;

namespace {

// Serves as the whole content of the package's mimetype member, so it carries no trailing newline.
// The flat document's root spells out the same value in its office:mimetype attribute, and the
// manifest repeats it for the root entry.
constexpr std::string_view kMimetype = "application/vnd.oasis.opendocument.text";
// XML allows a declaration only at the very start of a document, so each builder that uses this
// puts it before anything else.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Attributes for a root element, without the blank that must separate them from the element name;
// callers end their opening text with one. The office:version attribute is included, so a root
// that uses this must not write its own, because a repeated attribute makes XML ill-formed.
constexpr std::string_view kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"\n"
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\"\n"
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\"\n"
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"\n"
    "xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\"\n"
    "xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\"\n"
    "xmlns:math=\"http://www.w3.org/1998/Math/MathML\"\n"
    "xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\"\n"
    "xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\"\n"
    "xmlns:ooo=\"http://openoffice.org/2004/office\"\n"
    "xmlns:ooow=\"http://openoffice.org/2004/writer\"\n"
    "xmlns:oooc=\"http://openoffice.org/2004/calc\"\n"
    "xmlns:dom=\"http://www.w3.org/2001/xml-events\"\n"
    "xmlns:xforms=\"http://www.w3.org/2002/xforms\"\n"
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "xmlns:rpt=\"http://openoffice.org/2005/report\"\n"
    "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\"\n"
    "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\"\n"
    "xmlns:grddl=\"http://www.w3.org/2003/g/data-view#\"\n"
    "xmlns:officeooo=\"http://openoffice.org/2009/office\"\n"
    "xmlns:tableooo=\"http://openoffice.org/2009/table\"\n"
    "xmlns:drawooo=\"http://openoffice.org/2010/draw\"\n"
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"\n"
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"\n"
    "xmlns:field=\"urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0\"\n"
    "xmlns:formx=\"urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:form:1.0\"\n"
    "xmlns:css3t=\"http://www.w3.org/TR/css3-text/\"\n"
    "office:version=\"1.2\"";

// The shorter set for the root of meta.xml. A prefix used by append_office_meta has to be declared
// both here and in kNamespaces, since its elements land in meta.xml and in the flat document
// alike.
constexpr std::string_view kMetaNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:ooo=\"http://openoffice.org/2004/office\" "
    "xmlns:grddl=\"http://www.w3.org/2003/g/data-view#\" "
    "office:version=\"1.2\"";

// A complete document with its own declaration and an empty root, so odf_settings_document copies
// it as it is and adds nothing around it.
constexpr std::string_view kSettings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><office:document-settings "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" "
    "xmlns:ooo=\"http://openoffice.org/2004/office\" office:version=\"1.2\"/>";

// ---- the style template -------------------------------------------------------

constexpr std::string_view kFontFaces =
    "<office:font-face-decls>\n"
    "<style:font-face style:name=\"Courier New\" svg:font-family=\"'Courier New'\" "
    "style:font-adornments=\"Regular\" style:font-family-generic=\"modern\" "
    "style:font-pitch=\"fixed\"/>\n"
    "</office:font-face-decls>\n";

// Common named styles, most of them resting on Standard through style:parent-style-name. In a
// style name _20_ stands for a space, and style:display-name holds the readable form; text must
// refer to the encoded name. Preformatted text sets both vertical margins to zero, which overrides
// the 0.15in bottom margin it would inherit. Footnotes are lettered and start again on each page,
// while endnotes use numbers.
constexpr std::string_view kStyles =
    "<office:styles>\n"
    "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\">\n"
    "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.15in\" "
    "fo:text-align=\"justify\" style:justify-single-word=\"false\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Preformatted_20_Text\" style:display-name=\"Preformatted Text\" "
    "style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"html\">\n"
    "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0in\" "
    "fo:text-align=\"start\" style:justify-single-word=\"false\"/>\n"
    "<style:text-properties style:font-name=\"Courier New\" fo:font-size=\"11pt\" "
    "style:font-name-asian=\"Courier New\" style:font-size-asian=\"11pt\" "
    "style:font-name-complex=\"Courier New\" style:font-size-complex=\"11pt\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Source_20_Text\" style:display-name=\"Source Text\" "
    "style:family=\"text\">\n"
    "<style:text-properties style:font-name=\"Courier New\" style:font-name-asian=\"Courier New\" "
    "style:font-name-complex=\"Courier New\" fo:font-size=\"11pt\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"List\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\" style:class=\"list\">\n"
    "<style:paragraph-properties fo:text-align=\"start\" style:justify-single-word=\"false\"/>\n"
    "<style:text-properties style:font-size-asian=\"12pt\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Quotations\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\" style:class=\"html\">\n"
    "<style:paragraph-properties fo:margin-left=\"0.3937in\" fo:margin-right=\"0.3937in\" "
    "fo:margin-top=\"0in\" fo:margin-bottom=\"0.1965in\" fo:text-align=\"justify\" "
    "style:justify-single-word=\"false\" fo:text-indent=\"0in\" "
    "style:auto-text-indent=\"false\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Table_20_Heading\" style:display-name=\"Table Heading\" "
    "style:family=\"paragraph\" style:parent-style-name=\"Table_20_Contents\" "
    "style:class=\"extra\">\n"
    "<style:paragraph-properties fo:text-align=\"center\" style:justify-single-word=\"false\" "
    "text:number-lines=\"false\" text:line-number=\"0\"/>\n"
    "<style:text-properties fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" "
    "style:font-weight-complex=\"bold\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Horizontal_20_Line\" style:display-name=\"Horizontal Line\" "
    "style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"html\">\n"
    "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.1965in\" "
    "style:border-line-width-bottom=\"0.0008in 0.0138in 0.0008in\" fo:padding=\"0in\" "
    "fo:border-left=\"none\" fo:border-right=\"none\" fo:border-top=\"none\" "
    "fo:border-bottom=\"0.0154in double #808080\" text:number-lines=\"false\" "
    "text:line-number=\"0\" style:join-border=\"false\"/>\n"
    "<style:text-properties fo:font-size=\"6pt\" style:font-size-asian=\"6pt\" "
    "style:font-size-complex=\"6pt\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Footnote_20_anchor\" style:display-name=\"Footnote anchor\" "
    "style:family=\"text\">\n"
    "<style:text-properties style:text-position=\"super 58%\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"TOC_Item\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\">\n"
    "<style:paragraph-properties>\n<style:tab-stops>\n"
    "<style:tab-stop style:position=\"6.7283in\" style:type=\"right\" "
    "style:leader-style=\"dotted\" style:leader-text=\".\"/>\n"
    "</style:tab-stops>\n</style:paragraph-properties>\n"
    "</style:style>\n"
    "<text:notes-configuration text:note-class=\"footnote\" text:default-style-name=\"Footnote\" "
    "text:citation-style-name=\"Footnote_20_Symbol\" "
    "text:citation-body-style-name=\"Footnote_20_anchor\" text:master-page-name=\"Footnote\" "
    "style:num-format=\"a\" text:start-value=\"0\" text:footnotes-position=\"page\" "
    "text:start-numbering-at=\"page\"/>\n"
    "<text:notes-configuration text:note-class=\"endnote\" text:default-style-name=\"Endnote\" "
    "text:citation-style-name=\"Endnote_20_Symbol\" "
    "text:citation-body-style-name=\"Endnote_20_anchor\" text:master-page-name=\"Endnote\" "
    "style:num-format=\"1\" text:start-value=\"0\"/>\n"
    "</office:styles>\n";

// Bare style elements without the office:automatic-styles wrapper, which automatic_styles adds
// together with the list styles. P1 and P2 name the lists L1 and L2, so those names must match the
// ones passed to append_list_style. The centred and right-aligned table paragraphs inherit their
// spacing from ZRN-Table and change only the alignment.
constexpr std::string_view kAutomaticStyles =
    "<style:style style:name=\"ZRN-Italic\" style:family=\"text\">\n"
    "<style:text-properties fo:font-style=\"italic\" style:font-style-asian=\"italic\" "
    "style:font-style-complex=\"italic\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Bold\" style:family=\"text\">\n"
    "<style:text-properties fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" "
    "style:font-weight-complex=\"bold\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Superscript\" style:family=\"text\">\n"
    "<style:text-properties style:text-position=\"super 58%\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Subscript\" style:family=\"text\">\n"
    "<style:text-properties style:text-position=\"sub 58%\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Strike\" style:family=\"text\">\n"
    "<style:text-properties style:text-line-through-style=\"solid\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Underline\" style:family=\"text\">\n"
    "<style:text-properties style:text-underline-style=\"solid\" "
    "style:text-underline-color=\"font-color\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Highlight\" style:family=\"text\">\n"
    "<style:text-properties fo:background-color=\"#FFFF00\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"Comment\" style:family=\"text\">\n"
    "<style:text-properties fo:color=\"#0000BB\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Table\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\">\n"
    "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.05in\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Table-Center\" style:family=\"paragraph\" "
    "style:parent-style-name=\"ZRN-Table\">\n"
    "<style:paragraph-properties fo:text-align=\"center\" style:justify-single-word=\"false\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"ZRN-Table-Right\" style:family=\"paragraph\" "
    "style:parent-style-name=\"ZRN-Table\">\n"
    "<style:paragraph-properties fo:text-align=\"end\" style:justify-single-word=\"false\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"P2\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\" "
    "style:list-style-name=\"L2\">\n"
    "<style:paragraph-properties fo:text-align=\"start\" style:justify-single-word=\"false\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"fr1\" style:family=\"graphic\" style:parent-style-name=\"Frame\">\n"
    "<style:graphic-properties style:print-content=\"true\" style:vertical-pos=\"top\" "
    "style:vertical-rel=\"baseline\" fo:padding=\"0in\" fo:border=\"none\" "
    "style:shadow=\"none\"/>\n"
    "</style:style>\n"
    "<style:style style:name=\"P1\" style:family=\"paragraph\" "
    "style:parent-style-name=\"Standard\" "
    "style:list-style-name=\"L1\"/>\n";

// The master pages; both share one page layout.
constexpr std::string_view kMasterStyles =
    "<office:master-styles>\n"
    "<style:master-page style:name=\"Endnote\" style:page-layout-name=\"pm2\">\n"
    "<style:header><text:h text:outline-level=\"2\">Bibliography</text:h></style:header>\n"
    "</style:master-page>\n"
    "<style:master-page style:name=\"Footnote\" style:page-layout-name=\"pm2\"/>\n"
    "</office:master-styles>\n";

// One list style of ten levels in label-alignment mode: `bullets` lists the
// bullet characters of the first levels, numbers follow.
void append_list_style(std::string& out, std::string_view name,
                       std::initializer_list<std::string_view> bullets,
                       std::string_view number_style) {
  // The name goes into the attribute without escaping, so it has to be plain text free of quotes,
  // ampersands and angle brackets. The bullet characters and number_style are written the same
  // way.
  out += "<text:list-style style:name=\"";
  out += name;
  out += "\">\n";
  // OpenDocument list levels count from 1, hence the one-based loop and the level - 1 when a
  // bullet is fetched.
  for (int level = 1; level <= 10; ++level) {
    char position_text[16];
    // Each level moves a quarter inch to the right: level 1 gives 0.25 * 2 = 0.5, level 3 gives 1
    // and level 10 gives 2.75. The %g format drops trailing zeros, so level 3 is written as 1in.
    std::snprintf(position_text, sizeof position_text, "%g", 0.25 * (level + 1));
    const std::string position = position_text;
    // With three bullets, levels 1 to 3 are bulleted and 4 to 10 numbered; with an empty list
    // every level is numbered.
    const bool bullet = std::size_t(level) <= bullets.size();
    const std::string l = std::to_string(level);
    if (bullet) {
      out += "<text:list-level-style-bullet text:level=\"" + l +
             "\" text:style-name=\"Numbering_20_Symbols\" style:num-suffix=\".\" "
             "text:bullet-char=\"";
      // An initializer_list has no index operator, so the element is reached through its begin
      // pointer. The test in bullet keeps level - 1 within the list.
      out += bullets.begin()[level - 1];
      out += "\">\n";
    } else {
      out += "<text:list-level-style-number text:level=\"" + l + "\"";
      // The style attribute is left out altogether when the caller names no style, rather than
      // written with an empty value.
      if (!number_style.empty()) {
        out += " text:style-name=\"";
        out += number_style;
        out += "\"";
      }
      out += " style:num-suffix=\".\" style:num-format=\"1\">\n";
    }
    // The negative indent makes the label hang to the left of the text. At level 1 the margin and
    // the tab stop are both 0.5in and the indent is -0.25in, so the label starts at 0.25in and the
    // text, along with its wrapped lines, at 0.5in. Margin and tab stop share one value to keep
    // the first line flush with the rest.
    out +=
        "<style:list-level-properties "
        "text:list-level-position-and-space-mode=\"label-alignment\">\n"
        "<style:list-level-label-alignment text:label-followed-by=\"listtab\" "
        "text:list-tab-stop-position=\"" +
        position + "in\" fo:text-indent=\"-0.25in\" fo:margin-left=\"" + position +
        "in\"/>\n</style:list-level-properties>\n";
    // The end tag depends on the same flag as the start tag above; if the two choices differed,
    // the XML would not be well formed.
    out += bullet ? "</text:list-level-style-bullet>\n" : "</text:list-level-style-number>\n";
  }
  out += "</text:list-style>\n";
}

// office:automatic-styles, built once.
const std::string& automatic_styles() {
  // The function-local static is initialised on the first call, and the language makes that
  // initialisation thread-safe. The returned reference stays valid until the program's statics are
  // destroyed. The text must not depend on an engine or a format, since later calls get the same
  // string.
  static const std::string text = [] {
    std::string s = "<office:automatic-styles>\n";
    s += kAutomaticStyles;
    // L1 has bullets on its first three levels and numbers from level 4 on. The bullets are given
    // as UTF-8 bytes, matching the encoding in the XML declaration.
    append_list_style(s, "L1", {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"}, "");
    // L2 has no bullets, so all ten levels are numbered, with Standard as the text style of the
    // number.
    append_list_style(s, "L2", {}, "Standard");
    s += "</office:automatic-styles>\n";
    return s;
  }();
  return text;
}

// The order is fixed by the OpenDocument schema: font faces, common styles, automatic styles, then
// master pages. styles.xml and the flat document both take their styles from here, so a change
// reaches both.
void append_template(DString* out) {
  put(out, kFontFaces);
  put(out, kStyles);
  put(out, automatic_styles());
  put(out, kMasterStyles);
}

// Keys that steer an export, which the metadata leaves out.
bool is_steering_key(std::string_view key) {
  // Matching is exact and case-sensitive, so a key must be listed here in the very form in which
  // the metadata table holds it. The key odfheader is absent because append_office_meta handles it
  // before asking.
  static constexpr std::string_view keys[] = {
      "baseheaderlevel",  "bibliostyle",     "bibtex",          "css",
      "htmlfooter",       "htmlheader",      "htmlheaderlevel", "language",
      "latexbegin",       "latexconfig",     "latexfooter",     "latexheader",
      "latexheaderlevel", "latexinput",      "latexleader",     "latexmode",
      "zrnfooter",        "zrnheader",       "quoteslanguage",  "transcludebase",
      "xhtmlheader",      "xhtmlheaderlevel"};
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Goes through the metadata in the table's own order and writes one element for an author, a title
// or a user-defined key. The opening tag ends in a newline but the closing one does not, so the
// callers add the line break that follows.
void append_office_meta(DString* out, export_state* state) {
  put(out, "<office:meta>\n");
  for (const auto& [key, entry] : state->metadata_table.entries()) {
    // An entry without a key has no element name or attribute to go under and is passed over.
    if (!entry || !entry->key) continue;
    const std::string_view k = entry->key;
    // A missing value becomes empty text, so the key still appears in the output, as an empty
    // element.
    const char* value = entry->value ? entry->value : "";
    if (k == "author") {
      put(out, "\t<dc:creator>");
      odf_escape_string(out, value, 0);
      put(out, "</dc:creator>\n");
    } else if (k == "title") {
      put(out, "\t<dc:title>");
      odf_escape_string(out, value, 0);
      put(out, "</dc:title>\n");
    } else if (k == "odfheader") {
      odf_escape_string(out, value, 0);
    } else if (!is_steering_key(k)) {
      // Any other key is kept as a user-defined field. The key sits inside an attribute and goes
      // through the attribute escaper, while the value is element content and goes through the
      // text escaper.
      put(out, "\t<meta:user-defined meta:name=\"");
      markup::put_xml_attribute(out, k);
      put(out, "\">");
      odf_escape_string(out, value, 0);
      put(out, "</meta:user-defined>\n");
    }
  }
  put(out, "</office:meta>");
}

// A state for the metadata of the engine's document, disposed by the caller.
export_state* metadata_state(zrn_engine* engine, int format) {
  // Without an engine the result is null, which append_flat_head takes as a sign to leave the
  // metadata out.
  return engine ? export_state_make(engine, format) : nullptr;
}

// Frees the DString but keeps its character buffer, which is returned and from then on belongs to
// the caller. Within this code such buffers are released with std::free.
char* finish(DString* text) { return text ? d_string_free(text, false) : nullptr; }

// The manifest of a package holding `pictures`.
char* manifest(const std::vector<const asset_entry*>& pictures, int format) {
  DString* out = d_string_new("");
  put(out, kXmlDeclaration);
  put(out,
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.2\">\n");
  // The root entry gives the media type of the package as a whole, here that of a text document,
  // so it is written for OUTPUT_ODT alone.
  if (format == OUTPUT_ODT) {
    put(out,
        "\t<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n");
  }
  // These members are listed whatever the pictures are, so a package built with this manifest has
  // to contain all four. The mimetype member and the manifest itself need no entry under the
  // OpenDocument packaging rules.
  for (const char* member : {"content.xml", "styles.xml", "settings.xml", "meta.xml"}) {
    put(out, "\t<manifest:file-entry manifest:full-path=\"");
    put(out, member);
    put(out, "\" manifest:media-type=\"text/xml\"/>\n");
  }
  if (!pictures.empty())
    put(out,
        "\t<manifest:file-entry manifest:full-path=\"Pictures/\" manifest:media-type=\"\"/>\n");
  // The path is Pictures/ followed by the entry's name, the same rule by which odt_zip_build names
  // the zip members. The two must stay alike, or the manifest would list names the package does
  // not hold.
  for (const asset_entry* entry : pictures) {
    put(out, "\t<manifest:file-entry manifest:full-path=\"Pictures/");
    put(out, entry->name);
    put(out, "\" manifest:media-type=\"image/png\"/>\n");
  }
  put(out, "\n</manifest:manifest>");
  return finish(out);
}

// Only prints the message; the caller carries on either way, so one member that fails to be added
// does not stop the rest of the package.
void report_unless(bool ok, const char* message) {
  if (!ok) std::fputs(message, stderr);
}

}  // namespace

// Returns the bare office:meta element, without a declaration or namespaces, for use inside a
// document that declares the prefixes. A null state gives null. The function is noexcept, so
// exceptions stop here and the text gathered until then is returned.
char* odf_office_meta(export_state* state) noexcept {
  if (!state) return nullptr;
  DString* out = d_string_new("");
  try {
    append_office_meta(out, state);
  } catch (...) {
  }
  return finish(out);
}

// Wraps the same element as odf_office_meta in a document of its own, the content of meta.xml. The
// state is only read and remains the caller's to dispose of.
char* odf_meta_document(export_state* state) noexcept {
  if (!state) return nullptr;
  DString* out = d_string_new("");
  try {
    put(out, kXmlDeclaration);
    put(out, "<office:document-meta ");
    put(out, kMetaNamespaces);
    put(out, ">\n");
    append_office_meta(out, state);
    put(out, "\n</office:document-meta>");
  } catch (...) {
  }
  return finish(out);
}

// Gives the template without a root element, so whoever embeds it must have declared the prefixes,
// for instance through odf_append_namespaces.
char* odf_style_declarations() noexcept {
  DString* out = d_string_new("");
  try {
    append_template(out);
  } catch (...) {
  }
  return finish(out);
}

// The content of styles.xml. It depends on neither an engine nor a format, so each call yields the
// same text in a new buffer.
char* odf_styles_document() noexcept {
  DString* out = d_string_new("");
  try {
    put(out, kXmlDeclaration);
    put(out, "<office:document-styles ");
    put(out, kNamespaces);
    put(out, ">\n");
    append_template(out);
    put(out, "\n</office:document-styles>");
  } catch (...) {
  }
  return finish(out);
}

// Returns a fresh copy instead of the constant because callers free the result, as start_package
// does after adding it.
char* odf_settings_document() noexcept { return markup::to_c_string(kSettings); }

// Lists every entry of the engine's asset map, whether or not its picture can be read.
// odt_zip_build does not use this function; it makes its manifest from the pictures it really has.
// A null engine gives a manifest without pictures.
char* odf_manifest_document(zrn_engine* engine, int format) noexcept {
  std::vector<const asset_entry*> pictures;
  const auto* assets = engine ? static_cast<asset_map*>(engine->assets) : nullptr;
  try {
    for (unsigned long i = 0; i < asset_map_count(assets); ++i)
      if (const asset_entry* entry = asset_map_entry_at(assets, i)) pictures.push_back(entry);
  } catch (...) {
  }
  return manifest(pictures, format);
}

// Writes no blank before or after the attributes, so the caller must already have written the
// element name and a space.
void odf_append_namespaces(DString* out) noexcept {
  if (out) put(out, kNamespaces);
}

// Puts a finished body between the head and foot of content.xml. The body is copied as it stands,
// so it must already be escaped markup that uses the prefixes in kNamespaces.
char* odf_content_document(const DString* body, int format) noexcept {
  if (!body) return nullptr;
  DString* out = d_string_new("");
  try {
    put(out, kXmlDeclaration);
    put(out, "<office:document-content ");
    put(out, kNamespaces);
    put(out, ">\n");
    // Named styles and master pages live in styles.xml; the content carries
    // what it refers to of its own.
    put(out, kFontFaces);
    // Automatic styles are local to the XML member that holds them, so content.xml needs its own
    // copy even though styles.xml carries the same text.
    put(out, automatic_styles());
    put(out, "<office:body>\n");
    // The office:text element is opened for OUTPUT_ODT only; with another format the body goes
    // straight into office:body. The test after the body must stay the same as this one, or the
    // tags would not balance.
    if (format == OUTPUT_ODT) put(out, "<office:text>\n");
    put(out, std::string_view(body->text, body->length));
    if (format == OUTPUT_ODT) put(out, "\n</office:text>");
    put(out, "\n</office:body>\n</office:document-content>\n");
  } catch (...) {
  }
  return finish(out);
}

namespace {

// The package's members before content.xml, the manifest listing `pictures`.
zip_heap_writer* start_package(zrn_engine* engine, int format, char* manifest_text) {
  // From here on the function owns manifest_text and frees it on both paths: at once if no writer
  // can be made, otherwise through add. Callers must not touch it after the call.
  zip_heap_writer* zip = zip_new_heap_writer();
  if (!zip) {
    std::free(manifest_text);
    return nullptr;
  }
  // Adds one text member at compression level 9 and then frees the text, whether or not the adding
  // worked. A null text fails the first half of the test, so strlen is not reached; the message is
  // printed, and freeing null does nothing.
  auto add = [&](const char* name, char* text, const char* message) {
    report_unless(text && zip_writer_add(zip, name, text, std::strlen(text), 9), message);
    std::free(text);
  };
  // The OpenDocument packaging rules want mimetype as the first member and uncompressed, so that
  // the file type can be read at a fixed place near the start. Hence level 0 here, and nothing may
  // be added before it.
  report_unless(zip_writer_add(zip, "mimetype", kMimetype.data(), kMimetype.size(), 0),
                "Error adding mimetype to zip.\n");
  export_state* state = metadata_state(engine, format);
  add("meta.xml", odf_meta_document(state), "Error adding metadata to zip.\n");
  // The state is needed only while the metadata text is made; that text is a separate buffer, so
  // the state can go now.
  export_state_dispose(state);
  add("styles.xml", odf_styles_document(), "Error adding styles to zip.\n");
  add("settings.xml", odf_settings_document(), "Error adding settings to zip.\n");
  report_unless(zip_writer_add_folder(zip, "META-INF/"), "Error adding directory to zip.\n");
  report_unless(zip_writer_add_folder(zip, "Pictures/"), "Error adding directory to zip.\n");
  add("META-INF/manifest.xml", manifest_text, "Error adding manifest to zip.\n");
  return zip;
}

}  // namespace

// Starts a package and hands back the open writer. content.xml and the pictures are not in it yet
// although the manifest already names them, so the caller has to add them and finish the archive.
// The result is null without an engine or when no writer can be made.
zip_heap_writer* odt_zip_start(zrn_engine* engine, int format) noexcept {
  if (!engine) return nullptr;
  return start_package(engine, format, odf_manifest_document(engine, format));
}

DString* odt_zip_build(const DString* body, zrn_engine* engine, const char* folder,
                       int format) noexcept {
  if (!body || !engine) return nullptr;
  try {
    // Pictures are read first: the manifest lists those the package holds.
    package_assets assets = package_read_assets(engine, folder, "OpenDocument");
    // The entry pointers are borrowed from the assets and keep their order. Passing only the
    // stored ones keeps a picture that could not be read out of the manifest.
    std::vector<const asset_entry*> stored;
    for (const package_asset& a : assets.stored) stored.push_back(a.entry);
    zip_heap_writer* zip = start_package(engine, format, manifest(stored, format));
    if (!zip) return nullptr;
    char* content = nullptr;
    if (assets.missing.empty()) {
      content = odf_content_document(body, format);
    } else {
      // An office suite refuses a package whose content names a member it
      // does not hold.
      const std::string kept = package_restore_missing_addresses(
          std::string_view(body->text, body->length), assets, "xlink:href=\"", "Pictures/",
          markup::put_xml_attribute);
      // Lends the string's buffer to a DString without copying: the size counts the terminating
      // zero, the length does not. The view owns nothing, so it must not be freed or grown, and
      // kept has to outlive it. odf_content_document only reads its argument.
      DString view{const_cast<char*>(kept.c_str()), kept.size() + 1, kept.size()};
      content = odf_content_document(&view, format);
    }
    report_unless(content && zip_writer_add(zip, "content.xml", content, std::strlen(content), 9),
                  "Error adding content.xml to zip.\n");
    std::free(content);
    // Pictures are binary and may contain zero bytes, so their stored length is used and not
    // strlen. A picture that fails to be added is reported by name and the loop goes on.
    for (const package_asset& a : assets.stored) {
      const std::string name = std::string("Pictures/") + a.entry->name;
      if (!zip_writer_add(zip, name.c_str(), a.data->text, a.data->length, 9))
        std::fprintf(stderr, "Error adding asset '%s' to zip.\n", name.c_str());
    }
    // Turns the open writer into the finished archive. Everything has to be added before this
    // call; if it fails, the message is printed and null is returned.
    DString* out = zip_writer_finish(zip);
    report_unless(out, "Error finalizing zip archive.\n");
    return out;
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Everything of the flat document before the body.
void append_flat_head(DString* out, zrn_engine* engine, int format) {
  put(out, kXmlDeclaration);
  put(out, "<office:document ");
  put(out, kNamespaces);
  put(out, "\noffice:mimetype=\"application/vnd.oasis.opendocument.text\">\n");
  // The document's metadata comes first, before the template.
  if (export_state* state = metadata_state(engine, format)) {
    // In a flat document the metadata is an element beside the styles, so append_office_meta is
    // used directly, without the root and declaration that odf_meta_document adds.
    append_office_meta(out, state);
    export_state_dispose(state);
    put(out, "\n");
  }
  append_template(out);
  put(out, "\n<office:body>\n<office:text>\n");
}

// Closes, innermost first, the three elements that append_flat_head leaves open; the two have to
// be changed together.
constexpr std::string_view kFlatFoot = "\n</office:text>\n</office:body>\n</office:document>\n";

}  // namespace

// Joins head, body and foot for a body that has already been written. The format only reaches the
// metadata state: office:text is written whatever its value, unlike in odf_content_document.
DString* fodt_document(const DString* body, zrn_engine* engine, int format) noexcept {
  if (!body || !engine) return nullptr;
  DString* out = d_string_new("");
  try {
    append_flat_head(out, engine, format);
  } catch (...) {
  }
  put(out, std::string_view(body->text, body->length));
  put(out, kFlatFoot);
  return out;
}

DString* fodt_export(zrn_engine* engine) noexcept {
  if (!engine || !engine->source) return nullptr;
  // The parse comes first because the head takes its metadata from the engine and the export below
  // needs the tree. A null root afterwards means there is nothing to write.
  zrn_engine_parse_whole(engine);
  if (!engine->root) return nullptr;  // the parse failed
  DString* out = d_string_new("");
  try {
    append_flat_head(out, engine, OUTPUT_FODT);
  } catch (...) {
  }
  // The tree is written straight into the output behind the head, so no separate body is built. On
  // failure the half-written document is freed, buffer included, and the caller gets null instead
  // of a document without an end.
  if (!zrn_engine_export_tree(out, engine, OUTPUT_FODT)) {
    d_string_free(out, true);
    return nullptr;
  }
  put(out, kFlatFoot);
  return out;
}

DString* fodt_package(const DString* body, zrn_engine* engine) noexcept {
  return fodt_document(body, engine, OUTPUT_FODT);
}

// Fixes the format to OUTPUT_ODT, which brings in both the manifest's root entry and the
// office:text wrapper of the content.
DString* odt_package(const DString* body, zrn_engine* engine, const char* folder) noexcept {
  return odt_zip_build(body, engine, folder, OUTPUT_ODT);
}

// The copy belongs to the caller and does not depend on text afterwards; null in gives null out.
char* odf_string_copy(const char* text) noexcept {
  return text ? markup::to_c_string(text) : nullptr;
}
