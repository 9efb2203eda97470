/*
 * Lays out children at fixed content positions inside a panel of fixed size and scrolls them
 * itself. `measure` finds the visible children's bounding box, `bar_geometry` decides which bars
 * are needed and what share of the content shows, and `refresh` turns the stored bar positions
 * into a whole-pixel origin. `place_children` then subtracts that origin from each child's
 * position. Bar positions run from 0 to 1 - page on adjustments whose page equals the visible
 * share. A process-wide list of live panels lets one event handler, installed once, send each
 * wheel event to the panel under the pointer, and a focus hook scrolls the focused widget into
 * view.
 */
#include "ui/main/scroll_panel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvane::ui {

namespace {

// A function-local static, so the list exists before the first panel registers. Constructors
// append and destructors erase, which keeps creation order.
std::vector<ScrollPanel*>& panels() {
  static std::vector<ScrollPanel*> list;
  return list;
}

// Share of the content the view shows, within 0..1. Example: view 300 over extent 1200 gives 0.25.
// Empty content counts as fully shown, and a negative view counts as 0.
double page_fraction(int view, int extent) {
  if (extent <= 0) return 1.0;
  return std::min(1.0, static_cast<double>(std::max(0, view)) / extent);
}

double held(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

// The bars depend on each other: a horizontal bar shrinks the height left, which may then call for
// a vertical bar, so the vertical test runs twice. Example: panel 100x100, content 110x90. The
// first vertical test (90 > 100) fails, the horizontal one (110 > 100) adds 16, and the second
// vertical test (90 > 84) adds the vertical bar, leaving a view of 84x84.
BarGeometry bar_geometry(Extent panel, Extent content) {
  BarGeometry g;
  g.vertical_bar = content.height > panel.height ? kBarThickness : 0;
  g.horizontal_bar = content.width > panel.width - g.vertical_bar ? kBarThickness : 0;
  if (content.height > panel.height - g.horizontal_bar) g.vertical_bar = kBarThickness;
  g.view = {std::max(0, panel.width - g.vertical_bar), std::max(0, panel.height - g.horizontal_bar)};
  g.horizontal_page = page_fraction(g.view.width, content.width);
  g.vertical_page = page_fraction(g.view.height, content.height);
  return g;
}

// Maps a bar position in 0..1 - page onto the hidden pixels. Example: extent 1200, view 300, page
// 0.25, position 0.375 gives q 0.5 and offset 450. With page 1 the division yields NaN or
// infinity: NaN becomes 0 and infinity is held to 1, both over zero hidden pixels.
int content_offset(int extent, int view, double position, double page) {
  const int hidden = std::max(0, extent - view);
  double q = position / (1.0 - page);
  if (std::isnan(q)) q = 0.0;
  q = held(q, 0.0, 1.0);
  return static_cast<int>(std::lround(hidden * q));
}

// One notch moves half a page, and positive turns lower the position, toward the content's start.
// Example: position 0.5, page 0.25, turn 1 gives 0.375. The result stays within 0..1 - page.
double wheel_position(double position, double page, double turn) {
  return held(position - turn * page * 0.5, 0.0, 1.0 - page);
}

// Clamps the child's corner into 0..view - length, so a child longer than the view lands at 0. The
// pixel shift is then turned into bar units over the hidden range. Example: view 300, extent 1200,
// page 0.25, corner 350, length 50 gives wanted 250, shift -100 and change 100 / 900 * 0.75 ≈
// 0.083. With nothing hidden the change is not finite, and the position stays.
double position_showing(double position, double page, int extent, int view, int corner, int length) {
  const int wanted = std::max(0, std::min(corner, view - length));
  const int shift = wanted - corner;
  const int hidden = std::max(0, extent - view);
  double change = -static_cast<double>(shift) / hidden * (1.0 - page);
  if (!std::isfinite(change)) change = 0.0;
  return held(position + change, 0.0, 1.0);
}

// --- the widget ------------------------------------------------------------

ScrollPanel::ScrollPanel(int width, int height)
    : width_(width),
      height_(height),
      hadj_(Gtk::Adjustment::create(0.0, 0.0, 1.0, 1.0, 1.0, 1.0)),
      vadj_(Gtk::Adjustment::create(0.0, 0.0, 1.0, 1.0, 1.0, 1.0)),
      hsc_(hadj_, Gtk::ORIENTATION_HORIZONTAL),
      vsc_(vadj_, Gtk::ORIENTATION_VERTICAL) {
  // The panel gets its own GDK window, made in `on_realize`; `wheel_rule` uses it for the panel's
  // screen origin and toplevel.
  set_has_window(true);
  set_redraw_on_allocate(true);
  // The wheel reaches the panel wherever the pointer is in it, also over
  // children that take no wheel events themselves.
  add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  // The bars are parented directly and kept out of `children_`, so `content()`, `remove_all` and
  // `on_remove` leave them alone.
  hsc_.set_parent(*this);
  vsc_.set_parent(*this);
  hsc_.show();
  vsc_.show();
  // Both bars share one handler, which reads both adjustments together.
  hadj_->signal_value_changed().connect(sigc::mem_fun(*this, &ScrollPanel::on_bar_moved));
  vadj_->signal_value_changed().connect(sigc::mem_fun(*this, &ScrollPanel::on_bar_moved));
  // Registration makes the panel reachable from `wheel_rule`. The first `refresh` configures the
  // adjustments for empty content.
  panels().push_back(this);
  refresh();
}

ScrollPanel::~ScrollPanel() {
  auto& list = panels();
  // Leaving the list first means `wheel_rule` no longer finds this panel while it is being torn
  // down.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // The children and the bars leave while this object is whole.
  remove_all();
  hsc_.unparent();
  vsc_.unparent();
}

const std::vector<ScrollPanel*>& ScrollPanel::all() { return panels(); }

void ScrollPanel::set_colour(std::optional<Rgb> colour) {
  colour_ = colour;
  queue_draw();
}

void ScrollPanel::put(Gtk::Widget& child, int x, int y) {
  children_.push_back({&child, x, y});
  child.set_parent(*this);
  // `refresh` measures the new child at once; `queue_resize` leads to a new allocation, where
  // `place_children` positions it.
  refresh();
  queue_resize();
}

void ScrollPanel::remove_all() {
  // Works on a copy, since each `remove` goes through `on_remove`, which erases from `children_`.
  const auto children = content();
  for (Gtk::Widget* child : children) remove(*child);
}

std::vector<Gtk::Widget*> ScrollPanel::content() const {
  std::vector<Gtk::Widget*> out;
  for (const Child& c : children_) out.push_back(c.widget);
  return out;
}

// Uses the same formula as `place_children`: content position less the bounding-box start and the
// scroll origin. Gives nullopt for a widget that is not a content child.
std::optional<Point> ScrollPanel::shown_position(const Gtk::Widget& child) const {
  for (const Child& c : children_)
    if (c.widget == &child) return Point{c.x - start_.x - origin_.x, c.y - start_.y - origin_.y};
  return std::nullopt;
}

// Bounding box over the visible children at their natural sizes; hidden children neither count nor
// get placed. Example: children at (10,20) 50x30 and (100,5) 40x40 give start (10,5) and total
// 130x45. With no visible child, both stay zero.
void ScrollPanel::measure() {
  int sx = INT_MAX, sy = INT_MAX, ex = INT_MIN, ey = INT_MIN;
  for (const Child& c : children_) {
    if (!c.widget->get_visible()) continue;
    int w = 0, h = 0;
    natural_size(*c.widget, w, h);
    sx = std::min(sx, c.x);
    sy = std::min(sy, c.y);
    ex = std::max(ex, c.x + w);
    ey = std::max(ey, c.y + h);
  }
  if (sx == INT_MAX) {
    start_ = {};
    total_ = {};
  } else {
    start_ = {sx, sy};
    total_ = {ex - sx, ey - sy};
  }
}

void ScrollPanel::refresh() {
  measure();
  geometry_ = bar_geometry({width_, height_}, total_);
  // The clamped values feed only the adjustments and the origin; `hpos_` and `vpos_` keep their
  // unclamped values.
  const double hpos = held(hpos_, 0.0, 1.0 - geometry_.horizontal_page);
  const double vpos = held(vpos_, 0.0, 1.0 - geometry_.vertical_page);
  // Each bar: position from 0 to 1 - page, its step equal to its page.
  configuring_ = true;
  // `configure` can emit value-changed. `configuring_`, set just before, makes `on_bar_moved`
  // ignore it instead of re-entering `move_bars` and `refresh`.
  hadj_->configure(hpos, 0.0, 1.0, geometry_.horizontal_page, geometry_.horizontal_page, geometry_.horizontal_page);
  vadj_->configure(vpos, 0.0, 1.0, geometry_.vertical_page, geometry_.vertical_page, geometry_.vertical_page);
  configuring_ = false;
  origin_ = {content_offset(total_.width, geometry_.view.width, hpos, geometry_.horizontal_page),
             content_offset(total_.height, geometry_.view.height, vpos, geometry_.vertical_page)};
  // A bar of no thickness is not shown.
  const bool show_h = geometry_.horizontal_bar > 0, show_v = geometry_.vertical_bar > 0;
  if (hsc_.get_child_visible() != show_h) hsc_.set_child_visible(show_h);
  if (vsc_.get_child_visible() != show_v) vsc_.set_child_visible(show_v);
}

void ScrollPanel::move_bars(double hpos, double vpos) {
  // Stores the positions as given; `refresh` clamps them. `queue_allocate` leads to
  // `on_size_allocate`, which places the children at the new origin.
  hpos_ = hpos;
  vpos_ = vpos;
  refresh();
  queue_allocate();
  queue_draw();
}

// The user moved a bar.
void ScrollPanel::on_bar_moved() {
  if (configuring_) return;
  move_bars(hadj_->get_value(), vadj_->get_value());
}

// Children get their natural size, not the view's size; the panel's own window and the clip in
// `on_draw` cut off what lies outside.
void ScrollPanel::place_children() {
  for (const Child& c : children_) {
    if (!c.widget->get_visible()) continue;
    int w = 0, h = 0;
    natural_size(*c.widget, w, h);
    Gtk::Allocation a(c.x - start_.x - origin_.x, c.y - start_.y - origin_.y, w, h);
    c.widget->size_allocate(a);
  }
  // The bars lie along the bottom and right edges; a bar of no thickness is
  // hidden and put beyond the panel's edge.
  auto place_bar = [&](Gtk::Scrollbar& bar, bool shown, Gtk::Allocation where) {
    int w = 0, h = 0;
    natural_size(bar, w, h);
    // A hidden bar still receives an allocation, at its natural size, placed at (width + 16,
    // height + 16).
    if (!shown) where = Gtk::Allocation(width_ + kBarThickness, height_ + kBarThickness, w, h);
    bar.size_allocate(where);
  };
  const int hb = geometry_.horizontal_bar, vb = geometry_.vertical_bar;
  // Each shown bar stops short of the other, leaving the corner square to neither. Example: panel
  // 200x150 with both bars: horizontal at (0,134) 184x16, vertical at (184,0) 16x134.
  place_bar(hsc_, hb > 0, Gtk::Allocation(0, height_ - hb, width_ - vb, hb));
  place_bar(vsc_, vb > 0, Gtk::Allocation(width_ - vb, 0, vb, height_ - hb));
}

void ScrollPanel::scroll_to(Gtk::Widget& widget) {
  int ax = 0, ay = 0;
  // When the widget's origin cannot be mapped into the panel's coordinates, nothing moves.
  if (!widget.translate_coordinates(*this, 0, 0, ax, ay)) return;
  const int w = widget.get_allocated_width(), h = widget.get_allocated_height();
  const Extent view = geometry_.view;
  // A widget counts as inside only when both its ends lie in [0, limit), so one ending exactly at
  // the view's edge still scrolls.
  auto inside = [](int a, int length, int limit) { return a >= 0 && a < limit && a + length >= 0 && a + length < limit; };
  if (inside(ax, w, view.width) && inside(ay, h, view.height)) return;
  // Starts from the adjustments' values, already clamped by `refresh`, not from `hpos_` and
  // `vpos_`.
  move_bars(position_showing(hadj_->get_value(), geometry_.horizontal_page, total_.width, view.width, ax, w),
            position_showing(vadj_->get_value(), geometry_.vertical_page, total_.height, view.height, ay, h));
}

bool ScrollPanel::wheel(double turn, double sideways) {
  const double hbefore = hadj_->get_value(), vbefore = vadj_->get_value();
  const double hafter = wheel_position(hbefore, geometry_.horizontal_page, sideways);
  const double vafter = wheel_position(vbefore, geometry_.vertical_page, turn);
  // Returns false when both positions stay, for example at the end of the range or with no bars.
  if (hafter == hbefore && vafter == vbefore) return false;
  move_bars(hafter, vafter);
  return true;
}

// Checks visibility and child-visibility on the panel and every ancestor, so `wheel_rule` skips a
// panel inside a hidden container.
bool ScrollPanel::shown_on_screen() {
  if (!get_is_drawable()) return false;
  for (Gtk::Widget* w = this; w; w = w->get_parent())
    if (!w->get_visible() || !w->get_child_visible()) return false;
  return true;
}

// --- container plumbing ----------------------------------------------------

void ScrollPanel::forall_vfunc(gboolean include_internals, GtkCallback callback, gpointer callback_data) {
  // The callback may remove the child it is given: walk a copy.
  const auto children = content();
  for (Gtk::Widget* child : children) callback(child->gobj(), callback_data);
  // The bars come last, so that they are drawn over the content.
  if (include_internals) {
    callback(GTK_WIDGET(hsc_.gobj()), callback_data);
    callback(GTK_WIDGET(vsc_.gobj()), callback_data);
  }
}

// A child added through the plain container interface is put at content position (0,0).
void ScrollPanel::on_add(Gtk::Widget* child) { put(*child, 0, 0); }

void ScrollPanel::on_remove(Gtk::Widget* child) {
  auto at = std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.widget == child; });
  // Widgets not in `children_` are ignored here.
  if (at == children_.end()) return;
  children_.erase(at);
  child->unparent();
  refresh();
  queue_resize();
}

GType ScrollPanel::child_type_vfunc() const { return Gtk::Widget::get_type(); }

// The panel always asks for exactly its constructed size, whatever its content holds; the bars and
// the offset absorb the difference.
Gtk::SizeRequestMode ScrollPanel::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void ScrollPanel::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = width_; }

void ScrollPanel::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }

void ScrollPanel::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = width_;
}

void ScrollPanel::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = height_;
}

void ScrollPanel::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  // Only a realized panel has a window to move along with the allocation.
  if (own_window_)
    own_window_->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                             allocation.get_height());
  // A child that changed its size is measured here again.
  refresh();
  place_children();
}

void ScrollPanel::on_realize() {
  set_realized();
  // `on_unrealize` resets `own_window_`, so a later realize makes a fresh window.
  if (!own_window_) {
    const Gtk::Allocation a = get_allocation();
    GdkWindowAttr attributes{};
    attributes.x = a.get_x();
    attributes.y = a.get_y();
    attributes.width = a.get_width();
    attributes.height = a.get_height();
    // The window takes the widget's event mask, which holds the scroll masks added in the
    // constructor, plus exposure.
    attributes.event_mask = get_events() | Gdk::EXPOSURE_MASK;
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = gtk_widget_get_visual(GTK_WIDGET(gobj()));
    own_window_ = Gdk::Window::create(get_parent_window(), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
    set_window(own_window_);
    register_window(own_window_);
  }
}

void ScrollPanel::on_unrealize() {
  // The default unrealizing unregisters and destroys the window.
  Gtk::Container::on_unrealize();
  // Dropping the reference lets the next `on_realize` create a new window.
  own_window_.reset();
}

bool ScrollPanel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The content is drawn within the panel's rectangle only, also where the
  // toolkit hands it a larger drawing area.
  cr->save();
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  // The background is painted before the children, so they lie over it.
  if (colour_) paint(cr, *colour_);
  const bool done = Gtk::Container::on_draw(cr);
  cr->restore();
  return done;
}

// --- the two rules for every window ----------------------------------------

namespace {

void event_handler(GdkEvent* event, gpointer) {
  // Runs for every GDK event in the process. A scroll event taken by a panel never reaches
  // `gtk_main_do_event`, so widgets inside the panel do not scroll themselves.
  if (event->type == GDK_SCROLL && ScrollPanel::wheel_rule(event->scroll)) return;
  gtk_main_do_event(event);
}

// Walks up from the focused widget's parent to the first scroll panel.
gboolean focus_hook(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  // Returning TRUE keeps the emission hook installed for later emissions.
  if (n_values < 1) return TRUE;
  auto* object = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (!object) return TRUE;
  Gtk::Widget* widget = Glib::wrap(object);
  // Starts at the parent, so a panel taking focus itself is not scrolled; the nearest enclosing
  // panel handles the widget.
  for (Gtk::Widget* up = widget->get_parent(); up; up = up->get_parent()) {
    if (auto* panel = dynamic_cast<ScrollPanel*>(up)) {
      panel->scroll_to(*widget);
      break;
    }
  }
  return TRUE;
}

}  // namespace

void ScrollPanel::install_rules() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // `gdk_event_handler_set` replaces GTK's own dispatch, which `event_handler` passes events on to
  // through `gtk_main_do_event`.
  gdk_event_handler_set(event_handler, nullptr, nullptr);
  // The hook runs for each focus-in-event emission on any widget.
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, focus_hook, nullptr, nullptr);
}

bool ScrollPanel::wheel_rule(const GdkEventScroll& event) {
  // Panels are tried in creation order, and the first shown panel under the pointer takes the
  // event; of nested panels, the one made first wins.
  for (ScrollPanel* panel : panels()) {
    if (!panel->shown_on_screen() || !panel->own_window_) continue;
    // Only the panels of the window that got the event: a dialog above the
    // main window keeps its own wheel.
    if (event.window && gdk_window_get_toplevel(event.window) != gdk_window_get_toplevel(panel->own_window_->gobj()))
      continue;
    int ox = 0, oy = 0;
    // Root coordinates are used because `event.x` and `event.y` are relative to whichever window
    // received the event.
    panel->own_window_->get_origin(ox, oy);
    const double px = event.x_root - ox, py = event.y_root - oy;
    if (px < 0 || py < 0 || px >= panel->width_ || py >= panel->height_) continue;
    // Notches away from the user, and to the left, count positive.
    double turn = 0.0, sideways = 0.0;
    // Each discrete direction counts one notch. Smooth deltas are negated, so upward motion
    // (negative `delta_y`) is positive, like `GDK_SCROLL_UP`.
    switch (event.direction) {
      case GDK_SCROLL_UP:
        turn = 1.0;
        break;
      case GDK_SCROLL_DOWN:
        turn = -1.0;
        break;
      case GDK_SCROLL_LEFT:
        sideways = 1.0;
        break;
      case GDK_SCROLL_RIGHT:
        sideways = -1.0;
        break;
      case GDK_SCROLL_SMOOTH:
        turn = -event.delta_y;
        sideways = -event.delta_x;
        break;
    }
    panel->wheel(turn, sideways);
    // The event is taken even when the content could not move, so a panel at its end does not pass
    // the wheel on.
    return true;
  }
  return false;
}

}  // namespace korvane::ui
