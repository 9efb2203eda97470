// The small widget kinds the window is built from: panels with children at
// fixed positions, the row placer that lays children out in a panel, the
// activity lamp, multi-line areas, text lists, and the styling helpers.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::ui {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kIvory{255, 255, 240};
inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kGreen{0, 255, 0};
// The job panel of the active job on the "Database" tab.
inline constexpr Rgb kActiveJobOrange{255, 150, 10};

// "188.247.148" -> the colour; anything else -> nothing.
std::optional<Rgb> colour_from_text(const std::string& text);

// Paints the whole clip of `cr` with the colour.
void paint(const Cairo::RefPtr<Cairo::Context>& cr, const Rgb& colour);

// Adds CSS declarations for the widget alone ("font-size: 12pt"), or a
// whole rule set when `declarations` holds a selector ("radiobutton {...}").
void style(Gtk::Widget& widget, const std::string& declarations);
// The font size of the widget and its captions, in points.
void set_font_size(Gtk::Widget& widget, int points);

// The window's own look: controls as small as their size requests, so that
// the fixed pixel sizes hold. Installed once for the screen.
void install_window_css();

// A panel: children at fixed positions, drawn inside its own rectangle (what
// lies beyond its edge is cut off). A panel given a size keeps that size
// whatever its content; one given none is as large as its content.
class Panel : public Gtk::Fixed {
 public:
  explicit Panel(int width = -1, int height = -1);
  // Gives the panel another size.
  void set_size(int width, int height);
  void set_colour(std::optional<Rgb> colour);
  std::optional<Rgb> colour() const { return colour_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int width_, height_;
  std::optional<Rgb> colour_;
};

// Places widgets in a panel in rows: left to right with 10 pixels between
// neighbours, each row 10 pixels below the one before, starting at the
// panel's inner margin.
class Flow {
 public:
  Flow(Gtk::Fixed& panel, int margin_x = 10, int margin_y = 10);
  // Puts the widget where the next one on this row goes, moved by dx, dy.
  Flow& add(Gtk::Widget& widget, int dx = 0, int dy = 0);
  // Starts a new row.
  Flow& row();
  // Leaves an empty row of that height.
  Flow& skip_row(int height);

 private:
  Gtk::Fixed& panel_;
  int margin_x_;
  int x_, y_;
  int bottom_;
  bool row_empty_ = true;
};

// The natural size of a widget, at least its size request.
void natural_size(Gtk::Widget& widget, int& width, int& height);
int natural_width(Gtk::Widget& widget);

// A plain coloured rectangle; no colour shows the parent's background.
class Base : public Gtk::DrawingArea {
 public:
  Base(int width, int height, std::optional<Rgb> colour);
  void set_colour(std::optional<Rgb> colour);
  std::optional<Rgb> colour() const { return colour_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<Rgb> colour_;
};

// An editable multi-line text area with its own scroll bars.
class Area : public Gtk::ScrolledWindow {
 public:
  Area(int width, int height, int font_points);
  Gtk::TextView& view() { return view_; }
  std::string text() const;
  void set_text(const std::string& text);

 private:
  Gtk::TextView view_;
};

// A list of text rows, one pick at a time. Only a person picks a row: with
// the pointer, or with the keys while the list has the focus. The focus
// moving into the list picks nothing.
class TextList : public Gtk::ScrolledWindow {
 public:
  TextList(int width, int height, int font_points);
  std::vector<std::string> items() const;
  void append(const std::string& text);
  void remove_row(int index);
  void clear();
  // The picked row (from 0), or -1.
  int picked() const;
  // Picks row `index`; -1 or an index past the end picks none.
  void pick(int index);
  Gtk::TreeView& tree() { return tree_; }

 private:
  // A tree view that tells when it is taking the focus: the toolkit then
  // puts its cursor on a row and would pick that row.
  class Tree : public Gtk::TreeView {
   public:
    bool taking_focus() const { return taking_focus_; }

   protected:
    bool on_focus(Gtk::DirectionType direction) override;
    void on_grab_focus() override;

   private:
    bool taking_focus_ = false;
  };
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() { add(text); }
    Gtk::TreeModelColumn<Glib::ustring> text;
  };
  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Tree tree_;
};

// A titled frame holding a panel of its own.
class GroupBox : public Gtk::Frame {
 public:
  explicit GroupBox(const std::string& title);
  Panel& panel() { return panel_; }

 private:
  Panel panel_;
};

}  // namespace korvane::ui
