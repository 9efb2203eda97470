// The scroll panel: bars only when the content does not fit, the wheel over
// the panel under the pointer, scrolling a focused child into view, and the
// place kept across a rebuild.
#include <gtkmm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "ui/main/gtk_window_port.h"
#include "ui/main/scroll_panel.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

using ui::Extent;
using ui::ScrollPanel;

TEST(BarGeometry, BarsAppearOnlyWhenTheContentDoesNotFit) {
  struct Case {
    Extent content;
    int vertical, horizontal;
  };
  const Case cases[] = {
      {{0, 0}, 0, 0},       // never held content
      {{80, 100}, 0, 0},    // exactly as tall as the panel
      {{80, 101}, 16, 0},   // one pixel taller
      {{90, 101}, 16, 16},  // taller, and wider than what the bar leaves
      {{101, 90}, 16, 16},  // wider, and then taller than what the bar leaves
      {{101, 50}, 0, 16},
  };
  for (const Case& c : cases) {
    const ui::BarGeometry g = ui::bar_geometry({100, 100}, c.content);
    EXPECT_EQ(g.vertical_bar, c.vertical) << c.content.width << "x" << c.content.height;
    EXPECT_EQ(g.horizontal_bar, c.horizontal) << c.content.width << "x" << c.content.height;
    EXPECT_EQ(g.view, (Extent{100 - c.vertical, 100 - c.horizontal}));
  }
  EXPECT_DOUBLE_EQ(ui::bar_geometry({100, 100}, {0, 0}).vertical_page, 1.0);
  EXPECT_DOUBLE_EQ(ui::bar_geometry({100, 100}, {50, 400}).vertical_page, 0.25);
}

TEST(BarGeometry, OffsetsWheelAndScrollingIntoView) {
  // 200 pixels of content in a 100-pixel view: page 0.5, positions 0 to 0.5.
  EXPECT_EQ(ui::content_offset(200, 100, 0.0, 0.5), 0);
  EXPECT_EQ(ui::content_offset(200, 100, 0.25, 0.5), 50);
  EXPECT_EQ(ui::content_offset(200, 100, 0.5, 0.5), 100);
  EXPECT_EQ(ui::content_offset(80, 100, 0.0, 1.0), 0);  // 0/0 counts as 0

  // One notch towards the user scrolls down half a page; held in range.
  EXPECT_DOUBLE_EQ(ui::wheel_position(0.0, 0.5, -1.0), 0.25);
  EXPECT_DOUBLE_EQ(ui::wheel_position(0.1, 0.5, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(ui::wheel_position(0.4, 0.5, -3.0), 0.5);
  EXPECT_DOUBLE_EQ(ui::wheel_position(0.0, 1.0, -1.0), 0.0);

  // 300 pixels in a 100-pixel view: a child at 150, 20 long, moves the least
  // (to 80); one longer than the view goes to the view's start.
  const double page = 1.0 / 3.0;
  EXPECT_EQ(ui::content_offset(300, 100, ui::position_showing(0.0, page, 300, 100, 150, 20), page), 70);
  EXPECT_EQ(ui::content_offset(300, 100, ui::position_showing(0.0, page, 300, 100, 150, 150), page), 150);
  EXPECT_DOUBLE_EQ(ui::position_showing(0.2, 1.0, 50, 100, -30, 10), 0.2);
}

// A window with a tab panel of two pages, each holding a scroll panel of
// 200x100 at the same place on the screen.
class ScrollWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::start_toolkit(std::cout));  // with the wheel and focus rules
    window = std::make_unique<Gtk::Window>();
    tabs = std::make_unique<Gtk::Notebook>();
    first = std::make_unique<ScrollPanel>(200, 100);
    second = std::make_unique<ScrollPanel>(200, 100);
    window->set_default_size(300, 200);
    for (ScrollPanel* panel : {first.get(), second.get()}) {
      auto* page = Gtk::manage(new Gtk::Fixed);
      page->put(*panel, 10, 10);
      tabs->append_page(*page, "page");
    }
    window->add(*tabs);
    window->show_all();
    pump();
  }

  // Labels of 20 pixels every 30 pixels: `rows` of them.
  static void fill(ScrollPanel& panel, int rows) {
    panel.remove_all();
    for (int i = 0; i < rows; ++i) {
      auto* label = Gtk::manage(new Gtk::Label("row " + std::to_string(i)));
      label->set_size_request(60, 20);
      panel.put(*label, 5, 30 * i);
      label->show();
    }
    pump();
  }

  // A wheel notch at the middle of the panel, on the screen.
  static bool turn(ScrollPanel& panel, GdkScrollDirection direction) {
    int x = 0, y = 0;
    panel.get_window()->get_origin(x, y);
    GdkEventScroll event{};
    event.type = GDK_SCROLL;
    event.window = panel.get_window()->gobj();
    event.direction = direction;
    event.x_root = x + 50;
    event.y_root = y + 50;
    return ScrollPanel::wheel_rule(event);
  }

  // Destroyed in reverse: the panels leave before the tabs and the window.
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Notebook> tabs;
  std::unique_ptr<ScrollPanel> first, second;
};

TEST_F(ScrollWindowTest, PanelsAreListedInTheOrderOfTheirCreation) {
  const auto& all = ScrollPanel::all();
  const auto at = std::find(all.begin(), all.end(), first.get());
  ASSERT_NE(at, all.end());
  ASSERT_NE(at + 1, all.end());
  EXPECT_EQ(*(at + 1), second.get());
}

TEST_F(ScrollWindowTest, EmptyPanelAndContentThatFits) {
  EXPECT_EQ(first->total(), (Extent{0, 0}));
  EXPECT_EQ(first->origin(), (ui::Point{0, 0}));
  EXPECT_EQ(first->geometry().vertical_bar, 0);
  fill(*first, 3);  // 80 pixels high
  EXPECT_EQ(first->total(), (Extent{60, 80}));
  EXPECT_EQ(first->geometry().vertical_bar, 0);
  // A wheel turn over content that fits changes nothing, and is taken.
  EXPECT_TRUE(turn(*first, GDK_SCROLL_DOWN));
  EXPECT_EQ(first->origin(), (ui::Point{0, 0}));
}

TEST_F(ScrollWindowTest, BarAppearsWhenAChildGrowsPastTheEdge) {
  Gtk::DrawingArea box;
  box.set_size_request(50, 100);
  first->put(box, 0, 0);
  box.show();
  pump();
  EXPECT_EQ(first->geometry().vertical_bar, 0);
  box.set_size_request(50, 101);
  pump();
  EXPECT_EQ(first->total(), (Extent{50, 101}));
  EXPECT_EQ(first->geometry().vertical_bar, 16);
  EXPECT_EQ(first->geometry().horizontal_bar, 0);
  first->remove(box);
}

TEST_F(ScrollWindowTest, WheelScrollsThePanelOnTheShownTabOnly) {
  fill(*first, 10);   // 290 pixels: page 100/290
  fill(*second, 10);
  EXPECT_EQ(first->geometry().vertical_bar, 16);
  EXPECT_TRUE(turn(*first, GDK_SCROLL_DOWN));
  pump();
  // Half a visible page: 50 pixels.
  EXPECT_EQ(first->origin().y, 50);
  EXPECT_EQ(second->origin().y, 0);
  EXPECT_EQ(first->shown_position(*first->content()[2]), (ui::Point{0, 10}));

  tabs->set_current_page(1);
  pump();
  EXPECT_TRUE(turn(*second, GDK_SCROLL_DOWN));
  EXPECT_EQ(second->origin().y, 50);
  EXPECT_EQ(first->origin().y, 50);
  EXPECT_TRUE(turn(*second, GDK_SCROLL_UP));
  EXPECT_EQ(second->origin().y, 0);

  // Away from every panel the event goes on.
  GdkEventScroll elsewhere{};
  elsewhere.type = GDK_SCROLL;
  elsewhere.direction = GDK_SCROLL_DOWN;
  elsewhere.x_root = -500;
  elsewhere.y_root = -500;
  EXPECT_FALSE(ScrollPanel::wheel_rule(elsewhere));
}

TEST_F(ScrollWindowTest, SidewaysWheelScrollsSideways) {
  auto* wide = Gtk::manage(new Gtk::Label("wide"));
  wide->set_size_request(500, 300);  // hidden: 316 across, 216 down
  first->put(*wide, 0, 0);
  wide->show();
  pump();
  const ui::Extent view = first->geometry().view;
  EXPECT_EQ(view, (Extent{184, 84}));
  EXPECT_TRUE(turn(*first, GDK_SCROLL_RIGHT));
  EXPECT_EQ(first->origin(), (ui::Point{view.width / 2, 0}));
  EXPECT_TRUE(turn(*first, GDK_SCROLL_DOWN));
  EXPECT_EQ(first->origin(), (ui::Point{view.width / 2, view.height / 2}));
  EXPECT_TRUE(turn(*first, GDK_SCROLL_LEFT));
  EXPECT_EQ(first->origin(), (ui::Point{0, view.height / 2}));
}

TEST_F(ScrollWindowTest, FocusedChildIsScrolledIntoView) {
  std::vector<Gtk::Entry*> fields;
  for (int i = 0; i < 8; ++i) {
    auto* field = Gtk::manage(new Gtk::Entry);
    field->set_size_request(100, 25);
    first->put(*field, 0, 40 * i);
    field->show();
    fields.push_back(field);
  }
  pump();
  auto focus = [&](Gtk::Widget& widget) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.in = TRUE;
    event->focus_change.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    gtk_widget_send_focus_change(widget.gobj(), event);
    gdk_event_free(event);
    pump();
  };
  focus(*fields[6]);  // at 240..265 in a view of 100
  const auto shown = first->shown_position(*fields[6]);
  ASSERT_TRUE(shown);
  // The least move that shows it whole (its height follows the theme).
  EXPECT_EQ(shown->y, 100 - fields[6]->get_allocated_height());
  focus(*fields[0]);
  EXPECT_EQ(first->shown_position(*fields[0])->y, 0);
}

TEST_F(ScrollWindowTest, PanelTakenOutOfItsWindowAndPutBackKeepsWorking) {
  fill(*first, 10);
  auto* page = dynamic_cast<Gtk::Fixed*>(first->get_parent());
  ASSERT_NE(page, nullptr);
  page->remove(*first);  // unrealized while it lives
  pump();
  page->put(*first, 10, 10);
  first->show();
  pump();
  EXPECT_TRUE(first->get_realized());
  EXPECT_TRUE(turn(*first, GDK_SCROLL_DOWN));
  EXPECT_EQ(first->origin().y, 50);
}

TEST_F(ScrollWindowTest, RebuildKeepsTheBarPositionWithinTheNewContent) {
  fill(*first, 10);
  for (int i = 0; i < 2; ++i) turn(*first, GDK_SCROLL_DOWN);
  pump();
  const int before = first->origin().y;
  EXPECT_GT(before, 0);
  fill(*first, 10);
  EXPECT_EQ(first->origin().y, before);
  // A rebuilt list that fits shows from its start.
  fill(*first, 2);
  EXPECT_EQ(first->origin().y, 0);
  EXPECT_EQ(first->geometry().vertical_bar, 0);
}

}  // namespace
}  // namespace korvane::testing
