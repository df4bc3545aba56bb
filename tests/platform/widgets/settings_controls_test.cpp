// Controls bound to user defaults, the preferences window, the save and open
// panels and the segmented control, through the real widgets offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolBar>
#include <QToolButton>
#include <thread>

#include "platform/user_defaults.h"
#include "platform/widgets/defaults_binding.h"
#include "platform/widgets/panels.h"
#include "platform/widgets/preferences_window.h"
#include "platform/widgets/segmented_control.h"
#include "tests/platform/widgets/harness.h"

namespace {

using platform::UserDefaults;

// --- numbers in the C locale ------------------------------------------------------

TEST(NumberText, ParsesInTheCLocaleOnly) {
  // Whole numbers are wanted as integers, while a point or an exponent makes a double, even for
  // "1e3". Spaces around a number are allowed. A comma is refused both as a decimal sign and as a
  // group separator, and "1e400" is refused because it exceeds the range of a double.
  static const struct {
    const char* text;
    QVariant want;  // invalid: refused
  } cases[] = {
      {"15", QVariant(qlonglong(15))},
      {" -2 ", QVariant(qlonglong(-2))},
      {"1.5", QVariant(1.5)},
      {"1e3", QVariant(1000.0)},
      {"0.5", QVariant(0.5)},
      {"1,5", QVariant()},
      {"abc", QVariant()},
      {"", QVariant()},
      {"1.5x", QVariant()},
      {"1e400", QVariant()},
      {"nan", QVariant()},
      {"1,000", QVariant()},
  };
  for (const auto& c : cases) {
    const auto got = platform::numberFromText(QString::fromUtf8(c.text));
    if (!c.want.isValid()) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      // QVariant compares numbers across types, so an integer 1000 would equal 1000.0; the type
      // has to be checked separately.
      EXPECT_EQ(got->typeId(), c.want.typeId()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(NumberText, ShowsStoredNumbersAsTyped) {
  // The float cases guard the precision: 0.1f widened to a double is about 0.10000000149, yet the
  // field must show "0.1". An unset value shows as empty text, and a string passes through
  // unchanged.
  static const struct {
    QVariant value;
    const char* want;
  } cases[] = {
      {QVariant(15.0f), "15"},  {QVariant(1.5f), "1.5"},  {QVariant(0.1f), "0.1"},
      {QVariant(100.0), "100"}, {QVariant(0.25), "0.25"}, {QVariant(qlonglong(10)), "10"},
      {QVariant(7), "7"},       {QVariant(), ""},         {QVariant("12"), "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::textForNumber(c.value), c.want) << c.want;
}

// --- bindings ---------------------------------------------------------------------

class BindingTest : public ::testing::Test {
 protected:
  // The controls in a test body are destroyed before the fixture, so the store outlives the
  // bindings that hold its address.
  UserDefaults store{QString()};
};

// The second box is bound negated, so its tick is the opposite of the stored value: false shows
// ticked, and the click that unticks it stores true.
TEST_F(BindingTest, CheckboxStoresAtOnceAndFollowsOtherWriters) {
  store.registerDefaults({{"on", true}, {"inverted", false}});
  QCheckBox plain("plain"), negated("negated");
  platform::bindCheckbox(&plain, "on", false, &store);
  platform::bindCheckbox(&negated, "inverted", true, &store);
  EXPECT_TRUE(plain.isChecked());
  EXPECT_TRUE(negated.isChecked());  // ticked while the key is off
  // The boxes are never shown, so no layout sizes them. The click goes to the centre, here (50,
  // 10), which has to fall on their clickable part.
  plain.resize(100, 20);
  negated.resize(100, 20);
  harness::click(&plain);
  harness::click(&negated);
  EXPECT_FALSE(store.boolValue("on"));
  EXPECT_TRUE(store.boolValue("inverted"));
  store.setValue("on", true);
  // Checked without running the event loop: a write on this thread must reach the box before
  // setValue returns.
  EXPECT_TRUE(plain.isChecked());
}

TEST_F(BindingTest, PopUpStoresTheChosenIndex) {
  QComboBox popUp;
  popUp.addItems({"a", "b", "c"});
  platform::bindPopUpIndex(&popUp, "index", &store);
  EXPECT_EQ(popUp.currentIndex(), 0);  // unset reads 0
  harness::showWindow(&popUp);
  // Down moves the closed pop-up from item 0 to item 1, and that index is what gets stored.
  harness::pressKey(&popUp, Qt::Key_Down);
  EXPECT_EQ(store.integerValue("index"), 1);
  store.setValue("index", 2);
  EXPECT_EQ(popUp.currentIndex(), 2);
  store.setValue("index", 9);  // out of range: no item chosen
  EXPECT_EQ(popUp.currentIndex(), -1);
}

TEST_F(BindingTest, FieldStoresWhenEditingEndsNotPerKeystroke) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  platform::bindField(field, "name", platform::FieldFormat::text, false, &store);
  // Focus changes reach a field only in the active window, so the window is shown and activated
  // before setFocus.
  harness::showWindow(&window);
  field->setFocus();
  harness::typeText(field, "abc");
  EXPECT_FALSE(store.contains("name"));
  harness::pressKey(field, Qt::Key_Return);
  EXPECT_EQ(store.stringValue("name"), "abc");
  // Return left the focus and the text in place, so this letter is appended and the field holds
  // "abcd".
  harness::typeText(field, "d");
  other->setFocus();  // the focus leaving ends editing too
  harness::spinFor(std::chrono::milliseconds(10));
  EXPECT_EQ(store.stringValue("name"), "abcd");
}

TEST_F(BindingTest, NumberFieldRefusesTextAndParsesTheCLocale) {
  const QLocale before;
  // German writes the decimal sign as a comma and groups with a point, so a field that followed
  // the default locale would not read "1.5" as one and a half. The default is process-wide and is
  // put back at the end; the checks in between are EXPECT, which let the test run on to that line
  // after a failure.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  store.registerDefaults({{"size", 15.0f}});
  QLineEdit field;
  platform::bindField(&field, "size", platform::FieldFormat::number, false, &store);
  EXPECT_EQ(field.text(), "15");
  harness::showWindow(&field);
  // Selecting everything makes the typed text replace the "15" instead of extending it.
  field.selectAll();
  harness::typeText(&field, "1.5");
  harness::pressKey(&field, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(store.doubleValue("size"), 1.5);
  field.selectAll();
  harness::typeText(&field, "big");
  harness::pressKey(&field, Qt::Key_Return);
  // Text that is no number leaves the store as it was.
  EXPECT_DOUBLE_EQ(store.doubleValue("size"), 1.5);
  EXPECT_EQ(field.text(), "1.5");  // the stored value again
  QLocale::setDefault(before);
}

TEST_F(BindingTest, ChangeOnAnotherThreadReachesTheControlThroughTheMainQueue) {
  QCheckBox box;
  platform::bindCheckbox(&box, "flag", false, &store);
  // The join means the write is over before the wait begins. What remains is the update of the
  // box, which runs on this thread once spinUntil drains the main queue.
  std::thread([&] { store.setValue("flag", true); }).join();
  EXPECT_TRUE(harness::spinUntil([&] { return box.isChecked(); }));
}

TEST_F(BindingTest, BindingEndsWithItsControl) {
  // On the heap, so that the box can be destroyed while the store it was bound to lives on.
  auto* box = new QCheckBox;
  platform::bindCheckbox(box, "flag", false, &store);
  delete box;
  store.setValue("flag", true);  // no call reaches the deleted box
  SUCCEED();
}

// --- preferences window -------------------------------------------------------------

class Pane : public platform::PreferencesPaneItem {
 public:
  // m_id is declared before m_view and so initialised first; the label reads the member, because
  // the parameter has been moved from by then.
  Pane(QString id, QSize size) : m_id(std::move(id)), m_view(new QLabel(m_id)) {
    m_view->resize(size);
  }
  QString viewIdentifier() const override { return m_id; }
  QString toolbarItemLabel() const override { return m_id + " label"; }
  QIcon toolbarItemImage() const override { return {}; }
  QWidget* paneView() override { return m_view; }
  void paneDidAppear() override { ++appeared; }
  // Counts the appearances, so a test can tell one call from none or several.
  int appeared = 0;

 private:
  QString m_id;
  QWidget* m_view;
};

TEST(PreferencesWindow, ToolbarChoosesPanesInAFixedSizeWindow) {
  // Declared before the window, which receives their addresses, so the panes outlive it.
  Pane first("One", {850, 250}), second("Two", {900, 400});
  platform::PreferencesWindow window({&first, &second}, "Settings");
  EXPECT_EQ(window.windowTitle(), "Settings");
  QStringList labels;
  for (QAction* action : window.toolbar()->actions()) labels << action->text();
  EXPECT_EQ(labels, QStringList({"One label", "Two label"}));
  EXPECT_EQ(window.selectedPane(), "One");
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  // The pane showing is "One", 850 wide, yet the width must already fit "Two" at 900: the widest
  // pane sets it.
  EXPECT_GE(window.centralWidget()->width(), 900);
  harness::showWindow(&window);
  auto* button = qobject_cast<QToolButton*>(
      window.toolbar()->widgetForAction(window.toolbar()->actions().at(1)));
  // Stops the test here, since the click below would dereference a null button.
  ASSERT_NE(button, nullptr);
  harness::click(button);
  EXPECT_EQ(window.selectedPane(), "Two");
  EXPECT_EQ(second.appeared, 1);
  // An identifier that no pane has is refused with false.
  EXPECT_FALSE(window.selectPane("Three"));
}

// --- panels ---------------------------------------------------------------------------

class PanelTest : public ::testing::Test {
 protected:
  // The runner is global and its lambda captures this fixture, so it must be cleared before the
  // fixture is destroyed.
  void TearDown() override { platform::setPanelRunner({}); }
  std::vector<platform::PanelRequest> requests;
  // Installs a runner that stands in for the real panel: it records the request and calls the
  // completion at once, so a test can check the outcome straight after beginWithCompletion. The
  // answer is captured by value because the runner is called after this function has returned.
  void answer(int response, QStringList paths) {
    platform::setPanelRunner([this, response, paths](const platform::PanelRequest& request,
                                                     platform::PanelCompletion done) {
      requests.push_back(request);
      done(response, paths);
    });
  }
};

TEST_F(PanelTest, SavePanelAddsTheFirstAllowedExtension) {
  static const struct {
    const char* chosen;
    const char* want;
  } cases[] = {
      {"/tmp/a.txt", "/tmp/a.txt"}, {"/tmp/a", "/tmp/a.txt"}, {"/tmp/a.md", "/tmp/a.md.txt"}};
  for (const auto& c : cases) {
    answer(platform::kModalResponseOK, {c.chosen});
    platform::SavePanel panel;
    panel.request.nameFieldValue = "Name.txt";
    panel.request.allowedExtensions = {"txt"};
    QString got;
    panel.beginWithCompletion(nullptr, [&](int response, const QString& path) {
      EXPECT_EQ(response, platform::kModalResponseOK);
      got = path;
    });
    EXPECT_EQ(got, c.want) << c.chosen;
    EXPECT_EQ(requests.back().kind, platform::PanelRequest::Kind::save);
    EXPECT_EQ(requests.back().nameFieldValue, "Name.txt");
  }
}

TEST_F(PanelTest, CancelAnswersNoPath) {
  answer(platform::kModalResponseCancel, {});
  platform::SavePanel save;
  // Neither starting value is an expected result, so a completion that is never called fails the
  // checks.
  int response = -1;
  QString path = "unset";
  save.beginWithCompletion(nullptr, [&](int r, const QString& p) {
    response = r;
    path = p;
  });
  EXPECT_EQ(response, platform::kModalResponseCancel);
  EXPECT_TRUE(path.isEmpty());
  // Replaces the cancelling runner; the open panel must hand over both paths in their order.
  answer(platform::kModalResponseOK, {"/a", "/b"});
  platform::OpenPanel open;
  open.request.allowsMultipleSelection = true;
  QStringList chosen;
  open.beginWithCompletion(nullptr, [&](int, const QStringList& paths) { chosen = paths; });
  EXPECT_EQ(chosen, QStringList({"/a", "/b"}));
  EXPECT_EQ(requests.back().kind, platform::PanelRequest::Kind::open);
}

// --- segmented control ------------------------------------------------------------------

TEST(SegmentedControl, MomentaryReportsTheClickedSegmentOnlyDuringTheClick) {
  platform::SegmentedControl control(2);
  control.setLabel(0, "+");
  control.setLabel(1, "-");
  std::vector<int> seen;
  QObject::connect(&control, &platform::SegmentedControl::segmentClicked, &control,
                   [&](int segment) {
                     // Asked inside the handler, because a momentary control holds its selection
                     // only while the click is being reported.
                     EXPECT_EQ(control.selectedSegment(), segment);
                     seen.push_back(segment);
                   });
  harness::showWindow(&control);
  harness::click(control.segmentButton(1));
  harness::click(control.segmentButton(0));
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  // No segment stays selected after a momentary click.
  EXPECT_EQ(control.selectedSegment(), -1);
  // From here the selection persists: the clicked segment stays selected and its button checked
  // after the click is over.
  control.setTracking(platform::SegmentedControl::Tracking::selectOne);
  harness::click(control.segmentButton(1));
  EXPECT_EQ(control.selectedSegment(), 1);
  EXPECT_TRUE(control.segmentButton(1)->isChecked());
}

}  // namespace
