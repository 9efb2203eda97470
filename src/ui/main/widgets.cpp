/*
 * Builds the window's pieces on gtkmm: fixed-position panels, a row placer, coloured rectangles,
 * scrolling text areas and single-pick lists, plus CSS and colour helpers. Panel and Base paint an
 * optional colour behind their content. Flow measures each widget with natural_size, puts it into
 * a Gtk::Fixed and moves a cursor across and down. TextList keeps its rows in a one-column list
 * store and uses a select function on its tree to refuse the pick GTK makes when focus enters. The
 * style helpers attach CSS providers to one widget, while install_window_css attaches one to the
 * whole screen.
 */
#include "ui/main/widgets.h"

#include <algorithm>
#include <cstdio>

namespace korvane::ui {

std::optional<Rgb> colour_from_text(const std::string& text) {
  int r = 0, g = 0, b = 0;
  char tail = 0;
  // Exactly three conversions are required: a trailing character fills tail and makes the count 4,
  // so "1.2.3x" is rejected, as is "1.2" with a count of 2.
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &r, &g, &b, &tail) != 3) return std::nullopt;
  auto in_range = [](int c) { return c >= 0 && c <= 255; };
  if (!in_range(r) || !in_range(g) || !in_range(b)) return std::nullopt;
  return Rgb{r, g, b};
}

void paint(const Cairo::RefPtr<Cairo::Context>& cr, const Rgb& colour) {
  // Components are scaled to cairo's 0 to 1 range; for example, 128 becomes about 0.502.
  cr->set_source_rgb(colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  cr->paint();
}

void style(Gtk::Widget& widget, const std::string& declarations) {
  auto provider = Gtk::CssProvider::create();
  const bool is_rule = declarations.find('{') != std::string::npos;
  // Text without a brace is wrapped in a universal rule, so "font-size: 12pt;" becomes "* {
  // font-size: 12pt; }". Each call adds a new provider to the widget.
  provider->load_from_data(is_rule ? declarations : "* { " + declarations + " }");
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_font_size(Gtk::Widget& widget, int points) {
  style(widget, "font-size: " + std::to_string(points) + "pt;");
}

void install_window_css() {
  // The static flag makes repeat calls do nothing, so the screen gets one provider per process.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(
      "button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
      "entry { min-height: 0; padding: 0 4px; }\n"
      "combobox button, combobox entry { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
      "radiobutton { padding: 0; }\n"
      "notebook tab { padding: 2px 8px; min-height: 0; }\n");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// --- Panel ---------------------------------------------------------------

Panel::Panel(int width, int height) : width_(width), height_(height) {
  // An own window cuts the children off at the panel's edge.
  set_has_window(true);
  // A negative dimension leaves the size request unset, and the panel then sizes to its content.
  if (width_ >= 0 && height_ >= 0) set_size_request(width_, height_);
}

void Panel::set_size(int width, int height) {
  width_ = width;
  height_ = height;
  // Negative values unset the request again, and the vfuncs below then defer to Gtk::Fixed.
  set_size_request(width, height);
}

void Panel::set_colour(std::optional<Rgb> colour) {
  colour_ = colour;
  queue_draw();
}

void Panel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // A set width is reported as both minimum and natural, so children reaching past it never widen
  // the panel; the panel's own window cuts them off.
  if (width_ >= 0) {
    minimum = natural = width_;
    return;
  }
  Gtk::Fixed::get_preferred_width_vfunc(minimum, natural);
}

void Panel::get_preferred_height_vfunc(int& minimum, int& natural) const {
  if (height_ >= 0) {
    minimum = natural = height_;
    return;
  }
  Gtk::Fixed::get_preferred_height_vfunc(minimum, natural);
}

bool Panel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (colour_) paint(cr, *colour_);
  // The colour is painted first, so Gtk::Fixed then draws the children over it.
  return Gtk::Fixed::on_draw(cr);
}

// --- Flow ----------------------------------------------------------------

void natural_size(Gtk::Widget& widget, int& width, int& height) {
  Gtk::Requisition minimum, natural;
  widget.get_preferred_size(minimum, natural);
  int request_w = 0, request_h = 0;
  widget.get_size_request(request_w, request_h);
  // Starts from the largest of the three; for example, minimum 40, natural 150 and request -1 give
  // 150, while a request of 100 is cut back to 100 below.
  width = std::max({minimum.width, natural.width, request_w});
  height = std::max({minimum.height, natural.height, request_h});
  // A widget with a fixed size request keeps it: its content may not widen it.
  if (request_w > 0) width = std::max(minimum.width, request_w);
  if (request_h > 0) height = std::max(minimum.height, request_h);
}

int natural_width(Gtk::Widget& widget) {
  int width = 0, height = 0;
  natural_size(widget, width, height);
  return width;
}

Flow::Flow(Gtk::Fixed& panel, int margin_x, int margin_y)
    : panel_(panel), margin_x_(margin_x), x_(margin_x), y_(margin_y), bottom_(margin_y) {}

Flow& Flow::add(Gtk::Widget& widget, int dx, int dy) {
  // Only shown widgets count in a panel's size.
  widget.show_all();
  int w = 0, h = 0;
  natural_size(widget, w, h);
  // The dx, dy shift moves only this widget's spot, but x then advances by dx + width + 10: at x
  // 10 with dx 0 and width 80, the next widget goes to x 100.
  panel_.put(widget, x_ + dx, y_ + dy);
  x_ += dx + w + 10;
  // bottom tracks the lowest edge placed so far, so the next row clears the tallest widget of this
  // one.
  bottom_ = std::max(bottom_, y_ + dy + h);
  row_empty_ = false;
  return *this;
}

Flow& Flow::row() {
  // An empty row moves nothing, so calling row() twice adds no extra gap.
  if (!row_empty_) y_ = bottom_ + 10;
  x_ = margin_x_;
  row_empty_ = true;
  return *this;
}

Flow& Flow::skip_row(int height) {
  row();
  // The first row() closes any open row. Setting bottom and marking the row used makes the second
  // row() drop y by height + 10, so y 50 with height 20 puts the next row at 80.
  bottom_ = y_ + height;
  row_empty_ = false;
  return row();
}

// --- Base ----------------------------------------------------------------

Base::Base(int width, int height, std::optional<Rgb> colour) : colour_(colour) {
  set_size_request(width, height);
}

void Base::set_colour(std::optional<Rgb> colour) {
  colour_ = colour;
  queue_draw();
}

bool Base::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (colour_) paint(cr, *colour_);
  // Returning true stops other draw handlers; with no colour nothing is drawn, so the parent shows
  // through.
  return true;
}

// --- Area ----------------------------------------------------------------

Area::Area(int width, int height, int font_points) {
  set_size_request(width, height);
  // Scroll bars appear only when the text outgrows the area.
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  set_shadow_type(Gtk::SHADOW_IN);
  view_.set_monospace(true);
  set_font_size(view_, font_points);
  add(view_);
}

std::string Area::text() const { return view_.get_buffer()->get_text(); }

void Area::set_text(const std::string& text) { view_.get_buffer()->set_text(text); }

// --- TextList ------------------------------------------------------------

TextList::TextList(int width, int height, int font_points) : store_(Gtk::ListStore::create(columns_)) {
  set_size_request(width, height);
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  set_shadow_type(Gtk::SHADOW_IN);
  tree_.set_model(store_);
  tree_.append_column("", columns_.text);
  tree_.set_headers_visible(false);
  tree_.get_selection()->set_mode(Gtk::SELECTION_SINGLE);
  // The row the cursor lands on when the list takes the focus stays unpicked.
  tree_.get_selection()->set_select_function(
      [this](const Glib::RefPtr<Gtk::TreeModel>&, const Gtk::TreeModel::Path&, bool) {
        // Every pick is refused while the tree is taking focus, so the row GTK moves its cursor
        // onto stays unselected; clicks, keys and pick() at other times pass.
        return !tree_.taking_focus();
      });
  set_font_size(tree_, font_points);
  add(tree_);
}

bool TextList::Tree::on_focus(Gtk::DirectionType direction) {
  // The flag is set only for the length of the base call, which is when GTK moves the cursor onto
  // a row.
  taking_focus_ = true;
  const bool taken = Gtk::TreeView::on_focus(direction);
  taking_focus_ = false;
  return taken;
}

void TextList::Tree::on_grab_focus() {
  taking_focus_ = true;
  Gtk::TreeView::on_grab_focus();
  taking_focus_ = false;
}

std::vector<std::string> TextList::items() const {
  std::vector<std::string> out;
  // Each ustring cell is converted to a UTF-8 std::string.
  for (const auto& row : store_->children()) out.push_back(Glib::ustring(row[columns_.text]));
  return out;
}

void TextList::append(const std::string& text) {
  auto row = *store_->append();
  row[columns_.text] = text;
}

void TextList::remove_row(int index) {
  // Negative and past-the-end indexes are ignored.
  if (index < 0) return;
  auto children = store_->children();
  if (static_cast<std::size_t>(index) >= children.size()) return;
  store_->erase(children[index]);
}

void TextList::clear() { store_->clear(); }

int TextList::picked() const {
  // get_selection is not const on the tree, hence the cast. The store is flat, so the path's first
  // index is the row number.
  auto selected = const_cast<Tree&>(tree_).get_selection()->get_selected();
  if (!selected) return -1;
  return store_->get_path(selected)[0];
}

void TextList::pick(int index) {
  auto selection = tree_.get_selection();
  auto children = store_->children();
  // Out-of-range indexes, -1 included, clear the selection instead of picking.
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
    selection->unselect_all();
    return;
  }
  selection->select(children[index]);
}

// --- GroupBox ------------------------------------------------------------

GroupBox::GroupBox(const std::string& title) : Gtk::Frame(title) { add(panel_); }

}  // namespace korvane::ui
