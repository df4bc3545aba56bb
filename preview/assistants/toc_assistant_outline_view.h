// toc_assistant_outline_view.h: the table of contents pane.
//
// Shows the `toc` table as an outline that follows the editor's caret (the
// deepest shown heading whose section holds it), filters by a
// case-insensitive pattern, and moves whole sections by drag and drop,
// changing the levels of the moved headings to fit their new place, as one
// undo step. After every commit on the database the outline is expanded
// (QVTOCExpansion 1) or collapsed to its top level, and the caret's heading
// selected again.
//
// Drags carry the items as JSON under a private type ("fake." and a
// per-process id), so headings move only inside this pane. Every write to the
// database from here holds its lock. Main thread only.
#ifndef PREVIEW_ASSISTANTS_TOC_ASSISTANT_OUTLINE_VIEW_H_
#define PREVIEW_ASSISTANTS_TOC_ASSISTANT_OUTLINE_VIEW_H_

#include <QJsonArray>
#include <memory>
#include <optional>
#include <vector>

#include "platform/observation.h"
#include "preview/assistants/zrn_assistant_views.h"

namespace preview {

// A heading of the `toc` table; start and len span its section (UTF-16).
struct TOCHeading {
  std::uint64_t rowid = 0;
  QString title;
  std::uint64_t start = 0;
  std::uint64_t len = 0;
  std::uint64_t level = 0;
};

class TOCAssistantOutlineView : public ZRNAssistantOutlineView {
  Q_OBJECT
  Q_PROPERTY(QString tocSearchString READ tocSearchString WRITE setTocSearchString NOTIFY
                 tocSearchStringChanged)
 public:
  explicit TOCAssistantOutlineView(QWidget* parent = nullptr);
  ~TOCAssistantOutlineView() override;

  // The base stack; the search field filters through the database.
  platform::StackView* enclosingStackView();
  // Takes the query (as the base does); commits then run dataChanged.
  void setQuery(sqlite_cached_query* query);
  void setLinkedTextView(AssistantTextView* view);
  void locateObjectWithPK(std::uint64_t rowid) override;
  void actOnSelectedRow(QObject* sender) override;

  static TOCHeading itemWithRowid(std::uint64_t rowid, const QString& title, std::uint64_t start,
                                  std::uint64_t len, std::uint64_t level);
  std::optional<TOCHeading> headerWithPK(std::uint64_t rowid) const;
  std::optional<std::uint64_t> headerPKForLocation(std::uint64_t location) const;
  void expandAncestorsOfItem(const Item& item);
  void ensureProperExpansionForItem(const Item&) {}

  // The outline row of the deepest shown heading whose section holds the
  // location, else of the nearest heading before it when shown; none else.
  std::optional<std::int64_t> deepestAvailableHeaderRowForLocation(std::uint64_t location);
  // The same heading's rowid.
  std::optional<std::int64_t> deepestAvailableHeaderForLocation(std::uint64_t location);
  void selectCurrentHeading();
  void dataChanged();
  void controlTextDidChange();
  // Hides the `toc` rows whose sections hold no match of the pattern.
  static void searchText(const QString& text, const QString& pattern, const DocumentDatabase& db);

  QMimeData* pasteboardDataForItems(const std::vector<Item>& items) override;
  Qt::DropAction validateDrop(const QMimeData* data, const Item* item,
                              std::int64_t childIndex) override;
  bool acceptDrop(const QMimeData* data, const Item* item, std::int64_t childIndex) override;
  // Moves the sections of the headings (rowids in text order) onto, before
  // or after the one destination heading, as one undo step.
  void moveTOCHeadings(const std::vector<std::uint64_t>& headings,
                       std::optional<std::uint64_t> ontoHeading,
                       std::optional<std::uint64_t> beforeHeading,
                       std::optional<std::uint64_t> afterHeading);
  // Changes the level of the heading and every heading in its section inside
  // `section`, which starts at `offset` in the text.
  void recursivelyShiftLevelOfHeading(std::uint64_t rowid, std::int64_t amount, QString& section,
                                      std::uint64_t offset) const;

  void expandAll();
  void collapseAll();
  void itemDidExpand(const Item& item) override;
  void itemDidCollapse(const Item& item) override;

  // The line the pane shows in place of headings: set while the document's
  // outline could not be made, empty otherwise.
  QString placeholderText() const;

  const QString& pasteboardType() const { return m_pasteboardType; }
  QString tocSearchString() const { return m_tocSearchString; }
  void setTocSearchString(const QString& text);

 signals:
  void tocSearchStringChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Token;
  static void changed(void* data);
  // The dragged rowids read back from the data, in drag order; none when the
  // data is not this pane's.
  std::optional<std::vector<std::uint64_t>> draggedRowids(const QMimeData* data) const;
  bool isInside(std::uint64_t rowid, std::uint64_t heading);
  // Listed by the outline now: loaded, with every ancestor expanded.
  bool isShown(std::int64_t rowid);
  std::vector<std::uint64_t> removeDescendantsFromArray(const std::vector<std::uint64_t>& ids);
  std::optional<std::uint64_t> shownChild(const Item* item, std::int64_t index) const;
  std::vector<std::uint64_t> childrenOf(std::uint64_t rowid) const;
  void execLocked(const char* sql);

  struct Section {
    std::uint64_t start, len;
    std::int64_t rowid;
    std::int64_t parent;  // -1 at the top level
  };
  // The nearest heading that starts at or before the location, then its
  // parent, its parent's parent and so on, read by index and kept for the
  // locations before the next heading until the next update; null while a
  // rebuild holds the database.
  const std::vector<Section>* sectionsAround(std::uint64_t location);
  struct Around {
    std::uint64_t from = 0, to = 0;
    std::vector<Section> chain;
  };
  std::optional<Around> m_around;
  // The answer of deepestAvailableHeaderForLocation; none while a rebuild
  // holds the database.
  std::optional<std::optional<std::int64_t>> headingForLocation(std::uint64_t location);

  QString m_pasteboardType;
  QString m_tocSearchString;
  std::shared_ptr<Token> m_token;
  platform::ObservationToken m_selectionToken;
};

}  // namespace preview

#endif  // PREVIEW_ASSISTANTS_TOC_ASSISTANT_OUTLINE_VIEW_H_
