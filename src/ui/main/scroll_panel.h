// The scroll panel: a panel whose children sit at fixed positions and that
// scrolls its content itself. A horizontal and a vertical bar, 16 pixels
// thick, appear only when the content does not fit; the mouse wheel scrolls
// the panel under the pointer by half a visible page (a sideways wheel
// scrolls it sideways); a child that gets the keyboard focus is scrolled into
// view; the content is measured again whenever its children change, move or
// change size.
//
// Fillers remove every child (`remove_all`) and put fresh ones at positions in
// the content (`put`). At bar position 0 the content's bounding box starts at
// the panel's top-left corner; the bars' positions survive a rebuild, held
// within the new content's range.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <vector>

#include "ui/main/widgets.h"

namespace korvane::ui {

inline constexpr int kBarThickness = 16;

// Width x height in pixels.
struct Extent {
  int width = 0;
  int height = 0;
  bool operator==(const Extent&) const = default;
};

// A point or an offset, in pixels.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Bars and view of a panel of size w x h holding content of extent W x H.
struct BarGeometry {
  int vertical_bar = 0;    // width of the vertical bar: 0 or 16
  int horizontal_bar = 0;  // height of the horizontal bar: 0 or 16
  Extent view;             // the panel less the bars
  double horizontal_page = 1.0;  // visible part of the content, at most 1
  double vertical_page = 1.0;
};
BarGeometry bar_geometry(Extent panel, Extent content);

// Whole-pixel offset of the content along one axis for a bar position.
int content_offset(int extent, int view, double position, double page);
// The bar position after a wheel turn of `turn` notches (positive away from
// the user: upwards).
double wheel_position(double position, double page, double turn);
// The bar position that shows wholly a child whose corner lies at `corner`
// of the view and whose length is `length`.
double position_showing(double position, double page, int extent, int view, int corner, int length);

class ScrollPanel : public Gtk::Container {
 public:
  explicit ScrollPanel(int width = 100, int height = 100);
  ~ScrollPanel() override;

  void set_colour(std::optional<Rgb> colour);
  std::optional<Rgb> colour() const { return colour_; }

  // Adds a child at a position in the content.
  void put(Gtk::Widget& child, int x, int y);
  // Removes every child of the content.
  void remove_all();
  // The content's children in order (the bars are not among them).
  std::vector<Gtk::Widget*> content() const;

  // Measures the content and places it for the bars' positions.
  void refresh();
  // The content's extent, how far it is scrolled, and the bars.
  Extent total() const { return total_; }
  Point origin() const { return origin_; }
  const BarGeometry& geometry() const { return geometry_; }
  Gtk::Scrollbar& horizontal_bar() { return hsc_; }
  Gtk::Scrollbar& vertical_bar() { return vsc_; }
  // Where a content child is shown now, in the panel's coordinates.
  std::optional<Point> shown_position(const Gtk::Widget& child) const;

  // Scrolls so that the widget (a child or a widget inside one) is wholly
  // visible: a widget larger than the view is aligned with its top-left.
  void scroll_to(Gtk::Widget& widget);
  // One wheel turn over this panel, `turn` notches upwards and `sideways`
  // notches to the left (each half a visible page along its axis); true when
  // the content moved.
  bool wheel(double turn, double sideways = 0.0);

  // Every scroll panel in the order of its creation.
  static const std::vector<ScrollPanel*>& all();
  // The wheel and focus rules for every window; the second call does nothing.
  static void install_rules();
  // The wheel rule: true when a panel took the event.
  static bool wheel_rule(const GdkEventScroll& event);

 protected:
  void forall_vfunc(gboolean include_internals, GtkCallback callback, gpointer callback_data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  void on_unrealize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  struct Child {
    Gtk::Widget* widget;
    int x, y;  // position in the content
  };
  void measure();
  void place_children();
  void on_bar_moved();
  // Places the content for new bar positions.
  void move_bars(double hpos, double vpos);
  bool shown_on_screen();

  int width_, height_;
  std::optional<Rgb> colour_;
  std::vector<Child> children_;
  Glib::RefPtr<Gtk::Adjustment> hadj_, vadj_;
  Gtk::Scrollbar hsc_, vsc_;
  Glib::RefPtr<Gdk::Window> own_window_;
  // Content bounding box start, extent, offset and bars.
  Point start_{}, origin_{};
  Extent total_{};
  BarGeometry geometry_{};
  // The bars' positions as last set by the user, the wheel or scrolling into
  // view; the content is placed for them held within its range, so they
  // survive a rebuild that passes through an empty panel.
  double hpos_ = 0.0, vpos_ = 0.0;
  bool configuring_ = false;
};

}  // namespace korvane::ui
