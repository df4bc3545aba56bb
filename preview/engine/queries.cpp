// Text queries of the wrapper: metadata values, tags, neighbouring headings
// and completion labels. The wrapper's engine is reached only on engine Q.
#include <cstdio>
#include <utility>

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "preview/engine/document_lists.h"
#include "preview/engine/zrn_engine.h"
#include "preview/engine/zrn_engine_p.h"

namespace preview {

// Loads the text into the wrapper's own engine, in place of what it held, and looks the key up
// there. The result is null when the key is empty, the text is null or the key is not found.
QString ZRNEngine::metadataForKey(const QString& key, const QString& text) {
  if (d->tracing()) std::fprintf(stderr, "Extract metadata: %s\n", key.toUtf8().constData());
  if (key.isEmpty() || text.isNull()) return {};
  const QByteArray utf8 = text.toUtf8();
  const QByteArray keyUtf8 = key.toUtf8();
  QString value;
  m_queue->sync([&, st = d.get()] {
    DString* source = zrn_engine_source_text(st->e);
    if (!source) return;
    d_string_erase(source, 0, UINT64_MAX);
    d_string_append_bytes(source, utf8.constData(), std::uint64_t(utf8.size()));
    zrn_engine_clear(st->e);
    prepareSource(source, OUTPUT_HTML_ASSETS, st->extensions, transclusionFilePath(),
                  transclusionFolderPath(), st->tracing());
    // The value is copied on engine Q, before a later task can load another text into this engine.
    if (const char* found = zrn_engine_meta_lookup(st->e, keyUtf8.constData())) {
      value = QString::fromUtf8(found);
    }
  });
  return value;
}

// Works on an engine of its own, so it needs no turn on engine Q. No value or an empty one gives
// nullopt, while a value of brackets or hyphens alone, such as "[]", gives an empty list.
std::optional<QStringList> ZRNEngine::zrnTagsFromString(const QString& text) const {
  if (d->tracing()) std::fprintf(stderr, "Extract tags\n");
  const QByteArray utf8 = text.toUtf8();
  zrn_engine* e = zrn_engine_from_text(utf8.constData(), d->extensions);
  prepareSource(zrn_engine_source_text(e), OUTPUT_HTML, d->extensions, transclusionFilePath(),
                transclusionFolderPath(), d->tracing());
  const char* found = zrn_engine_meta_lookup(e, "tags");
  QString value = found ? QString::fromUtf8(found) : QString();
  if (d->tracing()) {
    std::fprintf(stderr, "Tags for:\n\"%.20s\"\nTags: '%s'\n", utf8.constData(),
                 value.toUtf8().constData());
  }
  // The value was copied into a QString above, so the engine can go before the tags are split.
  zrn_engine_dispose(e, true);
  if (value.isEmpty()) return std::nullopt;
  return tagsFromMetadataValue(std::move(value));
}

// Turns each way of writing the tags into one comma-separated line. "- red - dark blue" becomes "-
// red , dark blue"; dropping the lone hyphen and the spaces around the comma leaves "red,dark
// blue", hence two tags, the second keeping its inner space. Composing to NFC first lets accented
// tags compare equal however they were typed.
QStringList ZRNEngine::tagsFromMetadataValue(QString value) {
  value = value.normalized(QString::NormalizationForm_C);
  value.replace(u'\n', QLatin1String(" , "));
  // The engine joins continuation lines with spaces, so a value written as
  // lines that each begin with "- " arrives as one line: its hyphens mark
  // where the lines were.
  if (value.startsWith(QLatin1String("- ")))
    value.replace(QLatin1String(" - "), QLatin1String(" , "));
  // A value that began with a line break now starts with a separator, which would give an empty
  // first tag.
  if (value.startsWith(QLatin1String(" , "))) value.remove(0, 3);
  value.remove(u'[');
  value.remove(u']');
  QStringList words = value.split(u' ');
  words.removeAll(QString());
  words.removeAll(QStringLiteral("-"));
  if (words.isEmpty()) return QStringList();
  QString joined = words.join(u' ');
  joined.replace(QLatin1String(" ,"), QLatin1String(","));
  joined.replace(QLatin1String(", "), QLatin1String(","));
  return joined.split(u',');
}

// Brings the heading table up to the source's current text, and does nothing when the table's hash
// already matches. The text is fetched on the main thread, as TextSource requires, and parsed on
// engine Q.
void ZRNEngine::ensureTOCUpdatedForTextView(TextSource* source) {
  if (!source) return;
  const std::uint64_t hash = source->undoStackHash();
  if (hash == d->hashes[kTOC]) return;
  std::shared_ptr<const std::string> text;
  platform::mainSync([&] { text = source->utf8Text(); });
  if (!text) return;
  m_queue->sync([&, st = d.get()] {
    RunEngine run(*st);
    DString* html = zrnFromString(*st, text->data(), text->size());
    if (!html) return;
    // Only the parse tree is wanted, and it stays in the run's engine until the end of this scope.
    // A failed parse returned above with the hash unchanged, so the next call tries again.
    d_string_free(html, true);
    // processTOC compares the hash once more, since a run queued earlier may have written these
    // headings in the meantime.
    st->db->transaction([&] { processTOC(*st, hash); });
  });
}

// The answer is a zero-length range at the heading's start, or an invalid range when there is
// none.
Utf16Range ZRNEngine::headerRangeBeforeRange(Utf16Range range, TextSource* source) {
  ensureTOCUpdatedForTextView(source);
  if (auto start = d->db->headingStartBefore(range.location)) return {*start, 0};
  return {};
}

Utf16Range ZRNEngine::headerRangeAfterRange(Utf16Range range, TextSource* source) {
  ensureTOCUpdatedForTextView(source);
  if (auto start = d->db->headingStartAfter(range.location)) return {*start, 0};
  return {};
}

// Walks siblings in a loop and children by recursion, so a heading's text and label come directly
// before those of its subheadings.
void ZRNEngine::addHeader(const header* first, QStringList& labels) {
  for (const header* h = first; h; h = h->next) {
    labels.append(QString::fromUtf8(h->text));
    labels.append(QString::fromUtf8(h->label));
    addHeader(h->child, labels);
  }
}

bool ZRNEngine::updateDataForAssistantsWithText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  bool changed = false;
  m_queue->sync([&, st = d] {
    RunEngine run(*st);
    QStringList labels;
    DString* html = zrnFromString(*st, utf8.constData(), std::uint64_t(utf8.size()));
    // A failed parse (out of token space) leaves the lists as they were.
    if (!html) return;
    d_string_free(html, true);
    stack* list = reference_label_list_from_engine(st->e);
    st->db->transaction([&] { st->db->replaceReferences(list); });
    st->referenceRows.reset();  // the table no longer holds the run's labels
    if (list) {
      for (std::uint64_t i = 0; i < list->count; ++i) {
        labels.append(QString::fromUtf8(static_cast<const char*>(stack_item_at(list, i))));
      }
    }
    reference_label_list_free(list);
    header* tree = header_tree_from_engine(st->e);
    addHeader(tree, labels);
    header_free(tree);
    {
      // autocompletionReferences() reads the list under this mutex, from outside engine Q. The
      // comparison has to come before the assignments, and it minds order: the same labels in
      // another order count as a change.
      std::lock_guard lock(st->mutex);
      // The first extraction always counts as a change.
      changed = !st->autocompletionExtracted || labels != st->autocompletionReferences;
      st->autocompletionExtracted = true;
      st->autocompletionReferences = labels;
    }
    if (st->tracing()) {
      std::fprintf(stderr, changed ? "References changed\n" : "References did not change\n");
    }
    // Posted even when the labels are the same, because the reference table was rewritten either
    // way.
    if (st->alive) {
      platform::NotificationCenter::defaultCenter().post(kZRNEngineDBUpdatedNotification, this);
    }
  });
  return changed;
}

bool ZRNEngine::extractReferencesForAutocompletionFromString(const QString& text) {
  if (d->tracing()) std::fprintf(stderr, "Extract references\n");
  return updateDataForAssistantsWithText(text);
}

}  // namespace preview
