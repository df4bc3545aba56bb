// The kit's settings services through the real widgets, offscreen: the array
// table over a defaults key, observers, alerts and the defaults export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QToolButton>
#include <QXmlStreamReader>

#include "appcore/kit/app_delegate.h"
#include "appcore/kit/array_table_view.h"
#include "appcore/kit/jnw_alert_manager.h"
#include "appcore/kit/jnw_observer.h"
#include "appcore/kit/jnw_preferences_view_controller.h"
#include "appcore/kit/jnw_user_defaults.h"
#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/panels.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/segmented_control.h"
#include "tests/platform/widgets/harness.h"

namespace {

using platform::UserDefaults;

// Builds the stored form of a table: a list of maps with the single key "label".
QVariantList labels(std::initializer_list<const char*> texts) {
  QVariantList rows;
  for (const char* text : texts) rows << QVariantMap{{"label", QString::fromUtf8(text)}};
  return rows;
}

// --- array table ------------------------------------------------------------------

class ArrayTableTest : public ::testing::Test {
 protected:
  // The table is bound to a list of four rows and then shown, because clicks, focus and editing
  // need a visible window.
  void SetUp() override {
    store.setValue("list", labels({"a", "b", "c", "d"}));
    frame = table->wrapInStackView();
    table->setDefaultObject({{"label", "extension"}});
    table->bindTableToUserDefaultsKey("list", &store);
    harness::showWindow(frame);
  }
  // Deleting the frame takes the wrapped table with it. This runs before the members are
  // destroyed, so the table is gone while the store it is bound to still exists.
  void TearDown() override { delete frame; }
  // Reads the store, whereas shown() reads the model, so tests can tell what was saved from what
  // is displayed. An entry that is not a map comes out as an empty text.
  QStringList stored() const {
    QStringList out;
    for (const QVariant& row : store.arrayValue("list"))
      out << row.toMap().value("label").toString();
    return out;
  }
  // The text is in the last column, with or without a row-number column before it.
  QString shown(int row) const {
    return table->model()->index(row, table->model()->columnCount() - 1).data().toString();
  }
  UserDefaults store{QString()};
  JNWArrayTableView* table = new JNWArrayTableView;
  QWidget* frame = nullptr;
};

TEST_F(ArrayTableTest, AddSegmentAppendsTheDefaultObjectAndEditsIt) {
  // Segment 0 adds and segment 1 removes. The new row is in the store before the user has typed
  // anything.
  harness::click(table->segmentedControl()->segmentButton(0));
  EXPECT_EQ(stored(), QStringList({"a", "b", "c", "d", "extension"}));
  // The cell editor is found through the focus, which also proves that editing began by itself.
  // All of its text is selected, so typing replaces "extension" instead of adding to it.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->selectedText(), "extension");
  harness::typeText(editor, "txt");
  harness::pressKey(editor, Qt::Key_Return);
  EXPECT_EQ(stored().back(), "txt");
}

TEST_F(ArrayTableTest, RemoveSegmentAndDeleteKeyRemoveTheSelectedRow) {
  // Removing row 1 takes b and leaves a, c, d; the Delete key on row 0 then takes a.
  table->selectRow(1);
  harness::click(table->segmentedControl()->segmentButton(1));
  EXPECT_EQ(stored(), QStringList({"a", "c", "d"}));
  table->setFocus();
  table->selectRow(0);
  harness::pressKey(table, Qt::Key_Delete);
  EXPECT_EQ(stored(), QStringList({"c", "d"}));
  // The two removals together must empty the table. How many rows the first one takes is left
  // open.
  table->selectAll();
  harness::click(table->segmentedControl()->segmentButton(1));
  table->selectRow(0);
  harness::click(table->segmentedControl()->segmentButton(1));
  // Checked separately because arrayValue() on its own would not show whether the key had been
  // removed.
  EXPECT_TRUE(store.contains("list"));
  EXPECT_TRUE(store.arrayValue("list").isEmpty());  // an empty table stores an empty array
}

TEST_F(ArrayTableTest, DraggingMovesARowIntoTheGap) {
  static const struct {
    int from, gap;
    // Gaps are counted before the row is taken out: moving a from 0 to gap 3 puts it in front of d
    // and gives bcad, and gap 4 is the end. Gaps 1 and 2 border row 1 itself, so nothing moves.
    const char* want;
  } cases[] = {{0, 3, "bcad"}, {2, 0, "cabd"}, {1, 4, "acdb"}, {1, 1, "abcd"}, {1, 2, "abcd"}};
  JNWArrayTableModel* model = table->arrayModel();
  for (const auto& c : cases) {
    store.setValue("list", labels({"a", "b", "c", "d"}));
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(c.from, 0)}));
    ASSERT_TRUE(model->canDropMimeData(data.get(), Qt::MoveAction, c.gap, 0, {}));
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, c.gap, 0, {}));
    EXPECT_EQ(stored().join(""), c.want) << c.from << " to " << c.gap;
  }
  // A drop onto a row, or a drag from another table, is refused.
  std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0)}));
  // Row and column -1 with a valid parent is Qt's form for a drop onto an item instead of between
  // two.
  EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(2, 0)));
  JNWArrayTableView other;
  // The drag data carries the table's own type. Gap 0 would be a valid place, so the second table
  // refuses because of that type.
  EXPECT_NE(other.arrayModel()->pasteboardType(), model->pasteboardType());
  EXPECT_FALSE(other.arrayModel()->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
}

TEST_F(ArrayTableTest, RowNumbersCountFromZeroOrOne) {
  table->setShowsLineNumber(true);
  // Repeating the call must not add a second number column; the repeat further down must likewise
  // not remove the text column.
  table->setShowsLineNumber(true);
  EXPECT_EQ(table->model()->columnCount(), 2);  // one row-number column
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "0");
  table->setCountsFromZero(false);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "1");
  EXPECT_FALSE(table->model()->flags(table->model()->index(0, 0)) & Qt::ItemIsEditable);
  table->setShowsLineNumber(false);
  table->setShowsLineNumber(false);
  EXPECT_EQ(table->model()->columnCount(), 1);
  // A second wrap returns the frame already made instead of nesting the table again.
  EXPECT_EQ(table->wrapInStackView(), frame);
}

TEST_F(ArrayTableTest, FollowsTheKeyAndShowsBadValuesWithoutRewritingThem) {
  store.setValue("list", labels({"x"}));
  // The table may take up a change from outside a little later, so the test runs the event loop
  // until it has.
  EXPECT_TRUE(harness::spinUntil([&] { return table->model()->rowCount() == 1; }));
  EXPECT_EQ(shown(0), "x");
  // A value of the wrong type shows as an empty table. Merely displaying it must not overwrite
  // what is stored.
  store.setValue("list", "not a list");
  EXPECT_TRUE(harness::spinUntil([&] { return table->model()->rowCount() == 0; }));
  EXPECT_EQ(store.value("list"), QVariant("not a list"));
  // The number still gets a row, with an empty text, so rows and list positions stay in step.
  store.setValue("list", QVariantList{QVariant(5), QVariantMap{{"label", "ok"}}});
  EXPECT_TRUE(harness::spinUntil([&] { return table->model()->rowCount() == 2; }));
  EXPECT_EQ(shown(0), "");
  EXPECT_EQ(shown(1), "ok");
  EXPECT_EQ(store.arrayValue("list").at(0), QVariant(5));  // kept until the user edits
  // The first edit replaces the 5 with a map holding "y" and leaves the neighbouring entry alone.
  table->model()->setData(table->model()->index(0, 0), "y", Qt::EditRole);
  EXPECT_EQ(stored(), QStringList({"y", "ok"}));
}

// --- observer ---------------------------------------------------------------------

class Target : public QObject {
  Q_OBJECT
 public:
  // Observers find their method by name at run time, so it must be known to Qt's meta-object
  // system.
  Q_INVOKABLE void changed() { ++calls; }
  int calls = 0;
};

TEST(Observer, CallsTheTargetUntilReleased) {
  UserDefaults store{QString()};
  Target target;
  auto observer = JNWObserver::observerWithObject(store, "key", &target, "changed");
  store.setValue("key", 1);
  store.setValue("other", 1);  // another key reaches nobody
  // Checked without running the event loop: the call arrives before setValue() returns.
  EXPECT_EQ(target.calls, 1);
  // The observation lasts as long as the returned object, so dropping it is how one unsubscribes.
  observer.reset();
  store.setValue("key", 2);
  EXPECT_EQ(target.calls, 1);
}

TEST(Observer, SkipsAGoneTargetAndAMissingMethod) {
  UserDefaults store{QString()};
  auto* gone = new Target;
  auto first = JNWObserver::observerWithObject(store, "key", gone, "changed");
  // The target dies while its observer lives on. The change below must pass over it, just as it
  // passes over the method name that does not exist.
  delete gone;
  Target target;
  auto second = JNWObserver::observerWithObject(store, "key", &target, "noSuchMethod");
  store.setValue("key", 1);
  EXPECT_EQ(target.calls, 0);
}

TEST(Observer, FollowsAPropertyAndOutlivesItsObject) {
  Target target;
  auto* widget = new QWidget;
  auto observer = JNWObserver::observerWithObject(widget, "windowTitle", &target, "changed");
  widget->setWindowTitle("new");
  EXPECT_EQ(target.calls, 1);
  // The observed widget goes first here, the reverse of the usual order, so the observer's own end
  // must not reach back into it.
  delete widget;
  observer.reset();  // the observed object is gone: nothing to remove
  SUCCEED();
}

// --- alerts ----------------------------------------------------------------------

TEST(AlertManager, DefaultButtonsAreOKAndCancel) {
  // The answers are handed out in order and come back to the caller unchanged.
  platform::ScriptedAlertResponder responder({1001, 1002});
  EXPECT_EQ(JNWAlertManager::responseFromAlertWithMessage("message", "title"), 1001);
  EXPECT_EQ(JNWAlertManager::responseFromAlertWithMessage("m", "t", "Install", "Skip", "Later"),
            1002);
  const auto alerts = responder.alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].buttons, QStringList({"OK", "Cancel"}));
  // The caller passes the message before the title, but the title becomes the alert's main text
  // and the message the smaller one.
  EXPECT_EQ(alerts[0].messageText, "title");
  EXPECT_EQ(alerts[0].informativeText, "message");
  EXPECT_EQ(alerts[1].buttons, QStringList({"Install", "Skip", "Later"}));
}

// --- pane wrapper -----------------------------------------------------------------

TEST(PreferencesViewController, AnswersItsItemAndClearsTheFocusWhenShown) {
  auto* pane = new QWidget;
  auto* field = new QLineEdit(pane);
  JNWPreferencesViewController controller("General", pane, "General label", QIcon());
  EXPECT_EQ(controller.viewIdentifier(), "General");
  EXPECT_EQ(controller.toolbarItemLabel(), "General label");
  EXPECT_EQ(controller.paneView(), pane);
  harness::showWindow(pane);
  field->setFocus();
  // Without this check the test would also pass if the field had never had the focus.
  ASSERT_TRUE(field->hasFocus());
  controller.viewDidAppear();
  EXPECT_FALSE(field->hasFocus());
}

// --- export -----------------------------------------------------------------------

class ExportTest : public ::testing::Test {
 protected:
  // The export writes what is in the standard defaults, so values left by other tests would turn
  // up in the result. The registered value is there to show that it stays out.
  void SetUp() override {
    for (const QString& key : UserDefaults::standard().userValues().keys())
      UserDefaults::standard().removeValue(key);
    UserDefaults::standard().registerDefaults({{"registered", true}});
    // Stands in for the file panel: it notes the request and answers at once. The response is read
    // at that moment, so a test can change it beforehand. The chosen name has no extension, while
    // path() expects out.txt, so the exporter must add it.
    platform::setPanelRunner(
        [this](const platform::PanelRequest& request, platform::PanelCompletion done) {
          requests.push_back(request);
          done(response, {dir.filePath("out")});
        });
  }
  // The runner holds a pointer to this fixture and must not outlive it.
  void TearDown() override { platform::setPanelRunner({}); }
  QString path() const { return dir.filePath("out.txt"); }
  // The property list's keys and texts, read back by an XML reader.
  QMap<QString, QString> readBack() const {
    QFile file(path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, QString> values;
    QString key;
    int depth = 0;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement()) {
        ++depth;
        const QString name = xml.name().toString();
        if (name == "key" && depth == 3) {
          key = xml.readElementText();
          // readElementText() also consumes the end tag, so the loop never sees it and the depth
          // is lowered by hand. true and false are not read this way; their end tags lower it in
          // the branch below.
          --depth;
        } else if (depth == 3 && name != "dict" && name != "array") {
          values[key] = name == "true" || name == "false" ? name : xml.readElementText();
          if (name != "true" && name != "false") --depth;
        }
      } else if (xml.isEndElement()) {
        --depth;
      }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return values;
  }
  QTemporaryDir dir;
  int response = platform::kModalResponseOK;
  std::vector<platform::PanelRequest> requests;
};

TEST_F(ExportTest, WritesTheUsersValuesLessTheFilteredKeys) {
  auto& defaults = UserDefaults::standard();
  defaults.setValue("theme", "Modern Red");
  defaults.setValue("NSWindow Frame main", "0 0 10 10");
  defaults.setValue("zoom", 1.5);
  bool written = false;
  // The filter matches inside a key: "Window" removes "NSWindow Frame main" although the key does
  // not begin with it.
  JNWUserDefaults::saveApplicationDefaultsToFile("Quivera Preferences.txt", {"Window"},
                                                 [&](bool ok) { written = ok; });
  EXPECT_TRUE(written);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].nameFieldValue, "Quivera Preferences.txt");
  EXPECT_EQ(requests[0].allowedExtensions, QStringList({"txt"}));
  const auto values = readBack();
  EXPECT_EQ(values.value("theme"), "Modern Red");
  EXPECT_EQ(values.value("zoom"), "1.5");
  EXPECT_FALSE(values.contains("NSWindow Frame main"));
  EXPECT_FALSE(values.contains("registered"));  // registered defaults are not the user's
}

TEST_F(ExportTest, CancellingWritesNothing) {
  UserDefaults::standard().setValue("theme", "x");
  // The runner still passes a file name along with the cancel, so the exporter has to go by the
  // response.
  response = platform::kModalResponseCancel;
  JNWUserDefaults::saveApplicationDefaultsToFile("Quivera Preferences.txt");
  EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ExportTest, TheListIsWellFormedWhateverTheSettingsHold) {
  auto& defaults = UserDefaults::standard();
  // Markup characters can be escaped, but XML 1.0 has no form for the two control characters or
  // for half a surrogate pair. Each of these three becomes one U+FFFD, and the rest is read back
  // unchanged.
  const QString odd = QStringLiteral("a<b>&c]]>\x01\x1f\"'") + QChar(0xD800) + "é😀";
  defaults.setValue("odd <key>", odd);
  // readBack() leaves the nested list out, so this value only tests that the file stays well
  // formed.
  defaults.setValue("list", QVariantList{1, "two", QVariantMap{{"k", false}}});
  defaults.setValue("big", 1e300);
  JNWUserDefaults::saveApplicationDefaultsToFile("x.txt");
  const auto values = readBack();
  EXPECT_EQ(values.value("odd <key>"), QStringLiteral("a<b>&c]]>\uFFFD\uFFFD\"'\uFFFDé😀"));
  EXPECT_EQ(values.value("big"), "1e+300");
}

TEST_F(ExportTest, ExportDefaultsActionTravelsTheChain) {
  UserDefaults::standard().setValue("theme", "Chain");
  JNWAppDelegate delegate;
  platform::setApplicationDelegate(&delegate);
  EXPECT_TRUE(platform::sendAction("exportDefaults:"));
  // The delegate is a local, so the application must let go of it before the test ends.
  platform::setApplicationDelegate(nullptr);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].nameFieldValue, "Quivera Preferences.txt");
  EXPECT_EQ(readBack().value("theme"), "Chain");
}

TEST(DefaultFolderX, HasNoHelperToEnable) {
  // The answer is false for both arguments, so it does not echo the requested state.
  EXPECT_FALSE(DefaultFolderXController::setEnabled(true));
  EXPECT_FALSE(DefaultFolderXController::setEnabled(false));
}

}  // namespace

#include "settings_services_test.moc"
