// What the editors' widgets share: the `extra` record a widget carries, the
// running of a widget's action, sizes and names, and the keeping of widgets
// that a rebuild replaces.
#pragma once

#include <gtkmm.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "notation/value.h"
#include "ui/main/widgets.h"

namespace korvane::editors {

using ui::Rgb;

// ---- extra ----

// Attaches the record (a map of named values) to the widget, replacing the
// one it carried.
void set_extra(Gtk::Widget& widget, Value record);
// A record of one entry.
void set_extra(Gtk::Widget& widget, std::string_view name, Value value);
// The widget's record, or nullptr when it carries none.
const Value* extra_of(const Gtk::Widget& widget);
// The entry `name` of the widget's record, or nullptr.
const Value* extra_field(const Gtk::Widget& widget, std::string_view name);
// True when the widget's record holds `name` set to true.
bool extra_mark(const Gtk::Widget& widget, std::string_view name);

// ---- widgets ----

template <class W>
W& named(W& widget, const std::string& name) {
  widget.set_name(name);
  return widget;
}

// A field of that size (not a width in characters).
Gtk::Entry& field(Gtk::Entry& entry, int width, int height);
// A one-line field holds at most this many bytes and cuts what goes beyond
// without a word, so a value longer than that, read from its file or typed
// in, would be saved cut. `watch_for_cut` marks a field whenever it is given
// more than it holds; the mark goes when the field is emptied, so that it
// follows the field's text. A Save that finds a marked field below the
// widgets it writes from (`cut_field_below`) is refused with
// `refuse_cut_save`, and the file is left as it was.
inline constexpr std::size_t kFieldBytes = 65534;
Gtk::Entry& watch_for_cut(Gtk::Entry& entry);
// The first field below `widget` (itself included) that holds a cut text, or
// nullptr.
Gtk::Entry* cut_field_below(Gtk::Widget& widget);
// Stops a Save: "<subject> is longer than its field holds: nothing saved,
// the file is left unchanged".
[[noreturn]] void refuse_cut_save(const std::string& subject);

// A heading: text of font size 13.
Gtk::Label& heading(Gtk::Label& label);

// A new widget owned by its container.
template <class W, class... Args>
W& managed(Args&&... args) {
  return *Gtk::manage(new W(std::forward<Args>(args)...));
}

// The children of a container in their order.
std::vector<Gtk::Widget*> children_of(Gtk::Widget& widget);

// Runs a widget's action: an error ends the action, its description is
// printed and shown in the status line, and the window goes on.
void run_action(Context& ctx, const std::function<void()>& action);
// Says that an error stopped an action: printed, and in the status line.
void report_stopped_action(Context& ctx, const std::exception& error);

// Rgb of the window kit from a colour constant.
inline Rgb rgb(const Constants::Rgb& c) { return Rgb{c.r, c.g, c.b}; }

// A panel whose colour, and whatever it holds, is drawn within its own
// rectangle only, also where the toolkit hands it a larger drawing area
// (coloured panels stacked in one parent).
class ColouredPanel : public ui::Panel {
 public:
  using ui::Panel::Panel;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// The content of a panel that is rebuilt from a button inside it: the old
// widgets leave the panel at once and are deleted at the next rebuild, so
// that the action that asked for the rebuild ends on live widgets.
class RebuiltContent {
 public:
  // Takes every widget out of its parent; they are kept until the next call.
  void clear();
  // Keeps a new top-level widget of the content.
  template <class W, class... Args>
  W& make(Args&&... args) {
    auto widget = std::make_unique<W>(std::forward<Args>(args)...);
    W& ref = *widget;
    widgets_.push_back(std::move(widget));
    return ref;
  }
  const std::vector<std::unique_ptr<Gtk::Widget>>& widgets() const { return widgets_; }

 private:
  std::vector<std::unique_ptr<Gtk::Widget>> widgets_;
  std::vector<std::unique_ptr<Gtk::Widget>> leaving_;
};

}  // namespace korvane::editors
